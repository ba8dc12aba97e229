// Test support for the backend's SQL: a fresh database per test process (migrated with
// scripts/migrate), connections over libpq, and calls made the way the local backend makes them:
// one transaction per call, `set local role`, the caller's JWT claims in request.jwt.claims.
#pragma once

#include <libpq-fe.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelma::server {

using Json = nlohmann::json;

// A query parameter as text; nullopt is SQL null. The database converts it to the parameter's type.
using Param = std::optional<std::string>;

// One named argument of a procedure call.
struct Arg {
  std::string name;
  Param value;
};

// What a statement answered: a JSON value (SQL null gives JSON null, a void procedure "") or the
// refusal's message text and SQLSTATE.
struct Answer {
  Json value;
  std::string refusal;
  std::string sqlstate;

  bool refused() const { return !sqlstate.empty(); }
  const Json& operator[](const char* key) const { return value.at(key); }
};
std::ostream& operator<<(std::ostream& out, const Answer& answer);

class Connection {
public:
  explicit Connection(const std::string& conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; an error throws std::runtime_error. Answers the first column of every row.
  std::vector<Param> column(const std::string& sql, const std::vector<Param>& params = {});
  // The first column of the first row (nullopt for no row or SQL null).
  Param scalar(const std::string& sql, const std::vector<Param>& params = {});
  void exec(const std::string& sql, const std::vector<Param>& params = {});

  // Runs one statement whose single column is JSON; an error is answered, not thrown.
  Answer attempt(const std::string& sql, const std::vector<Param>& params = {});
  // The same, without waiting: send now, receive later (another connection may hold a lock).
  void send(const std::string& sql, const std::vector<Param>& params = {});
  Answer receive();

  int backendPid() const;

private:
  PGconn* _conn;
};

// Who calls: the role and claims the server sets from the caller's JWT.
struct Caller {
  std::string role;
  Json claims;

  static Caller anonymous();
  static Caller user(const std::string& userId, bool isAnonymous = true);
};

// `select to_jsonb(public.<function>(name => $1, ...))`.
std::string callSql(const std::string& function, const std::vector<Arg>& args);
std::vector<Param> argValues(const std::vector<Arg>& args);

// Opens a transaction on `conn` as `caller` (role and claims are local to it).
void beginAs(Connection& conn, const Caller& caller);

// Runs one statement in its own transaction as the caller: committed when it succeeds, rolled
// back when it is refused.
Answer runAs(Connection& conn, const Caller& caller, const std::string& sql, const std::vector<Param>& params = {});

// The database of this test process: created and migrated before the first test, dropped after
// the last. Fails every test with a clear message when QUELMA_PG_URL is unset or unreachable.
class TestDatabase {
public:
  static const std::string& conninfo();
  static Connection& admin();
};

// A signed-in installation with its registered device.
struct Device {
  Caller caller;
  std::string userId;
  std::string id;
  std::string computerId;
  std::string name;
};

// An e-mail account login.
struct Account {
  Caller caller;
  std::string userId;
  std::string email;
};

class BackendTest : public ::testing::Test {
protected:
  // Fails the test when the database could not be prepared (QUELMA_PG_URL unset, unreachable...).
  void SetUp() override;

  Connection& admin() { return TestDatabase::admin(); }

  // The answer's value; a refusal fails the test (and gives null).
  static Json ok(const Answer& answer);
  static std::string text(const Json& row, const char* key) { return row.at(key).get<std::string>(); }

  Answer call(const Caller& caller, const std::string& function, const std::vector<Arg>& args = {});
  Answer call(const Device& device, const std::string& function, const std::vector<Arg>& args = {}) {
    return call(device.caller, function, args);
  }
  // Every row a query answers, as the caller sees them (row security applies): a JSON array.
  Answer rows(const Caller& caller, const std::string& sql, const std::vector<Param>& params = {});

  std::string newUser(bool isAnonymous);
  Device newDevice(const std::string& name = "Test PC");
  Account newAccount(const std::string& name = "Ada");
  void link(const Device& device, const Account& account);
  // A device linked to a fresh account: what it takes to view or control another device.
  Device newViewer(const std::string& name = "Viewer PC");

  // A pending request from `viewer` to `host` (fails the test when none is made).
  Json requestConnection(const Device& viewer, const Device& host);
  // An accepted request's session.
  Json startSession(const Device& viewer, const Device& host, const std::optional<std::string>& mode = {});

  // Moves a row's time back, as if the given time had passed.
  void age(const std::string& table, const std::string& column, const std::string& id, const std::string& interval);
  Json expireStale();
};

}  // namespace quelma::server
