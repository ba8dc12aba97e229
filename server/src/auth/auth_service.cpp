#include "server/src/auth/auth_service.h"

#include "server/src/auth/auth_call.h"
#include "server/src/auth/grants.h"
#include "server/src/auth/one_time_codes.h"
#include "server/src/auth/user_endpoints.h"
#include "server/src/base/crypto.h"
#include "server/src/base/log.h"

namespace quelma::server {

using nlohmann::json;

HttpResponse AuthCall::run(const std::string& path) {
  const auto method = _context.request.method();
  // Open routes answer without an API key, as on the hosted gateway.
  if (path == "/verify" && method == http::verb::get) return OneTimeCodes(*this).verifyLink();
  if (path == "/.well-known/jwks.json" && method == http::verb::get) {
    return jsonResponse(http::status::ok, {{"keys", json::array()}});
  }
  if (path == "/health" && method == http::verb::get) {
    return jsonResponse(http::status::ok, {{"name", "auth"}, {"description", "quelma-server auth"}});
  }
  const KeyResult key = checkApiKey(_context.apiKey(), _services.keys, _services.nowSeconds());
  if (key.check == KeyCheck::missing) return jsonResponse(http::status::unauthorized, missingKeyBody());
  if (key.check == KeyCheck::invalid) return jsonResponse(http::status::unauthorized, invalidKeyBody());

  if (path == "/settings" && method == http::verb::get) return UserEndpoints(*this).settings();
  if (path == "/signup" && method == http::verb::post) return OneTimeCodes(*this).signup(body());
  if (path == "/token" && method == http::verb::post) return TokenGrants(*this).token();
  if (path == "/verify" && method == http::verb::post) return OneTimeCodes(*this).verify(body());
  if (path == "/resend" && method == http::verb::post) return OneTimeCodes(*this).resend(body());
  if (path == "/recover" && method == http::verb::post) return OneTimeCodes(*this).recover(body());
  if (path == "/otp" && method == http::verb::post) return OneTimeCodes(*this).otp(body());
  if (path == "/user" && method == http::verb::get) return UserEndpoints(*this).getUser();
  if (path == "/user" && method == http::verb::put) return UserEndpoints(*this).updateUser(body());
  if (path == "/reauthenticate" && method == http::verb::get) return UserEndpoints(*this).reauthenticate();
  if (path == "/logout" && method == http::verb::post) return UserEndpoints(*this).logout();
  throw AuthError(404, "not_found", "Not found");
}

AuthService::AuthService(Services& services, Mailer& mailer)
    : _services(services), _mailer(mailer), _refreshKey(hmacSha256(services.config.jwtSecret, "quelma refresh tokens")),
      _codeKey(hmacSha256(services.config.jwtSecret, "quelma one-time codes")) {}

HttpResponse AuthService::tooLarge(const RequestContext& context) const {
  return authErrorResponse(AuthError(413, "request_entity_too_large", "Request Entity Too Large"),
                           context.header("x-supabase-api-version"));
}

void AuthService::handle(RequestContext context, std::string path, Respond respond) {
  auto shared = std::make_shared<RequestContext>(std::move(context));
  _services.pool.post([this, shared, path = std::move(path), respond = std::move(respond)](PgConnection& connection) {
    const auto apiVersion = shared->header("x-supabase-api-version");
    HttpResponse response;
    try {
      AuthCall call(_services, _mailer, _refreshKey, _codeKey, connection, *shared);
      response = call.run(path);
    } catch (const AuthError& error) {
      response = authErrorResponse(error, apiVersion);
    } catch (const PgError& error) {
      if (error.connectionLost()) {
        response = authErrorResponse(AuthError(503, "unexpected_failure", "Database unavailable"), apiVersion);
      } else {
        logError("auth: database error " + error.sqlstate() + ": " + error.message());
        response = authErrorResponse(AuthError(500, "unexpected_failure", "Unexpected failure"), apiVersion);
      }
    } catch (const std::exception& error) {
      logError(std::string("auth: unexpected failure: ") + error.what());
      response = authErrorResponse(AuthError(500, "unexpected_failure", "Unexpected failure"), apiVersion);
    }
    respond(std::move(response));
  });
}

}  // namespace quelma::server
