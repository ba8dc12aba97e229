#pragma once
// The token grants: password, refresh_token (rotation and reuse detection) and pkce.

#include "server/src/auth/auth_call.h"

namespace quelma::server {

class TokenGrants : public AuthCall {
public:
  explicit TokenGrants(const AuthCall& call) : AuthCall(call) {}

  HttpResponse token();

  HttpResponse passwordGrant(const nlohmann::json& body);

  HttpResponse refreshGrant(const nlohmann::json& body);

  HttpResponse pkceGrant(const nlohmann::json& body);
};

}  // namespace quelma::server
