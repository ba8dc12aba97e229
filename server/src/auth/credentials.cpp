#include "server/src/auth/credentials.h"

#include "server/src/base/crypto.h"

#include <algorithm>
#include <regex>

namespace quelma::server {

std::optional<std::string> normaliseEmail(const std::string& email) {
  const auto begin = email.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  const auto end = email.find_last_not_of(" \t\r\n");
  std::string trimmed = email.substr(begin, end - begin + 1);
  std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::regex shape(
      "^[a-z0-9.!#$%&'*+/"
      "=?^_`{|}~-]+@[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$");
  if (trimmed.size() > 255 || !std::regex_match(trimmed, shape)) return std::nullopt;
  return trimmed;
}

std::optional<PasswordProblem> checkPassword(const std::string& password, int minimumLength) {
  if (password.size() > 72) {
    return PasswordProblem{true, {}, "Password cannot be longer than 72 characters"};
  }
  // Length counts characters, not bytes: skip UTF-8 continuation bytes.
  const auto characters = std::count_if(password.begin(), password.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (characters < minimumLength) {
    return PasswordProblem{
        false, {"length"}, "Password should be at least " + std::to_string(minimumLength) + " characters."};
  }
  return std::nullopt;
}

bool validCodeChallenge(const std::string& challenge) {
  static const std::regex shape("^[A-Za-z0-9._~-]{43,128}$");
  return std::regex_match(challenge, shape);
}

std::optional<std::string> normaliseChallengeMethod(const std::string& method) {
  std::string lower = method;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "s256" || lower == "plain") return lower;
  return std::nullopt;
}

bool verifierMatches(const std::string& verifier, const std::string& challenge, const std::string& method) {
  if (!validCodeChallenge(verifier)) return false;
  if (method == "plain") return constantTimeEquals(verifier, challenge);
  return constantTimeEquals(base64UrlEncode(sha256(verifier)), challenge);
}

bool isUuid(const std::string& text) {
  static const std::regex shape("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return std::regex_match(text, shape);
}

namespace {

std::optional<std::string> uuidBytes(const std::string& uuid) {
  if (!isUuid(uuid)) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < uuid.size();) {
    if (uuid[i] == '-') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(uuid.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

std::string uuidText(const std::string& bytes) {
  const std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

constexpr std::size_t macBytes = 16;

}  // namespace

std::string encodeRefreshToken(const std::string& sessionId, long long counter, const std::string& key) {
  std::string payload = uuidBytes(sessionId).value_or(std::string(16, '\0'));
  for (int shift = 56; shift >= 0; shift -= 8) {
    payload += static_cast<char>((static_cast<unsigned long long>(counter) >> shift) & 0xff);
  }
  payload += hmacSha256(key, payload).substr(0, macBytes);
  return base64UrlEncode(payload);
}

std::optional<RefreshTokenParts> decodeRefreshToken(const std::string& token, const std::string& key) {
  const auto bytes = base64UrlDecode(token);
  if (!bytes || bytes->size() != 16 + 8 + macBytes) return std::nullopt;
  const std::string payload = bytes->substr(0, 24);
  if (!constantTimeEquals(hmacSha256(key, payload).substr(0, macBytes), bytes->substr(24))) {
    return std::nullopt;
  }
  RefreshTokenParts parts;
  parts.sessionId = uuidText(payload.substr(0, 16));
  unsigned long long counter = 0;
  for (int i = 16; i < 24; ++i) counter = (counter << 8) | static_cast<unsigned char>(payload[i]);
  parts.counter = static_cast<long long>(counter);
  return parts;
}

std::string codeHash(const std::string& key, const std::string& userId, const std::string& purpose,
                     const std::string& code) {
  return hexEncode(hmacSha256(key, "code:" + userId + ":" + purpose + ":" + code));
}

std::string linkToken(const std::string& key, const std::string& userId, const std::string& purpose,
                      const std::string& code) {
  return hexEncode(hmacSha256(key, "link:" + userId + ":" + purpose + ":" + code));
}

std::string linkTokenHash(const std::string& token) { return hexEncode(sha256(token)); }

}  // namespace quelma::server
