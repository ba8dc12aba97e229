#include "server/src/config/config.h"

#include <nlohmann/json.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace quelma::server {
namespace {

using nlohmann::json;

enum class Kind { text, integer, boolean, list };

struct Override {
  const char* variable;
  const char* pointer;
  Kind kind;
};

// Every setting that the environment may override, with where it lands in the file's layout.
constexpr Override overrides[] = {
    {"QUELMA_SERVER_LISTEN_ADDRESS", "/listen/address", Kind::text},
    {"QUELMA_SERVER_PORT", "/listen/port", Kind::integer},
    {"QUELMA_SERVER_PUBLIC_URL", "/publicUrl", Kind::text},
    {"QUELMA_SERVER_THREADS", "/threads", Kind::integer},
    {"QUELMA_SERVER_MAX_BODY_BYTES", "/http/maxBodyBytes", Kind::integer},
    {"QUELMA_SERVER_DATABASE_URL", "/database/url", Kind::text},
    {"QUELMA_SERVER_DATABASE_POOL_SIZE", "/database/poolSize", Kind::integer},
    {"QUELMA_SERVER_JWT_SECRET", "/jwt/secret", Kind::text},
    {"QUELMA_SERVER_JWT_EXPIRY_SECONDS", "/jwt/expirySeconds", Kind::integer},
    {"QUELMA_SERVER_PUBLISHABLE_KEY", "/apiKeys/publishable", Kind::text},
    {"QUELMA_SERVER_SECRET_KEY", "/apiKeys/secret", Kind::text},
    {"QUELMA_SERVER_TURN_SHARED_SECRET", "/turn/sharedSecret", Kind::text},
    {"QUELMA_SERVER_TURN_URLS", "/turn/urls", Kind::list},
    {"QUELMA_SERVER_STUN_URLS", "/turn/stunUrls", Kind::list},
    {"QUELMA_SERVER_TURN_TTL_SECONDS", "/turn/ttlSeconds", Kind::integer},
    {"QUELMA_SERVER_MAIL_OUTBOX_DIR", "/mail/outboxDir", Kind::text},
    {"QUELMA_SERVER_TEST_ENDPOINTS", "/mail/testEndpoint", Kind::boolean},
    {"QUELMA_SERVER_SMTP_HOST", "/mail/smtp/host", Kind::text},
    {"QUELMA_SERVER_SMTP_PORT", "/mail/smtp/port", Kind::integer},
    {"QUELMA_SERVER_SMTP_SECURITY", "/mail/smtp/security", Kind::text},
    {"QUELMA_SERVER_SMTP_USER", "/mail/smtp/user", Kind::text},
    {"QUELMA_SERVER_SMTP_PASSWORD", "/mail/smtp/password", Kind::text},
    {"QUELMA_SERVER_SMTP_FROM", "/mail/smtp/from", Kind::text},
    {"QUELMA_SERVER_REALTIME_IDLE_TIMEOUT_SECONDS", "/realtime/idleTimeoutSeconds", Kind::integer},
    {"QUELMA_SERVER_WEB_ROOT", "/web/root", Kind::text},
    {"QUELMA_SERVER_EXPIRY_PROCEDURE", "/jobs/expiryProcedure", Kind::text},
    {"QUELMA_SERVER_EXPIRY_INTERVAL_SECONDS", "/jobs/intervalSeconds", Kind::integer},
};

std::string settingName(const std::string& path) {
  // "/jwt/secret" reads better as "jwt.secret" in messages.
  std::string out;
  for (char c : path) out += c == '/' ? '.' : c;
  if (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out;
}

void applyOverrides(json& root, const Environment& environment) {
  for (const auto& entry : overrides) {
    const auto value = environment(entry.variable);
    if (!value) continue;
    const json::json_pointer pointer(entry.pointer);
    switch (entry.kind) {
      case Kind::text: root[pointer] = *value; break;
      case Kind::integer: {
        char* end = nullptr;
        errno = 0;
        const long long number = std::strtoll(value->c_str(), &end, 10);
        if (value->empty() || *end != '\0' || errno != 0) {
          throw ConfigError(std::string(entry.variable) + " must be a whole number");
        }
        root[pointer] = number;
        break;
      }
      case Kind::boolean: {
        if (*value == "1" || *value == "true" || *value == "yes") {
          root[pointer] = true;
        } else if (*value == "0" || *value == "false" || *value == "no" || value->empty()) {
          root[pointer] = false;
        } else {
          throw ConfigError(std::string(entry.variable) + " must be 1/0, true/false or yes/no");
        }
        break;
      }
      case Kind::list: {
        json list = json::array();
        std::stringstream stream(*value);
        std::string item;
        while (std::getline(stream, item, ',')) {
          if (!item.empty()) list.push_back(item);
        }
        root[pointer] = list;
        break;
      }
    }
  }
}

// One object of the file: hands out typed members and refuses members nobody asked for, so that a
// misspelt setting stops the server instead of being silently ignored.
class Section {
public:
  Section(const json* object, std::string path) : _object(object), _path(std::move(path)) {
    if (_object && !_object->is_object()) throw ConfigError(name("") + " must be an object");
  }

  Section child(const std::string& key) {
    _used.insert(key);
    if (!_object || !_object->contains(key)) return Section(nullptr, _path + "/" + key);
    return Section(&(*_object)[key], _path + "/" + key);
  }

  std::string text(const std::string& key, std::string fallback) {
    const json* value = take(key);
    if (!value) return fallback;
    if (!value->is_string()) throw ConfigError(name(key) + " must be a text");
    return value->get<std::string>();
  }

  long long integer(const std::string& key, long long fallback, long long low, long long high) {
    const json* value = take(key);
    if (!value) return fallback;
    if (!value->is_number_integer()) throw ConfigError(name(key) + " must be a whole number");
    const long long number = value->get<long long>();
    if (number < low || number > high) {
      throw ConfigError(name(key) + " must be between " + std::to_string(low) + " and " + std::to_string(high));
    }
    return number;
  }

  double number(const std::string& key, double fallback, double low) {
    const json* value = take(key);
    if (!value) return fallback;
    if (!value->is_number()) throw ConfigError(name(key) + " must be a number");
    const double number = value->get<double>();
    if (number < low) throw ConfigError(name(key) + " must be at least " + std::to_string(low));
    return number;
  }

  bool boolean(const std::string& key, bool fallback) {
    const json* value = take(key);
    if (!value) return fallback;
    if (!value->is_boolean()) throw ConfigError(name(key) + " must be true or false");
    return value->get<bool>();
  }

  std::vector<std::string> texts(const std::string& key) {
    const json* value = take(key);
    if (!value) return {};
    if (!value->is_array()) throw ConfigError(name(key) + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : *value) {
      if (!item.is_string() || item.get<std::string>().empty()) {
        throw ConfigError(name(key) + " must be a list of non-empty texts");
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  bool has(const std::string& key) const { return _object && _object->contains(key); }

  void finish() const {
    if (!_object) return;
    for (const auto& [key, value] : _object->items()) {
      if (!_used.count(key)) throw ConfigError("unknown setting " + name(key));
    }
  }

  std::string name(const std::string& key) const { return settingName(key.empty() ? _path : _path + "/" + key); }

private:
  const json* take(const std::string& key) {
    _used.insert(key);
    if (!_object || !_object->contains(key) || (*_object)[key].is_null()) return nullptr;
    return &(*_object)[key];
  }

  const json* _object;
  std::string _path;
  std::set<std::string> _used;
};

RateLimitSetting readRate(Section& parent, const std::string& key, RateLimitSetting fallback) {
  Section section = parent.child(key);
  RateLimitSetting out;
  out.capacity = section.number("capacity", fallback.capacity, 1);
  out.perHour = section.number("perHour", fallback.perHour, 0);
  section.finish();
  return out;
}

void requireSecret(const std::string& value, const std::string& setting, const std::string& variable) {
  if (value.empty()) {
    throw ConfigError(setting + " is missing (set it in the config file or in " + variable + ")");
  }
  if (value.size() < minimumSecretBytes) {
    throw ConfigError(setting + " is too weak: it must be at least " + std::to_string(minimumSecretBytes) +
                      " bytes long");
  }
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

void checkUrls(const std::vector<std::string>& urls, const std::vector<std::string>& schemes,
               const std::string& setting) {
  for (const auto& url : urls) {
    bool ok = false;
    for (const auto& scheme : schemes) ok = ok || (startsWith(url, scheme) && url.size() > scheme.size());
    if (!ok) throw ConfigError(setting + " holds \"" + url + "\", which is not a " + schemes.front() + " address");
  }
}

ServerConfig fromJson(const json& root) {
  ServerConfig config;
  Section top(&root, "");

  Section listen = top.child("listen");
  config.listenAddress = listen.text("address", config.listenAddress);
  config.port = static_cast<std::uint16_t>(listen.integer("port", config.port, 0, 65535));
  listen.finish();
  boost::system::error_code error;
  boost::asio::ip::make_address(config.listenAddress, error);
  if (error) throw ConfigError("listen.address \"" + config.listenAddress + "\" is not an IP address");

  config.publicUrl = top.text("publicUrl", "");
  if (!config.publicUrl.empty() && !startsWith(config.publicUrl, "http://") &&
      !startsWith(config.publicUrl, "https://")) {
    throw ConfigError("publicUrl must begin with http:// or https://");
  }
  while (!config.publicUrl.empty() && config.publicUrl.back() == '/') config.publicUrl.pop_back();
  config.threads = static_cast<int>(top.integer("threads", config.threads, 1, 64));

  Section http = top.child("http");
  config.maxBodyBytes = static_cast<std::size_t>(
      http.integer("maxBodyBytes", static_cast<long long>(config.maxBodyBytes), 1024, 64 << 20));
  http.finish();

  Section database = top.child("database");
  config.databaseUrl = database.text("url", "");
  config.databasePoolSize = static_cast<int>(database.integer("poolSize", config.databasePoolSize, 1, 200));
  if (database.has("asyncCommitFunctions")) config.asyncCommitFunctions = database.texts("asyncCommitFunctions");
  database.finish();
  if (config.databaseUrl.empty()) {
    throw ConfigError("database.url is missing (set it in the config file or in QUELMA_SERVER_DATABASE_URL)");
  }

  Section jwt = top.child("jwt");
  config.jwtSecret = jwt.text("secret", "");
  config.jwtExpirySeconds = static_cast<int>(jwt.integer("expirySeconds", config.jwtExpirySeconds, 5, 7 * 24 * 3600));
  jwt.finish();
  requireSecret(config.jwtSecret, "jwt.secret", "QUELMA_SERVER_JWT_SECRET");

  Section keys = top.child("apiKeys");
  config.publishableKey = keys.text("publishable", "");
  config.secretKey = keys.text("secret", "");
  keys.finish();
  if (config.publishableKey.empty()) {
    throw ConfigError("apiKeys.publishable is missing (set it in the config file or in QUELMA_SERVER_PUBLISHABLE_KEY)");
  }
  if (!startsWith(config.publishableKey, "sb_publishable_") ||
      config.publishableKey.size() < std::string("sb_publishable_").size() + 16) {
    throw ConfigError("apiKeys.publishable must be \"sb_publishable_\" followed by at least 16 random characters");
  }
  if (!config.secretKey.empty() && (!startsWith(config.secretKey, "sb_secret_") ||
                                    config.secretKey.size() < std::string("sb_secret_").size() + minimumSecretBytes)) {
    throw ConfigError("apiKeys.secret must be \"sb_secret_\" followed by at least " +
                      std::to_string(minimumSecretBytes) + " random characters");
  }

  Section turn = top.child("turn");
  config.turnSharedSecret = turn.text("sharedSecret", "");
  config.turnUrls = turn.texts("urls");
  config.stunUrls = turn.texts("stunUrls");
  config.turnTtlSeconds = static_cast<int>(turn.integer("ttlSeconds", config.turnTtlSeconds, 60, 7 * 24 * 3600));
  turn.finish();
  requireSecret(config.turnSharedSecret, "turn.sharedSecret", "QUELMA_SERVER_TURN_SHARED_SECRET");
  if (config.turnUrls.empty()) {
    throw ConfigError("turn.urls is missing (set it in the config file or in QUELMA_SERVER_TURN_URLS)");
  }
  checkUrls(config.turnUrls, {"turn:", "turns:"}, "turn.urls");
  checkUrls(config.stunUrls, {"stun:", "stuns:"}, "turn.stunUrls");

  Section mail = top.child("mail");
  config.mailOutboxDir = mail.text("outboxDir", "");
  config.testEndpoints = mail.boolean("testEndpoint", false);
  Section smtp = mail.child("smtp");
  SmtpSettings& m = config.smtp;
  m.host = smtp.text("host", m.host);
  m.port = static_cast<int>(smtp.integer("port", m.port, 1, 65535));
  m.security = smtp.text("security", m.security);
  m.user = smtp.text("user", m.user);
  m.password = smtp.text("password", m.password);
  m.from = smtp.text("from", m.from);
  m.attempts = static_cast<int>(smtp.integer("attempts", m.attempts, 1, 10));
  m.retrySeconds = static_cast<int>(smtp.integer("retrySeconds", m.retrySeconds, 0, 600));
  m.timeoutSeconds = static_cast<int>(smtp.integer("timeoutSeconds", m.timeoutSeconds, 1, 600));
  smtp.finish();
  mail.finish();
  if (m.security != "starttls" && m.security != "tls" && m.security != "none") {
    throw ConfigError("mail.smtp.security must be \"starttls\", \"tls\" or \"none\"");
  }
  // The host and addresses end up in a URL and in mail headers.
  static const std::regex hostName("^[A-Za-z0-9.-]{1,253}$|^\\[[0-9A-Fa-f:.]{2,45}\\]$");
  if (!m.host.empty() && !std::regex_match(m.host, hostName)) {
    throw ConfigError("mail.smtp.host must be a host name or an IP address");
  }
  static const std::regex address("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+$");
  if (!std::regex_match(m.from, address)) throw ConfigError("mail.smtp.from must be an e-mail address");
  if (!m.password.empty() && m.user.empty()) {
    throw ConfigError("mail.smtp.user is missing: a password needs a user name");
  }
  const bool loopback = m.host == "localhost" || m.host == "[::1]" || startsWith(m.host, "127.");
  if (!m.user.empty() && m.security == "none" && !loopback) {
    throw ConfigError("mail.smtp.security \"none\" would send the mail login in the clear: use starttls or tls");
  }
  if (config.mailOutboxDir.empty()) {
    throw ConfigError("mail.outboxDir is missing (set it in the config file or in QUELMA_SERVER_MAIL_OUTBOX_DIR)");
  }

  Section auth = top.child("auth");
  AuthSettings& a = config.auth;
  a.anonymousSignIns = auth.boolean("anonymousSignIns", a.anonymousSignIns);
  a.minPasswordLength = static_cast<int>(auth.integer("minPasswordLength", a.minPasswordLength, 6, 72));
  a.codeLifetimeSeconds = static_cast<int>(auth.integer("codeLifetimeSeconds", a.codeLifetimeSeconds, 60, 24 * 3600));
  a.emailResendSeconds = static_cast<int>(auth.integer("emailResendSeconds", a.emailResendSeconds, 0, 3600));
  a.reauthenticationWindowSeconds = static_cast<int>(
      auth.integer("reauthenticationWindowSeconds", a.reauthenticationWindowSeconds, 0, 365 * 24 * 3600));
  a.refreshReuseSeconds = static_cast<int>(auth.integer("refreshReuseSeconds", a.refreshReuseSeconds, 0, 3600));
  a.sessionIdleSeconds = auth.integer("sessionIdleSeconds", a.sessionIdleSeconds, 60, 10LL * 365 * 24 * 3600);
  a.codeAttempts = static_cast<int>(auth.integer("codeAttempts", a.codeAttempts, 1, 100));
  a.revokeSessionsOnPasswordChange = auth.boolean("revokeSessionsOnPasswordChange", a.revokeSessionsOnPasswordChange);
  a.redirectUrls = auth.texts("redirectUrls");
  Section rates = auth.child("rateLimits");
  a.anonymousRate = readRate(rates, "anonymous", a.anonymousRate);
  a.passwordRate = readRate(rates, "password", a.passwordRate);
  a.verifyRate = readRate(rates, "verify", a.verifyRate);
  a.emailRate = readRate(rates, "email", a.emailRate);
  a.refreshRate = readRate(rates, "refresh", a.refreshRate);
  a.passwordChangeRate = readRate(rates, "passwordChange", a.passwordChangeRate);
  rates.finish();
  auth.finish();

  Section realtime = top.child("realtime");
  RealtimeSettings& r = config.realtime;
  r.idleTimeoutSeconds = static_cast<int>(realtime.integer("idleTimeoutSeconds", r.idleTimeoutSeconds, 1, 3600));
  r.maxPayloadBytes = static_cast<std::size_t>(
      realtime.integer("maxPayloadBytes", static_cast<long long>(r.maxPayloadBytes), 1024, 16 << 20));
  r.maxChannelsPerSocket = static_cast<int>(realtime.integer("maxChannelsPerSocket", r.maxChannelsPerSocket, 1, 10000));
  r.sendQueueBytes = static_cast<std::size_t>(
      realtime.integer("sendQueueBytes", static_cast<long long>(r.sendQueueBytes), 64 * 1024, 1LL << 30));
  realtime.finish();

  Section limits = top.child("limits");
  LimitSettings& l = config.limits;
  l.maxConnections = static_cast<int>(limits.integer("maxConnections", l.maxConnections, 16, 1 << 20));
  l.maxConnectionsPerAddress =
      static_cast<int>(limits.integer("maxConnectionsPerAddress", l.maxConnectionsPerAddress, 1, 1 << 20));
  l.firstByteSeconds = static_cast<int>(limits.integer("firstByteSeconds", l.firstByteSeconds, 1, 300));
  l.maxTopicBytes =
      static_cast<std::size_t>(limits.integer("maxTopicBytes", static_cast<long long>(l.maxTopicBytes), 16, 64 * 1024));
  l.maxChangesPerJoin = static_cast<int>(limits.integer("maxChangesPerJoin", l.maxChangesPerJoin, 1, 10000));
  l.joinsPerSecond = static_cast<int>(limits.integer("joinsPerSecond", l.joinsPerSecond, 1, 100000));
  l.messagesPerSecond = static_cast<int>(limits.integer("messagesPerSecond", l.messagesPerSecond, 1, 1000000));
  l.relayQueueLength = static_cast<std::size_t>(
      limits.integer("relayQueueLength", static_cast<long long>(l.relayQueueLength), 1, 10000000));
  l.changeQueueLength = static_cast<std::size_t>(
      limits.integer("changeQueueLength", static_cast<long long>(l.changeQueueLength), 1, 10000000));
  limits.finish();

  Section web = top.child("web");
  config.webRoot = web.text("root", config.webRoot);
  web.finish();

  Section jobs = top.child("jobs");
  config.jobs.expiryProcedure = jobs.text("expiryProcedure", config.jobs.expiryProcedure);
  config.jobs.intervalSeconds =
      static_cast<int>(jobs.integer("intervalSeconds", config.jobs.intervalSeconds, 1, 24 * 3600));
  config.jobs.role = jobs.text("role", config.jobs.role);
  jobs.finish();
  // Both land in SQL text, so they must be plain (optionally schema-qualified) identifiers.
  static const std::regex qualified("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$");
  static const std::regex plain("^[A-Za-z_][A-Za-z0-9_]*$");
  if (!config.jobs.expiryProcedure.empty() && !std::regex_match(config.jobs.expiryProcedure, qualified)) {
    throw ConfigError("jobs.expiryProcedure must be a procedure name such as public.expire_stale_rows");
  }
  if (!std::regex_match(config.jobs.role, plain)) throw ConfigError("jobs.role must be a role name");

  top.finish();
  return config;
}

}  // namespace

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

ServerConfig parseConfig(const std::string& jsonText, const std::string& origin, const Environment& environment) {
  json root = json::object();
  if (!jsonText.empty()) {
    root = json::parse(jsonText, nullptr, false);
    if (root.is_discarded()) throw ConfigError(origin + " is not valid JSON");
    if (!root.is_object()) throw ConfigError(origin + " must hold a JSON object");
  }
  // A mail password belongs in the environment, where it does not sit in a file beside the rest.
  if (root.contains("mail") && root["mail"].is_object() && root["mail"].contains("smtp") &&
      root["mail"]["smtp"].is_object() && root["mail"]["smtp"].contains("password")) {
    throw ConfigError("mail.smtp.password may not be set in " + origin + ": set QUELMA_SERVER_SMTP_PASSWORD instead");
  }
  applyOverrides(root, environment);
  return fromJson(root);
}

ServerConfig loadConfig(const std::optional<std::string>& path, const Environment& environment) {
  std::string text;
  std::string origin = "the environment";
  if (path) {
    std::ifstream file(*path, std::ios::binary);
    if (!file) throw ConfigError("cannot read the config file " + *path);
    std::stringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    origin = "the config file " + *path;
  }
  return parseConfig(text, origin, environment);
}

std::string describeConfig(const ServerConfig& config) {
  std::string out = "listen=" + config.listenAddress + ":" + std::to_string(config.port);
  out += " threads=" + std::to_string(config.threads);
  out += " pool=" + std::to_string(config.databasePoolSize);
  out += " jwtExpiry=" + std::to_string(config.jwtExpirySeconds) + "s";
  out += " turnUrls=" + std::to_string(config.turnUrls.size());
  out += " stunUrls=" + std::to_string(config.stunUrls.size());
  out += " testEndpoints=" + std::string(config.testEndpoints ? "on" : "off");
  out += " mail=" + (config.smtp.host.empty()
                         ? std::string("outbox")
                         : "smtp://" + config.smtp.host + ":" + std::to_string(config.smtp.port) + " (" +
                               config.smtp.security + (config.smtp.user.empty() ? "" : ", with login") + ")");
  out += " web=" + (config.webRoot.empty() ? std::string("default") : config.webRoot);
  out += " expiryJob=" + (config.jobs.expiryProcedure.empty() ? std::string("off") : config.jobs.expiryProcedure);
  return out;
}

}  // namespace quelma::server
