#include "app/backend/supabase/wire/answer_body.h"

#include <initializer_list>

#include "app/protocol/json_reader.h"

namespace quelma::supabase {

namespace {

std::optional<std::string> optionalText(const nlohmann::json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string firstText(const nlohmann::json& body, std::initializer_list<const char*> keys) {
  if (!body.is_object()) return {};
  for (const char* key : keys) {
    if (auto text = optionalText(body, key)) return *text;
  }
  return {};
}

}  // namespace

nlohmann::json parseAnswerBody(std::string_view body) {
  auto parsed = parseJsonBounded(body, JsonLimits{answerBodyLimitBytes});
  if (!parsed) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*parsed);
}

std::optional<PostgrestErrorBody> readPostgrestErrorBody(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  return PostgrestErrorBody{optionalText(body, "code").value_or(""), optionalText(body, "message"),
                            optionalText(body, "details"), optionalText(body, "hint")};
}

AuthErrorBody readAuthErrorBody(const nlohmann::json& body) {
  return AuthErrorBody{firstText(body, {"code", "error_code", "error"}),
                       firstText(body, {"msg", "message", "error_description", "error"})};
}

}  // namespace quelma::supabase
