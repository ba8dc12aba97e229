#pragma once
// The signed-in user's endpoints: the user, changing it (password, address, metadata),
// re-authentication and log-out; and the public settings.

#include "server/src/auth/auth_call.h"
#include "server/src/auth/one_time_codes.h"

namespace quelma::server {

class UserEndpoints : public AuthCall {
public:
  explicit UserEndpoints(const AuthCall& call) : AuthCall(call), _codes(call) {}

  HttpResponse settings();

  HttpResponse getUser();

  HttpResponse updateUser(const nlohmann::json& body);

  HttpResponse reauthenticate();

  HttpResponse logout();

private:
  // Address changes and re-authentication mail codes.
  OneTimeCodes _codes;
};

}  // namespace quelma::server
