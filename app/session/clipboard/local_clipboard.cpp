#include "app/session/clipboard/local_clipboard.h"

#include "quelma_native/quelma_native.h"

namespace quelma {

QCoro::Task<std::int64_t> NativeLocalClipboard::changeCount() { co_return co_await _native.clipboardChangeCount(); }

QCoro::Task<std::optional<std::string>> NativeLocalClipboard::read() { co_return co_await _native.clipboardRead(); }

QCoro::Task<void> NativeLocalClipboard::write(std::string text) { co_await _native.clipboardWrite(std::move(text)); }

}  // namespace quelma
