#pragma once
// What every service shares: settings, the database pool, the gateway, the catalog.

#include "server/src/config/config.h"
#include "server/src/db/catalog.h"
#include "server/src/db/pool.h"
#include "server/src/db/request_settings.h"
#include "server/src/gateway/gateway.h"
#include "server/src/http/message.h"

#include <chrono>
#include <cstdint>

namespace quelma::server {

// What every service of the server shares.
struct Services {
  const ServerConfig& config;
  GatewayKeys keys;
  DbPool& pool;
  Catalog& catalog;
  RoleSettings& roles;
  std::string publicUrl;

  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// The request headers as JSON with lower-case names, for request.headers.
nlohmann::json headersJson(const HttpRequest& request);

}  // namespace quelma::server
