#include "plugin/win/platform_thread_dispatcher.h"

#include <utility>

namespace quelma::plugin {

namespace {

// Any address inside this module finds the module's own instance handle, in the plug-in DLL and
// in a test program alike.
const int kModuleAnchor = 0;

HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module);
  return module;
}

}  // namespace

PlatformThreadDispatcher::PlatformThreadDispatcher() {
  const HINSTANCE module = thisModule();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &PlatformThreadDispatcher::windowProc;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kWindowClassName;
  // A second dispatcher in the same module finds the class already there; creation then uses it.
  RegisterClassExW(&windowClass);

  _window = CreateWindowExW(0, kWindowClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (_window == nullptr) {
    _creationError = GetLastError();
    return;
  }
  SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

PlatformThreadDispatcher::~PlatformThreadDispatcher() {
  HWND window = nullptr;
  std::vector<std::function<void()>> discarded;
  {
    std::lock_guard lock(_mutex);
    window = std::exchange(_window, nullptr);
    discarded.swap(_pending);
  }
  // The tasks' captures are destroyed outside the lock: their destructors may dispatch.
  discarded.clear();
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

bool PlatformThreadDispatcher::dispatch(std::function<void()> task) {
  if (!task) return false;
  HWND window = nullptr;
  {
    std::lock_guard lock(_mutex);
    if (_window == nullptr) return false;
    window = _window;
    _pending.push_back(std::move(task));
  }
  return PostMessageW(window, kRunPendingMessage, 0, 0) != FALSE;
}

HWND PlatformThreadDispatcher::window() const {
  std::lock_guard lock(_mutex);
  return _window;
}

void PlatformThreadDispatcher::runPending() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(_mutex);
    tasks.swap(_pending);
  }
  for (auto& task : tasks) task();
}

LRESULT CALLBACK PlatformThreadDispatcher::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPendingMessage) {
    if (auto* dispatcher = reinterpret_cast<PlatformThreadDispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      dispatcher->runPending();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quelma::plugin
