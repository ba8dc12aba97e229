#include "app/protocol/safety_code.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace quelma {
namespace {

// Names the derivation, so a later one (say, with more input) can never give the same codes.
constexpr std::string_view derivationLabel = "quelma safety code 1";
constexpr std::uint64_t codeRange = 1000000;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<CertificateFingerprint> parseFingerprint(std::string_view text) {
  if (startsWithNoCase(text, "sha-256 ")) text.remove_prefix(8);
  CertificateFingerprint bytes{};
  const bool colons = text.size() == 32 * 3 - 1;
  if (!colons && text.size() != 64) return std::nullopt;
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (colons && i > 0) {
      if (text[at] != ':') return std::nullopt;
      ++at;
    }
    const int high = hexValue(text[at]);
    const int low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    at += 2;
  }
  return bytes;
}

std::string formatFingerprint(const CertificateFingerprint& fingerprint) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(fingerprint.size() * 3);
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0) text += ':';
    text += digits[fingerprint[i] >> 4];
    text += digits[fingerprint[i] & 0xf];
  }
  return text;
}

std::vector<CertificateFingerprint> announcedFingerprints(std::string_view sdp) {
  constexpr std::string_view attribute = "a=fingerprint:";
  std::vector<CertificateFingerprint> found;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, attribute.size()) == attribute) {
      if (auto fingerprint = parseFingerprint(line.substr(attribute.size()))) found.push_back(*fingerprint);
    }
    start = end + 1;
  }
  return found;
}

CertificateFingerprint fingerprintOfDer(std::string_view der) {
  CertificateFingerprint digest{};
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest.data());
  return digest;
}

std::string safetyCode(const CertificateFingerprint& local, const CertificateFingerprint& remote) {
  const auto& first = std::min(local, remote);
  const auto& second = std::max(local, remote);
  std::string input(derivationLabel);
  input += '\0';
  input.append(reinterpret_cast<const char*>(first.data()), first.size());
  input.append(reinterpret_cast<const char*>(second.data()), second.size());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // 40 bits: exact in a JavaScript number, and the share of codes a skew favours is below 1e-6.
  std::uint64_t value = 0;
  for (int i = 0; i < 5; ++i) value = (value << 8) | digest[i];
  const std::string number = std::to_string(value % codeRange);
  const std::string padded = std::string(6 - number.size(), '0') + number;
  return padded.substr(0, 3) + " " + padded.substr(3);
}

std::optional<std::string> safetyCode(std::string_view local, std::string_view remote) {
  const auto localBytes = parseFingerprint(local);
  const auto remoteBytes = parseFingerprint(remote);
  if (!localBytes || !remoteBytes) return std::nullopt;
  return safetyCode(*localBytes, *remoteBytes);
}

}  // namespace quelma
