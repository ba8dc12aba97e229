#pragma once
// Reading what the hosted service answers: every body and frame goes through the bounded JSON
// reader first (size and nesting capped), and the error bodies of its REST and auth services are
// read member by member with a type check.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quelma::supabase {

// REST answers carry at most a few hundred rows; a body past this is refused, not parsed.
inline constexpr std::size_t answerBodyLimitBytes = 8 * 1024 * 1024;

// The parsed body; a discarded value when it is not JSON, too large or too deeply nested.
nlohmann::json parseAnswerBody(std::string_view body);

// A REST error answer: {"code", "message", "details", "hint"}, each a text when present.
struct PostgrestErrorBody {
  std::string code;
  std::optional<std::string> message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
  bool operator==(const PostgrestErrorBody&) const = default;
};
// Nothing when the body is not an object.
std::optional<PostgrestErrorBody> readPostgrestErrorBody(const nlohmann::json& body);

// An auth error answer: the code from "code", else "error_code", else "error"; the message from
// "msg", "message", "error_description" or "error", whichever is a text first.
struct AuthErrorBody {
  std::string code;
  std::string message;
  bool operator==(const AuthErrorBody&) const = default;
};
AuthErrorBody readAuthErrorBody(const nlohmann::json& body);

}  // namespace quelma::supabase
