#pragma once
// Texts cross the channel as UTF-8 and the Win32 API as UTF-16. Both directions use the system's
// UTF-8 code page without flags: ill-formed input is replaced, never refused, and an empty input
// or a conversion that yields nothing gives an empty text.

#include <string>
#include <string_view>

namespace quelma::plugin {

std::wstring utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::wstring_view text);

}  // namespace quelma::plugin
