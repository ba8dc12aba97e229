#pragma once
// The function "turn-credentials": time-limited coturn credentials for signed-in devices.

#include "server/src/http/services.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelma::server {

// coturn's REST-API credentials: the user name is "<expiry unix time>:<user id>" and the
// password base64(HMAC-SHA1(shared secret, user name)); coturn accepts them until the expiry.
nlohmann::json turnCredentials(const std::string& sharedSecret, const std::vector<std::string>& turnUrls,
                               const std::vector<std::string>& stunUrls, int ttlSeconds, const std::string& userId,
                               std::int64_t nowSeconds);

// /functions/v1: the one function "turn-credentials", for signed-in callers.
class FunctionsService {
public:
  explicit FunctionsService(Services& services) : _services(services) {}

  // `name` is the path segment after "/functions/v1/".
  HttpResponse handle(const RequestContext& context, const std::string& name) const;

private:
  Services& _services;
};

}  // namespace quelma::server
