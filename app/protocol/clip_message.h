#pragma once
// The clipboard message of the "input" channel: {"t":"clip","text":…}. A text fits when the whole
// encoded message is at most 131072 bytes of UTF-8, envelope and escaping included.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelma {

inline constexpr std::size_t clipMessageLimitBytes = 131072;

std::string encodeClip(std::string_view text);
bool clipFits(std::string_view text);
// The clipboard text of a received message, or nothing when the message is not a clipboard one:
// it must mention "clip" in quotes, parse as an object whose t is "clip" and carry a string text.
std::optional<std::string> decodeClip(std::string_view message);

}  // namespace quelma
