#include "app/session/files/file_names.h"

#include "app/common/text.h"

#include <QChar>

#include <array>
#include <cmath>
#include <utility>

namespace quelma {
namespace {

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The longest prefix of valid UTF-8 `text` in whole code points that fits in `limit` bytes.
std::string fitPrefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (char32_t c : toCodePoints(text)) {
    if (end + utf8Length(c) > limit) break;
    end += utf8Length(c);
  }
  return std::string(text.substr(0, end));
}

bool isBlank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0 || c == 0x2000 ||
         (c >= 0x2001 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0x1680 || c == 0x85 || c == 0xFEFF;
}

// Windows opens a device, not a file, for these names, whatever extension follows and with
// blanks before the dot ("CON .txt"); the digits include 0 and the superscripts one to three.
bool isReservedDeviceName(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower;
  for (char c : stem) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  static constexpr std::array<std::string_view, 6> plain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto name : plain) {
    if (lower == name) return true;
  }
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

// Characters that change how the rest reads without being seen: the direction marks, embeddings,
// overrides and isolates ("invoice" U+202E "fdp.exe" shows as "invoiceexe.pdf"), the zero-width
// ones, tags, and the line and paragraph separators.
bool isInvisibleFormatting(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
  }
}

}  // namespace

std::string baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string sanitizeFileName(std::string_view name) {
  constexpr std::size_t limit = 200;
  const std::string base = baseName(name);
  // Characters kept, as code points, so the leading trim below works on whole characters.
  // Bytes that are not UTF-8 read as U+FFFD.
  std::u32string kept;
  for (char32_t c : toCodePoints(base)) {
    if (c < 32 || (c >= 127 && c <= 159) || isInvisibleFormatting(c)) continue;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|': kept.push_back('_'); break;
      default: kept.push_back(c);
    }
  }
  std::size_t start = 0;
  while (start < kept.size() && (kept[start] == '.' || isBlank(kept[start]))) ++start;
  // Windows drops trailing dots and blanks on its own ("a.txt." would be saved as "a.txt"): they go
  // here, so the name shown is the name saved.
  std::size_t end = kept.size();
  while (end > start && (kept[end - 1] == '.' || isBlank(kept[end - 1]))) --end;
  std::string result = toUtf8(std::u32string_view(kept).substr(start, end - start));
  if (result.empty()) return "file";
  const auto firstDot = result.find('.');
  if (isReservedDeviceName(std::string_view(result).substr(0, firstDot))) result.insert(result.begin(), '_');
  if (result.size() <= limit) return result;
  const auto lastDot = result.rfind('.');
  if (lastDot != std::string::npos && lastDot > 0) {
    const std::string_view extension = std::string_view(result).substr(lastDot);
    if (extension.size() < limit) {
      std::string prefix = fitPrefix(std::string_view(result).substr(0, lastDot), limit - extension.size());
      if (!prefix.empty()) return prefix + std::string(extension);
    }
  }
  std::string cut = fitPrefix(result, limit);
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
  return cut;
}

std::optional<std::string> mimeForName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string extension;
  for (char c : name.substr(dot + 1))
    extension.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  static const std::array<std::pair<std::string_view, std::string_view>, 19> table = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"zip", "application/zip"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  }};
  for (const auto& [key, type] : table) {
    if (key == extension) return std::string(type);
  }
  return std::nullopt;
}

std::string formatFileSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 999.5 && unit + 1 < units.size()) {
    value /= 1000.0;
    ++unit;
  }
  std::string number;
  if (value >= 9.95) {
    number = std::to_string(static_cast<long long>(std::round(value)));
  } else {
    const long long tenths = std::llround(value * 10.0);
    number = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
      number.push_back('.');
      number += std::to_string(tenths % 10);
    }
  }
  return number + " " + units[unit];
}

}  // namespace quelma
