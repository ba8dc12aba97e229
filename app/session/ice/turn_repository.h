#pragma once
// Short-lived TURN credentials from the backend's credential function.
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/backend/supabase/transport.h"
#include "app/session/webrtc/ice_config.h"

namespace quelma {

struct TurnCredentials {
  std::vector<IceServer> servers;
  std::chrono::seconds ttl{1800};
  bool operator==(const TurnCredentials&) const = default;
};

// `code` is "not_signed_in", "timeout", "network", "malformed_body" or "http <status>[ <error>]".
class TurnUnavailableException : public std::runtime_error {
public:
  explicit TurnUnavailableException(std::string code, std::string cause = {})
      : std::runtime_error(code), _code(std::move(code)), _cause(std::move(cause)) {}
  const std::string& code() const { return _code; }
  // The transport's error text, for transport failures.
  const std::string& cause() const { return _cause; }

private:
  std::string _code;
  std::string _cause;
};

class TurnRepository {
public:
  virtual ~TurnRepository() = default;
  // Fails with TurnUnavailableException only.
  virtual QCoro::Task<TurnCredentials> fetchIceServers() = 0;
};

// True when any URL of the server begins with "turn:" or "turns:".
bool canRelay(const IceServer& server);
// The server with its credential shown as "<redacted>" (or "none"): safe for logs.
std::string describeServer(const IceServer& server);

// Reads the function's 200 answer; throws TurnUnavailableException("malformed_body") when it breaks
// the rules (every relay entry must carry a username and a credential, at least one must relay).
TurnCredentials parseTurnCredentials(const std::string& body);

class HttpTurnRepository final : public TurnRepository {
public:
  static constexpr Duration timeout = std::chrono::seconds(5);
  using AccessTokenSource = std::function<std::optional<std::string>()>;

  // `credentialsUrl`: the credential function's address (AppConfig::turnCredentialsUrl()).
  HttpTurnRepository(std::shared_ptr<supabase::Transport> transport, std::string credentialsUrl,
                     std::string publishableKey, AccessTokenSource accessToken)
      : _transport(std::move(transport)), _credentialsUrl(std::move(credentialsUrl)),
        _publishableKey(std::move(publishableKey)), _accessToken(std::move(accessToken)) {}

  QCoro::Task<TurnCredentials> fetchIceServers() override;

private:
  std::shared_ptr<supabase::Transport> _transport;
  std::string _credentialsUrl;
  std::string _publishableKey;
  AccessTokenSource _accessToken;
};

}  // namespace quelma
