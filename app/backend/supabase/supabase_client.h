#pragma once
// Our client of the hosted backend service (and of quelma-server, which speaks the same protocols):
// auth, REST procedures and reads, realtime channels and edge functions, over one transport and the
// clock seam.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/supabase/auth_client.h"
#include "app/backend/supabase/client_context.h"
#include "app/backend/supabase/functions_client.h"
#include "app/backend/supabase/postgrest.h"
#include "app/backend/supabase/realtime_client.h"
#include "app/base/subscription.h"

namespace quelma::supabase {

struct ClientOptions {
  std::string url;  // the project address
  std::string publishableKey;
  AuthOptions auth;
  RestOptions rest;
  RealtimeOptions realtime;
  // When set, the client has no login of its own: every call carries the token this gives.
  AccessTokenSource accessToken;
};

class SupabaseClient : public std::enable_shared_from_this<SupabaseClient> {
public:
  static std::shared_ptr<SupabaseClient> create(ClientOptions options, Clock& clock,
                                                std::shared_ptr<Transport> transport);
  ~SupabaseClient();

  // Restores the stored login (see AuthClient::initialize). Never fails.
  QCoro::Task<void> initialize();

  // The client's own login; none for a client whose token comes from outside.
  AuthClient* auth() const { return _auth.get(); }
  // The access token of the current login, without refreshing it; nothing when signed out.
  std::optional<std::string> currentAccessToken() const;

  QCoro::Task<nlohmann::json> rpc(std::string function, nlohmann::json params = nlohmann::json::object()) {
    return _rest->rpc(std::move(function), std::move(params));
  }
  TableQuery from(std::string table) { return _rest->from(std::move(table)); }

  std::shared_ptr<RealtimeChannel> channel(std::string name, ChannelConfig config = {}) {
    return _realtime->channel(std::move(name), std::move(config));
  }
  QCoro::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel) {
    return _realtime->removeChannel(std::move(channel));
  }
  RealtimeClient& realtime() const { return *_realtime; }

  QCoro::Task<FunctionResponse> invokeFunction(std::string name, nlohmann::json body, FunctionOptions options = {}) {
    return _functions->invoke(std::move(name), std::move(body), std::move(options));
  }

  const std::string& url() const { return _context.url; }
  const std::string& apiKey() const { return _context.apiKey; }
  Clock& clock() const { return *_context.clock; }

private:
  SupabaseClient() = default;

  ClientContext _context;
  std::shared_ptr<AuthClient> _auth;
  std::shared_ptr<PostgrestClient> _rest;
  std::shared_ptr<RealtimeClient> _realtime;
  std::shared_ptr<FunctionsClient> _functions;
  Subscription _authChanges;
};

}  // namespace quelma::supabase
