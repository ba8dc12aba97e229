#include "server/src/config/config.h"

#include <gtest/gtest.h>

#include <map>

namespace quelma::server {
namespace {

const std::string jwtSecret = "jwt-secret-jwt-secret-jwt-secret-0001";
const std::string turnSecret = "turn-secret-turn-secret-turn-secret-01";

std::string validFile() {
  return R"({
    "listen": {"address": "127.0.0.1", "port": 0},
    "database": {"url": "host=/tmp dbname=x user=authenticator"},
    "jwt": {"secret": ")" +
         jwtSecret + R"(", "expirySeconds": 30},
    "apiKeys": {"publishable": "sb_publishable_abcdefghijklmnop"},
    "turn": {"sharedSecret": ")" +
         turnSecret + R"(", "urls": ["turn:127.0.0.1:3478"],
             "stunUrls": ["stun:127.0.0.1:3478"]},
    "mail": {"outboxDir": "/tmp/outbox"}
  })";
}

// The valid file with one more top-level member (a later duplicate key wins when parsed).
std::string withExtra(const std::string& member) {
  std::string file = validFile();
  file.insert(file.rfind('}'), ", " + member);
  return file;
}

Environment environmentOf(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Config, ReadsAFileWithDefaults) {
  const ServerConfig config = parseConfig(validFile(), "file", environmentOf({}));
  EXPECT_EQ(config.port, 0);
  EXPECT_EQ(config.jwtExpirySeconds, 30);
  EXPECT_EQ(config.turnUrls, std::vector<std::string>{"turn:127.0.0.1:3478"});
  EXPECT_EQ(config.realtime.idleTimeoutSeconds, 60);
  EXPECT_FALSE(config.testEndpoints);
  EXPECT_EQ(config.maxBodyBytes, 1024u * 1024u);
  EXPECT_EQ(describeConfig(config).find(jwtSecret), std::string::npos);
  EXPECT_EQ(config.asyncCommitFunctions, std::vector<std::string>{"heartbeat"});
  EXPECT_EQ(config.jobs.expiryProcedure, "private.expire_stale");
  EXPECT_EQ(config.limits.maxConnectionsPerAddress, 128);
  EXPECT_EQ(config.limits.firstByteSeconds, 5);
  EXPECT_EQ(config.turnTtlSeconds, 3600);
  EXPECT_EQ(config.auth.sessionIdleSeconds, 90LL * 24 * 3600);
  EXPECT_EQ(parseConfig(withExtra("\"limits\": {\"messagesPerSecond\": 50}"), "file", environmentOf({}))
                .limits.messagesPerSecond,
            50);
  EXPECT_TRUE(
      parseConfig(withExtra("\"database\": {\"url\": \"x\", \"asyncCommitFunctions\": []}"), "file", environmentOf({}))
          .asyncCommitFunctions.empty());
}

TEST(Config, EnvironmentOverridesTheFile) {
  const ServerConfig config = parseConfig(validFile(), "file",
                                          environmentOf({{"QUELMA_SERVER_PORT", "54400"},
                                                         {"QUELMA_SERVER_TURN_URLS", "turn:a:1,turns:b:2"},
                                                         {"QUELMA_SERVER_TEST_ENDPOINTS", "1"},
                                                         {"QUELMA_SERVER_JWT_SECRET", std::string(40, 'k')}}));
  EXPECT_EQ(config.port, 54400);
  EXPECT_EQ(config.turnUrls, (std::vector<std::string>{"turn:a:1", "turns:b:2"}));
  EXPECT_TRUE(config.testEndpoints);
  EXPECT_EQ(config.jwtSecret, std::string(40, 'k'));
}

TEST(Config, EverythingFromTheEnvironment) {
  const ServerConfig config =
      parseConfig("", "env",
                  environmentOf({{"QUELMA_SERVER_DATABASE_URL", "dbname=x"},
                                 {"QUELMA_SERVER_JWT_SECRET", jwtSecret},
                                 {"QUELMA_SERVER_PUBLISHABLE_KEY", "sb_publishable_abcdefghijklmnop"},
                                 {"QUELMA_SERVER_TURN_SHARED_SECRET", turnSecret},
                                 {"QUELMA_SERVER_TURN_URLS", "turn:127.0.0.1:3478"},
                                 {"QUELMA_SERVER_MAIL_OUTBOX_DIR", "/tmp/o"}}));
  EXPECT_EQ(config.databaseUrl, "dbname=x");
}

