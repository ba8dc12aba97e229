#pragma once
// What every part of the auth service shares while it answers one request: the request, the
// settings, the database connection, the user and session rows, and the checks of request bodies.

#include "server/src/auth/auth_errors.h"
#include "server/src/auth/mailer.h"
#include "server/src/http/services.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quelma::server {

// One signed-in caller of a user endpoint.
struct UserCall {
  std::string userId;
  std::optional<std::string> sessionId;
  long long sessionAgeSeconds = 0;
};

// A loaded user row.
struct UserRow {
  std::string id;
  nlohmann::json object;  // the user as the API answers it
  std::optional<std::string> email;
  bool confirmed = false;
  bool anonymous = false;
  bool banned = false;
  bool hasPassword = false;
  std::string role;
};

// One request to /auth/v1, as the parts of the service see it. The parts (codes, grants, user
// endpoints) are made from it and share its references; none outlives the request.
class AuthCall {
public:
  AuthCall(Services& services, Mailer& mailer, const std::string& refreshKey, const std::string& codeKey,
           PgConnection& connection, const RequestContext& context);

  // Answers the request for `path` (what follows "/auth/v1").
  HttpResponse run(const std::string& path);

  static AuthError badJson();
  static AuthError validation(const std::string& message, unsigned status = 400);
  static AuthError otpExpired();

  nlohmann::json body();

  static std::string text(const nlohmann::json& body, const char* key);

  static nlohmann::json object(const nlohmann::json& body, const char* key);

  // One token of a bucket per client address, or per `client` when given (a user, for work that
  // must be bounded whatever address it comes from).
  void takeRateToken(const std::string& bucket, const RateLimitSetting& setting, bool email = false,
                     const std::optional<std::string>& client = std::nullopt);

  std::optional<UserRow> loadUser(const std::string& where, const PgParams& params);

  std::optional<UserRow> userById(const std::string& id);

  std::optional<UserRow> userByEmail(const std::string& email);

  nlohmann::json sessionObject(const std::string& sessionId, long long counter);

  // A new session for the user (inside the caller's transaction); answers the session object.
  nlohmann::json issueSession(const std::string& userId, const std::string& method);

  HttpResponse sessionResponse(const nlohmann::json& session);

  // The user a request's bearer token names, when it carries a valid user token (nothing for API
  // keys and for tokens that do not verify: endpoints open to everyone do not refuse them).
  std::optional<std::string> optionalCaller() const;

  static void checkFlowParameters(const nlohmann::json& body);

  std::string requireEmail(const nlohmann::json& body, const std::string& missingMessage);

  void checkNewPassword(const std::string& password, unsigned tooLongStatus);

  // The caller of a user endpoint, checked against the users and sessions that still exist.
  UserCall requireUser();

  // Runs `work` in one transaction as service_role, the role that owns the auth tables' rights.
  template <typename Work>
  auto transaction(Work&& work) -> decltype(work()) {
    return inTransaction(_db, [&] {
      _db.exec("select set_config('role', 'service_role', true), set_config('search_path', '', true)");
      return work();
    });
  }

protected:
  Services& _services;
  const AuthSettings& _settings;
  Mailer& _mailer;
  const std::string& _refreshKey;
  const std::string& _codeKey;
  PgConnection& _db;
  const RequestContext& _context;
};

}  // namespace quelma::server
