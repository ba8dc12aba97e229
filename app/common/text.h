#pragma once
// Small Unicode helpers for texts that arrive from the backend or a peer: code points in and out of
// UTF-8, and which code points count as white space.

#include <string>
#include <string_view>

namespace quelma {

// Decodes UTF-8; a malformed byte becomes U+FFFD.
std::u32string toCodePoints(std::string_view text);
std::string toUtf8(std::u32string_view codePoints);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Unicode's White_Space property (spaces, tabs, line breaks, no-break and ideographic spaces).
bool isWhiteSpace(char32_t codePoint);

// The text without white space at either end.
std::string trimWhiteSpace(std::string_view text);

}  // namespace quelma
