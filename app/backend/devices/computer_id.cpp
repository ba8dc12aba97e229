#include "app/backend/devices/computer_id.h"

#include "app/common/text.h"

namespace quelma {

std::string formatComputerId(std::string_view text) {
  const std::u32string characters = toCodePoints(text);
  std::u32string out;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (i != 0 && i % 3 == 0) out.push_back(U' ');
    out.push_back(characters[i]);
  }
  return toUtf8(out);
}

std::optional<std::string> parseComputerId(std::string_view text) {
  std::string digits;
  for (const char32_t c : toCodePoints(text)) {
    if (isWhiteSpace(c) || c == U'-') continue;
    if (c < U'0' || c > U'9') return std::nullopt;
    digits.push_back(static_cast<char>(c));
  }
  if (digits.size() != 9 || digits.front() == '0') return std::nullopt;
  return digits;
}

}  // namespace quelma
