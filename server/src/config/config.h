#pragma once
// The server's settings: read from a JSON file and the environment, with safe defaults.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelma::server {

// A refill-over-time bucket: `capacity` requests at once, refilled at `perHour`.
struct RateLimitSetting {
  double capacity = 30;
  double perHour = 30;
};

struct AuthSettings {
  bool anonymousSignIns = true;
  int minPasswordLength = 6;
  int codeLifetimeSeconds = 3600;
  int emailResendSeconds = 60;
  // A password change from a session older than this needs a re-authentication code.
  int reauthenticationWindowSeconds = 24 * 3600;
  // A rotated refresh token presented again within this many seconds of its replacement still
  // works (the immediate parent answers with the active token again); later, the session goes.
  int refreshReuseSeconds = 10;
  // A session whose refresh token has not been used for this long is gone (its refresh token and
  // access tokens stop working at the auth service).
  long long sessionIdleSeconds = 90LL * 24 * 3600;
  // Wrong tries one six-digit code (or re-authentication nonce) takes before it is used up.
  int codeAttempts = 5;
  // A password change signs the user's other sessions out.
  bool revokeSessionsOnPasswordChange = true;
  // Where e-mail links may send the browser (prefixes); the public URL is always allowed.
  std::vector<std::string> redirectUrls;
  RateLimitSetting anonymousRate{30, 30};
  RateLimitSetting passwordRate{30, 1800};
  RateLimitSetting verifyRate{30, 360};
  RateLimitSetting emailRate{30, 30};
  RateLimitSetting refreshRate{30, 1800};
  // Password changes per user (each costs bcrypt runs), whatever address they come from.
  RateLimitSetting passwordChangeRate{5, 20};
};

// Where mail goes: a mail server when `host` is set, else the outbox folder.
struct SmtpSettings {
  std::string host;
  int port = 587;
  // "starttls" (required, not opportunistic), "tls" (TLS from the start, usually port 465) or
  // "none" (plain text; for a server on this machine).
  std::string security = "starttls";
  std::string user;
  // Only from QUELMA_SERVER_SMTP_PASSWORD, never from the file; never logged.
  std::string password;
  std::string from = "no-reply@localhost";
  // Tries per message, the wait between them, and the time one try may take.
  int attempts = 3;
  int retrySeconds = 5;
  int timeoutSeconds = 30;
};

struct RealtimeSettings {
  int idleTimeoutSeconds = 60;
  std::size_t maxPayloadBytes = 256 * 1024;
  int maxChannelsPerSocket = 100;
  // A subscriber that lets this much outgoing data pile up is disconnected.
  std::size_t sendQueueBytes = 4 * 1024 * 1024;
};

// Caps on what one client can make the server hold or do, so that an abusive one cannot starve
// the others.
struct LimitSettings {
  // Open connections (HTTP and websocket): past the total, accepting pauses until one closes;
  // past the per-address number (IPv6: per /64), a new connection from that address is closed at
  // once. The per-address cap is small beside the total, so a few addresses cannot take every
  // slot; a connection that sends nothing within `firstByteSeconds` is closed.
  int maxConnections = 4096;
  int maxConnectionsPerAddress = 128;
  int firstByteSeconds = 5;
  // Realtime, per socket and join.
  std::size_t maxTopicBytes = 256;
  int maxChangesPerJoin = 100;
  int joinsPerSecond = 20;      // further joins in the same second are refused
  int messagesPerSecond = 200;  // a socket that sends faster is closed
  // Work waiting for the database on the relay (broadcasts to other processes) and on the
  // row-change checks. Past these, a broadcast is not relayed and a change's subscribers are
  // closed (they join again and read afresh) rather than buffered for ever.
  std::size_t relayQueueLength = 10000;
  std::size_t changeQueueLength = 10000;
};

struct JobSettings {
  // Fully qualified name of the SQL procedure that expires stale rows; empty turns the job off.
  std::string expiryProcedure = "private.expire_stale";
  int intervalSeconds = 15;
  std::string role = "service_role";
};

struct ServerConfig {
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = 54321;  // 0: the system picks one (the bound port is printed)
  std::string publicUrl;       // empty: http://<listen address>:<bound port>
  int threads = 2;
  std::size_t maxBodyBytes = 1024 * 1024;

  std::string databaseUrl;
  int databasePoolSize = 8;
  // Remote procedures whose transactions need not wait for the disk flush at commit: the
  // presence heartbeat, whose only effect (a "last seen" time) is renewed every few seconds.
  std::vector<std::string> asyncCommitFunctions = {"heartbeat"};

  std::string jwtSecret;
  int jwtExpirySeconds = 3600;

  std::string publishableKey;
  std::string secretKey;  // optional service key ("sb_secret_…")

  std::string turnSharedSecret;
  std::vector<std::string> turnUrls;
  std::vector<std::string> stunUrls;
  // How long handed-out relay credentials work; a leaked one is useful only this long.
  int turnTtlSeconds = 3600;

  std::string mailOutboxDir;
  bool testEndpoints = false;
  SmtpSettings smtp;

  // The folder of the web pages ("/j/…", "/s/…"); empty: beside the installed program, else the
  // source tree.
  std::string webRoot;

  AuthSettings auth;
  RealtimeSettings realtime;
  LimitSettings limits;
  JobSettings jobs;
};

class ConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using Environment = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
Environment processEnvironment();

// Reads the JSON file at `path` (none: start from an empty object), applies the QUELMA_SERVER_*
// overrides found in `environment`, and checks every setting. Throws ConfigError with a message
// that names the setting; the message never contains a secret's value.
ServerConfig loadConfig(const std::optional<std::string>& path, const Environment& environment);

// Parses already-read JSON text; `origin` names it in error messages.
ServerConfig parseConfig(const std::string& jsonText, const std::string& origin, const Environment& environment);

// A one-line description for the start-up log, without secrets.
std::string describeConfig(const ServerConfig& config);

// The minimum length of every secret setting, in bytes.
inline constexpr std::size_t minimumSecretBytes = 32;

}  // namespace quelma::server
