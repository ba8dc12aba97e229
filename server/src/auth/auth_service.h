#pragma once
// The auth service (/auth/v1): accounts, codes, token grants, the current user, log-out.

#include "server/src/auth/mailer.h"
#include "server/src/http/services.h"

namespace quelma::server {

// /auth/v1: anonymous sign-in, e-mail and password accounts with six-digit codes (sign-up,
// recovery, e-mail change, re-authentication), the token grants password, refresh_token and pkce,
// the current user, and log-out. Users, sessions and codes live in the database's auth schema.
class AuthService {
public:
  AuthService(Services& services, Mailer& mailer);

  // `path` is what follows "/auth/v1".
  void handle(RequestContext context, std::string path, Respond respond);

  HttpResponse tooLarge(const RequestContext& context) const;

private:
  Services& _services;
  Mailer& _mailer;
  std::string _refreshKey;
  std::string _codeKey;
};

}  // namespace quelma::server
