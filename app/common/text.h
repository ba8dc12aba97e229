#pragma once
// Small Unicode helpers for texts that arrive from the backend or a peer: code points in and out of
// UTF-8, and which code points count as white space.

#include <optional>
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

// A label from outside (a device's or a peer's name) made safe to show: control characters become
// blanks, invisible formatting characters (zero-width and direction marks) go, white-space runs
// become one blank, the ends are trimmed, and the result is cut to `limit` code points (and trimmed
// again). Nothing when it ends up empty. The backend cleans the labels it stores the same way.
std::optional<std::string> cleanLabel(std::string_view text, std::size_t limit);

}  // namespace quelma
