#include "app/backend/supabase/errors.h"

namespace quelma::supabase {

namespace {
std::string postgrestText(int status, const std::string& code, const std::string& message) {
  std::string text = "PostgrestError(" + std::to_string(status);
  if (!code.empty()) text += ", " + code;
  return text + "): " + message;
}
}  // namespace

PostgrestError::PostgrestError(int status, std::string code, std::string message, std::optional<std::string> details,
                               std::optional<std::string> hint)
    : std::runtime_error(postgrestText(status, code, message)), _status(status), _code(std::move(code)),
      _message(std::move(message)), _details(std::move(details)), _hint(std::move(hint)) {}

AuthApiError::AuthApiError(int status, std::string code, std::string message)
    : std::runtime_error("AuthApiError(" + std::to_string(status) + (code.empty() ? "" : ", " + code) +
                         "): " + message),
      _status(status), _code(std::move(code)), _message(std::move(message)) {}

AuthRetryableFetchError::AuthRetryableFetchError(std::string status, std::string message)
    : std::runtime_error("AuthRetryableFetchError(" + status + "): " + message), _status(std::move(status)),
      _message(std::move(message)) {}

FunctionsHttpError::FunctionsHttpError(int status, std::string body)
    : std::runtime_error("FunctionsHttpError(" + std::to_string(status) + ")"), _status(status),
      _body(std::move(body)) {}

}  // namespace quelma::supabase
