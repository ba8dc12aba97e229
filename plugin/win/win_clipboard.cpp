#include "plugin/win/win_clipboard.h"

#include <cstring>
#include <cwchar>

#include "plugin/win/win_text.h"

namespace quelma::plugin {

namespace {

// The clipboard stays open for one call only; closing is the last thing each call does.
class OpenClipboardScope {
public:
  explicit OpenClipboardScope(HWND owner) : _open(OpenClipboard(owner) != FALSE) {}
  ~OpenClipboardScope() {
    if (_open) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool open() const { return _open; }

private:
  bool _open;
};

// "CanIncludeInClipboardHistory" withholds the content when its first 32-bit value is 0.
bool historyForbidden(UINT format) {
  if (format == 0 || !IsClipboardFormatAvailable(format)) return false;
  HANDLE data = GetClipboardData(format);
  if (data == nullptr || GlobalSize(data) < sizeof(DWORD)) return false;
  const void* bytes = GlobalLock(data);
  if (bytes == nullptr) return false;
  DWORD value = 0;
  std::memcpy(&value, bytes, sizeof value);
  GlobalUnlock(data);
  return value == 0;
}

}  // namespace

std::int64_t clipboardChangeCount() { return static_cast<std::int64_t>(GetClipboardSequenceNumber()); }

ClipboardReadResult readClipboardText(HWND owner) {
  const UINT excludeFormat = RegisterClipboardFormatW(kExcludeFromMonitoringFormat);
  const UINT historyFormat = RegisterClipboardFormatW(kCanIncludeInHistoryFormat);

  OpenClipboardScope clipboard(owner);
  if (!clipboard.open()) return ClipboardBusy{};

  if (excludeFormat != 0 && IsClipboardFormatAvailable(excludeFormat)) return std::optional<std::string>();
  if (historyForbidden(historyFormat)) return std::optional<std::string>();

  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::optional<std::string>();
  const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (text == nullptr) return std::optional<std::string>();
  // Another program wrote this block: never read past its end, even without a terminating NUL.
  const std::size_t units = GlobalSize(data) / sizeof(wchar_t);
  std::string result = utf8FromUtf16(std::wstring_view(text, wcsnlen(text, units)));
  GlobalUnlock(data);
  return std::optional<std::string>(std::move(result));
}

ClipboardWriteResult writeClipboardText(HWND owner, const std::string& text) {
  const std::wstring wide = utf16FromUtf8(text);

  OpenClipboardScope clipboard(owner);
  if (!clipboard.open()) return ClipboardBusy{};
  EmptyClipboard();

  bool failed = true;
  DWORD error = 0;
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) {
    error = GetLastError();
  } else if (void* target = GlobalLock(memory); target == nullptr) {
    error = GetLastError();
    GlobalFree(memory);
  } else {
    std::memcpy(target, wide.c_str(), bytes);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
      error = GetLastError();
      GlobalFree(memory);
    } else {
      failed = false;  // the memory belongs to the system now
    }
  }
  if (failed) return ClipboardWriteResult(SystemError{static_cast<std::int64_t>(error)});
  return std::nullopt;
}

}  // namespace quelma::plugin