TEST(Config, MailServerSettings) {
  const ServerConfig plain = parseConfig(validFile(), "file", environmentOf({}));
  EXPECT_EQ(plain.smtp.host, "");
  EXPECT_NE(describeConfig(plain).find("mail=outbox"), std::string::npos);
  EXPECT_EQ(plain.auth.codeAttempts, 5);
  EXPECT_TRUE(plain.auth.revokeSessionsOnPasswordChange);

  const ServerConfig config = parseConfig(validFile(), "file",
                                          environmentOf({{"QUELMA_SERVER_SMTP_HOST", "mail.example.org"},
                                                         {"QUELMA_SERVER_SMTP_USER", "quelma"},
                                                         {"QUELMA_SERVER_SMTP_PASSWORD", "smtp-secret-value"}}));
  EXPECT_EQ(config.smtp.port, 587);
  EXPECT_EQ(config.smtp.security, "starttls");
  EXPECT_EQ(config.smtp.password, "smtp-secret-value");
  EXPECT_EQ(config.smtp.attempts, 3);
  const std::string description = describeConfig(config);
  EXPECT_NE(description.find("mail=smtp://mail.example.org:587 (starttls, with login)"), std::string::npos)
      << description;
  EXPECT_EQ(description.find("smtp-secret-value"), std::string::npos);
  // A login in the clear is allowed to a mail server on this machine only.
  EXPECT_NO_THROW(parseConfig(validFile(), "file",
                              environmentOf({{"QUELMA_SERVER_SMTP_HOST", "127.0.0.1"},
                                             {"QUELMA_SERVER_SMTP_SECURITY", "none"},
                                             {"QUELMA_SERVER_SMTP_USER", "u"}})));
}

TEST(Config, MissingOrWeakSettingsStopWithAClearMessage) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {{{"QUELMA_SERVER_JWT_SECRET", "short"}}, validFile(), "jwt.secret is too weak"},
      {{{"QUELMA_SERVER_JWT_SECRET", ""}}, validFile(), "jwt.secret is missing"},
      {{{"QUELMA_SERVER_TURN_SHARED_SECRET", "short"}}, validFile(), "turn.sharedSecret is too weak"},
      {{{"QUELMA_SERVER_DATABASE_URL", ""}}, validFile(), "database.url is missing"},
      {{{"QUELMA_SERVER_PUBLISHABLE_KEY", "anon"}}, validFile(), "apiKeys.publishable must be"},
      {{{"QUELMA_SERVER_PUBLISHABLE_KEY", ""}}, validFile(), "apiKeys.publishable is missing"},
      {{{"QUELMA_SERVER_TURN_URLS", "stun:x:1"}}, validFile(), "turn.urls holds \"stun:x:1\""},
      {{{"QUELMA_SERVER_TURN_URLS", ""}}, validFile(), "turn.urls is missing"},
      {{{"QUELMA_SERVER_PORT", "70000"}}, validFile(), "listen.port must be between 0 and 65535"},
      {{{"QUELMA_SERVER_PORT", "abc"}}, validFile(), "QUELMA_SERVER_PORT must be a whole number"},
      {{{"QUELMA_SERVER_LISTEN_ADDRESS", "localhost"}}, validFile(), "is not an IP address"},
      {{{"QUELMA_SERVER_EXPIRY_PROCEDURE", "x; drop table y"}}, validFile(), "jobs.expiryProcedure must be"},
      {{{"QUELMA_SERVER_MAIL_OUTBOX_DIR", ""}}, validFile(), "mail.outboxDir is missing"},
      {{}, withExtra("\"mail\": {\"outboxDir\": \"/tmp/o\", \"outbx\": 1}"), "unknown setting mail.outbx"},
      {{}, "{not json", "is not valid JSON"},
      {{}, "[1]", "must hold a JSON object"},
      {{}, withExtra("\"threads\": \"two\""), "threads must be a whole number"},
      {{}, withExtra("\"limits\": {\"maxConnections\": 0}"), "limits.maxConnections must be between"},
      {{}, withExtra("\"limits\": {\"maxSockets\": 5}"), "unknown setting limits.maxSockets"},
      {{},
       withExtra("\"mail\": {\"outboxDir\": \"/o\", \"smtp\": {\"host\": \"m\", \"user\": \"u\", \"password\": "
                 "\"pw-in-file\"}}"),
       "mail.smtp.password may not be set in the config file: set QUELMA_SERVER_SMTP_PASSWORD"},
      {{{"QUELMA_SERVER_SMTP_HOST", "mail.example.org"}, {"QUELMA_SERVER_SMTP_SECURITY", "ssl"}},
       validFile(),
       "mail.smtp.security must be"},
      {{{"QUELMA_SERVER_SMTP_HOST", "mail.example.org/x?y"}}, validFile(), "mail.smtp.host must be"},
      {{{"QUELMA_SERVER_SMTP_FROM", "Quelma <q@example.org>"}}, validFile(), "mail.smtp.from must be"},
      {{{"QUELMA_SERVER_SMTP_PASSWORD", "pw"}}, validFile(), "mail.smtp.user is missing"},
      {{{"QUELMA_SERVER_SMTP_HOST", "mail.example.org"},
        {"QUELMA_SERVER_SMTP_SECURITY", "none"},
        {"QUELMA_SERVER_SMTP_USER", "u"}},
       validFile(),
       "would send the mail login in the clear"},
  };
  for (const auto& c : cases) {
    try {
      parseConfig(c.file, "the config file", environmentOf(c.env));
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ConfigError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
      EXPECT_EQ(text.find(jwtSecret), std::string::npos);
      EXPECT_EQ(text.find(turnSecret), std::string::npos);
      EXPECT_EQ(text.find("pw-in-file"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quelma::server
