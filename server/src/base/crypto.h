#pragma once
// Base64, hashes, HMAC and random bytes, digits and identifiers over OpenSSL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelma::server {

// Standard base64 with padding (coturn passwords, mail bodies).
std::string base64Encode(std::string_view bytes);

// URL-safe base64 without padding (JWT segments, tokens, PKCE).
std::string base64UrlEncode(std::string_view bytes);
// Accepts input with or without padding; nothing for characters outside the alphabet.
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha1(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);

std::string hexEncode(std::string_view bytes);

// Bytes from the operating system's secure random source; throws when it fails.
std::string randomBytes(std::size_t count);
// `count` decimal digits, each uniformly distributed.
std::string randomDigits(std::size_t count);
// A random UUID (version 4) in its canonical text form.
std::string randomUuid();

// Compares without leaking where the first difference lies.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quelma::server
