#pragma once
// The system clipboard's text for clipboard sync: the change count, reading (withholding content
// whose owner asked that it not be monitored or kept in history) and writing Unicode text.

#include <windows.h>

#include <cstdint>
#include <string>

#include "plugin/core/platform_services.h"

namespace quelma::plugin {

// The markers by which other programs (password managers and the like) withhold their content.
inline constexpr const wchar_t* kExcludeFromMonitoringFormat = L"ExcludeClipboardContentFromMonitorProcessing";
inline constexpr const wchar_t* kCanIncludeInHistoryFormat = L"CanIncludeInClipboardHistory";

// The system's clipboard sequence number; never opens the clipboard.
std::int64_t clipboardChangeCount();
// `owner` opens the clipboard (the main window, or null when there is none).
ClipboardReadResult readClipboardText(HWND owner);
// Replaces the whole content with the text as Unicode text and nothing else.
ClipboardWriteResult writeClipboardText(HWND owner, const std::string& text);

}  // namespace quelma::plugin
