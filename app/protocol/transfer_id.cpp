#include "app/protocol/transfer_id.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace quelma {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isHyphenAt(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

std::string newTransferId() {
  TransferIdBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no secure random source for a transfer identifier");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return transferIdFromBytes(bytes);
}

bool isTransferId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenAt(i) ? text[i] != '-' : hexValue(text[i]) < 0) return false;
  }
  return true;
}

std::optional<TransferIdBytes> transferIdBytes(std::string_view text) {
  if (!isTransferId(text)) return std::nullopt;
  TransferIdBytes bytes{};
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const auto value = static_cast<std::uint8_t>(hexValue(c));
    bytes[digits / 2] = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : bytes[digits / 2] | value);
    ++digits;
  }
  return bytes;
}

std::string transferIdFromBytes(std::span<const std::uint8_t, 16> bytes) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(hexDigits[bytes[i] >> 4]);
    text.push_back(hexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace quelma
