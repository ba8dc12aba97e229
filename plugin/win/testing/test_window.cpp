#include "plugin/win/testing/test_window.h"

#include <map>

namespace quelma::plugin::testing {

namespace {

constexpr const wchar_t* kClassName = L"QuelmaTestTopLevelWindow";

// Thread timers carry no user data: their steps are found by timer id.
std::map<UINT_PTR, std::function<bool()>>& steps() {
  static std::map<UINT_PTR, std::function<bool()>> table;
  return table;
}

void CALLBACK runStep(HWND, UINT, UINT_PTR timer, DWORD) {
  const auto found = steps().find(timer);
  if (found == steps().end()) return;
  const auto step = found->second;  // a copy: the step may end itself
  if (step()) {
    KillTimer(nullptr, timer);
    steps().erase(timer);
  }
}

}  // namespace

RepeatingStep::RepeatingStep(std::function<bool()> step) {
  _timer = SetTimer(nullptr, 0, 50, &runStep);
  if (_timer != 0) steps()[_timer] = std::move(step);
}

RepeatingStep::~RepeatingStep() {
  if (_timer != 0 && steps().erase(_timer) != 0) KillTimer(nullptr, _timer);
}

HWND findVisibleWindow(const wchar_t* className, const wchar_t* title) {
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, className, title)) != nullptr) {
    if (IsWindowVisible(found)) return found;
  }
  return nullptr;
}

TestWindow::TestWindow(Handler handler, bool visible) : _handler(std::move(handler)) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TestWindow::windowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kClassName;
  RegisterClassExW(&windowClass);  // already there for the second window on

  _window = CreateWindowExW(0, kClassName, L"Quelma test", WS_OVERLAPPEDWINDOW, 10, 10, 320, 200, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (_window == nullptr) return;
  _view = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 320, 200, _window, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (visible) ShowWindow(_window, SW_SHOWNORMAL);
  pumpPending();
}

TestWindow::~TestWindow() {
  if (IsWindow(_window)) {
    SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    DestroyWindow(_window);
  }
  pumpPending();
}

LRESULT CALLBACK TestWindow::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && self->_handler) {
    if (const auto result = self->_handler(window, message, wparam, lparam)) return *result;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void pumpPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    pumpPending();
  }
  return true;
}

}  // namespace quelma::plugin::testing
