#include "app/backend/supabase/supabase_client.h"

namespace quelma::supabase {

namespace {
QCoro::Task<std::optional<std::string>> noToken() { co_return std::nullopt; }
}  // namespace

std::shared_ptr<SupabaseClient> SupabaseClient::create(ClientOptions options, Clock& clock,
                                                       std::shared_ptr<Transport> transport) {
  std::shared_ptr<SupabaseClient> client(new SupabaseClient());
  client->_context =
      ClientContext{trimTrailingSlash(options.url), options.publishableKey, &clock, std::move(transport)};

  AccessTokenSource freshToken;
  std::function<std::optional<std::string>()> currentToken;
  if (options.accessToken) {
    freshToken = options.accessToken;
    currentToken = [] { return std::optional<std::string>(); };
  } else {
    client->_auth = std::make_shared<AuthClient>(client->_context, std::move(options.auth));
    std::weak_ptr<AuthClient> auth = client->_auth;
    freshToken = [auth] {
      if (auto live = auth.lock()) return live->freshAccessToken();
      return noToken();
    };
    currentToken = [auth] {
      auto live = auth.lock();
      return live ? live->currentAccessToken() : std::nullopt;
    };
  }
  client->_rest = std::make_shared<PostgrestClient>(client->_context, freshToken, options.rest);
  client->_realtime =
      std::make_shared<RealtimeClient>(client->_context, currentToken, freshToken, std::move(options.realtime));
  client->_functions = std::make_shared<FunctionsClient>(client->_context, freshToken);

  if (client->_auth) {
    // A new token reaches every joined channel before the old one expires.
    std::weak_ptr<RealtimeClient> realtime = client->_realtime;
    std::weak_ptr<AuthClient> auth = client->_auth;
    client->_authChanges = client->_auth->onAuthStateChange([realtime, auth](AuthChange change) {
      auto live = realtime.lock();
      auto login = auth.lock();
      if (!live || !login || change == AuthChange::signedOut) return;
      live->setAuth(login->currentAccessToken());
    });
  }
  return client;
}

SupabaseClient::~SupabaseClient() = default;

QCoro::Task<void> SupabaseClient::initialize() {
  auto self = shared_from_this();
  if (_auth) co_await _auth->initialize();
}

std::optional<std::string> SupabaseClient::currentAccessToken() const {
  return _auth ? _auth->currentAccessToken() : std::nullopt;
}

}  // namespace quelma::supabase
