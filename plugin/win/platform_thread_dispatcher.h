#pragma once
// Runs work from other threads on the platform thread: a hidden message-only window whose
// procedure, on WM_USER + 1, takes every pending task and runs them in the order they came.

#include <windows.h>

#include <functional>
#include <mutex>
#include <vector>

namespace quelma::plugin {

class PlatformThreadDispatcher {
public:
  static constexpr const wchar_t* kWindowClassName = L"QuelmaNativeDispatcherWindow";
  static constexpr UINT kRunPendingMessage = WM_USER + 1;

  // Creates the window on the calling thread, which becomes the thread the tasks run on.
  PlatformThreadDispatcher();
  // Pending tasks are discarded without running.
  ~PlatformThreadDispatcher();

  PlatformThreadDispatcher(const PlatformThreadDispatcher&) = delete;
  PlatformThreadDispatcher& operator=(const PlatformThreadDispatcher&) = delete;

  // Safe from any thread. False when there is no window (the task is dropped) or the wake-up
  // could not be posted (the task then runs with the next one that is).
  bool dispatch(std::function<void()> task);

  HWND window() const;
  // GetLastError of the failed creation; 0 when the window exists.
  DWORD creationError() const { return _creationError; }

private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void runPending();

  HWND _window = nullptr;
  mutable std::mutex _mutex;
  std::vector<std::function<void()>> _pending;
  DWORD _creationError = 0;
};

}  // namespace quelma::plugin
