#pragma once
// The rules for e-mail addresses, passwords and PKCE challenges, and the sealed refresh tokens and code hashes.

#include <optional>
#include <string>
#include <vector>

namespace quelma::server {

// Normalises an e-mail address (trimmed, lower case) or answers nothing when it is not one.
std::optional<std::string> normaliseEmail(const std::string& email);

// The password rules: at least `minimumLength` characters, at most 72 bytes (bcrypt's limit).
// Answers nothing for a good password, else the reasons and message of the refusal.
struct PasswordProblem {
  bool tooLong = false;              // 72 bytes is a hard limit, refused as validation_failed
  std::vector<std::string> reasons;  // "length"
  std::string message;
};
std::optional<PasswordProblem> checkPassword(const std::string& password, int minimumLength);

// PKCE: a code challenge is 43-128 characters of [A-Za-z0-9._~-]; the method "s256" or "plain"
// (case-insensitive).
bool validCodeChallenge(const std::string& challenge);
std::optional<std::string> normaliseChallengeMethod(const std::string& method);
bool verifierMatches(const std::string& verifier, const std::string& challenge, const std::string& method);

// Refresh tokens carry their session, their number within the session's rotation and a MAC, so
// the database never holds a usable token.
std::string encodeRefreshToken(const std::string& sessionId, long long counter, const std::string& key);
struct RefreshTokenParts {
  std::string sessionId;
  long long counter = 0;
};
std::optional<RefreshTokenParts> decodeRefreshToken(const std::string& token, const std::string& key);

// The stored form of a six-digit code: a keyed hash bound to its user and purpose.
std::string codeHash(const std::string& key, const std::string& userId, const std::string& purpose,
                     const std::string& code);
// The token of an e-mail link for the same code, and the hash under which it is stored.
std::string linkToken(const std::string& key, const std::string& userId, const std::string& purpose,
                      const std::string& code);
std::string linkTokenHash(const std::string& token);

bool isUuid(const std::string& text);

}  // namespace quelma::server
