#pragma once
// Real top-level windows and message pumping for the Win32 tests (run under Wine with Xvfb).

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quelma::plugin::testing {

// A top-level window with a child standing in for the view, as the runner has. Messages go to
// `handler` first; what it does not answer goes to the default procedure, so WM_CLOSE destroys
// the window.
class TestWindow {
public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  explicit TestWindow(Handler handler = {}, bool visible = true);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND window() const { return _window; }
  HWND view() const { return _view; }
  bool alive() const { return IsWindow(_window) != FALSE; }

private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Handler _handler;
  HWND _window = nullptr;
  HWND _view = nullptr;
};

// Calls `step` every 50 ms from this thread's message loops, modal ones (menus, message boxes)
// included, until it returns true or the object goes away.
class RepeatingStep {
public:
  explicit RepeatingStep(std::function<bool()> step);
  ~RepeatingStep();
  RepeatingStep(const RepeatingStep&) = delete;
  RepeatingStep& operator=(const RepeatingStep&) = delete;

private:
  UINT_PTR _timer = 0;
};

// A visible top-level window of this class (and title, when given), or null.
HWND findVisibleWindow(const wchar_t* className, const wchar_t* title = nullptr);

// Dispatches this thread's messages until `done` holds or the time is up; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Dispatches what is queued now.
void pumpPending();

}  // namespace quelma::plugin::testing
