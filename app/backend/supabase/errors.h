#pragma once
// The typed failures of the backend client. The repositories' failure layer (toBackendException)
// tells them apart: a refusal answered by the database, an auth-service refusal, or no answer at
// all (network and time-out).

#include <optional>
#include <stdexcept>
#include <string>

namespace quelma::supabase {

// The request got no HTTP answer: connection refused or reset, name or TLS failure.
class TransportError : public std::runtime_error {
public:
  explicit TransportError(const std::string& message) : std::runtime_error(message) {}
};

// The request did not finish within its time-out.
class RequestTimeoutError : public std::runtime_error {
public:
  explicit RequestTimeoutError(const std::string& message) : std::runtime_error(message) {}
};

// A remote procedure or table read answered with an error (PostgREST's {code, message, details,
// hint}; a gateway answer without a code leaves `code` empty).
class PostgrestError : public std::runtime_error {
public:
  PostgrestError(int status, std::string code, std::string message, std::optional<std::string> details = {},
                 std::optional<std::string> hint = {});

  int status() const { return _status; }
  const std::string& code() const { return _code; }
  const std::string& message() const { return _message; }
  const std::optional<std::string>& details() const { return _details; }
  const std::optional<std::string>& hint() const { return _hint; }

private:
  int _status;
  std::string _code;
  std::string _message;
  std::optional<std::string> _details;
  std::optional<std::string> _hint;
};

// The auth service refused (a 4xx answer with its error code, e.g. "refresh_token_not_found").
class AuthApiError : public std::runtime_error {
public:
  AuthApiError(int status, std::string code, std::string message);
  int status() const { return _status; }
  const std::string& code() const { return _code; }
  const std::string& message() const { return _message; }

private:
  int _status;
  std::string _code;
  std::string _message;
};

// The auth service could not be reached or failed on its side (5xx): worth trying again later.
// `status` is the HTTP status as text, "0" when no answer came.
class AuthRetryableFetchError : public std::runtime_error {
public:
  AuthRetryableFetchError(std::string status, std::string message);
  const std::string& status() const { return _status; }
  const std::string& message() const { return _message; }

private:
  std::string _status;
  std::string _message;
};

// An operation that needs a signed-in session found none.
class AuthSessionMissingError : public std::runtime_error {
public:
  AuthSessionMissingError() : std::runtime_error("Auth session missing!") {}
};

// An edge function answered with a status outside 200-299.
class FunctionsHttpError : public std::runtime_error {
public:
  FunctionsHttpError(int status, std::string body);
  int status() const { return _status; }
  const std::string& body() const { return _body; }

private:
  int _status;
  std::string _body;
};

// An answer that is not the JSON the protocol promises.
class ProtocolError : public std::runtime_error {
public:
  explicit ProtocolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quelma::supabase
