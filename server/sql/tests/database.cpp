#include "server/sql/tests/database.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quelma::server {
namespace {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ParamArray {
  explicit ParamArray(const std::vector<Param>& params) {
    for (const auto& param : params) {
      pointers.push_back(param ? param->c_str() : nullptr);
    }
  }
  int size() const { return static_cast<int>(pointers.size()); }
  const char* const* data() const { return pointers.empty() ? nullptr : pointers.data(); }
  std::vector<const char*> pointers;
};

Answer toAnswer(PGresult* result) {
  Answer answer;
  const auto status = PQresultStatus(result);
  if (status == PGRES_FATAL_ERROR) {
    const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    answer.refusal = message ? message : "";
    answer.sqlstate = sqlstate ? sqlstate : "?????";
    return answer;
  }
  if (status != PGRES_TUPLES_OK || PQntuples(result) == 0 || PQgetisnull(result, 0, 0)) {
    answer.value = nullptr;
    return answer;
  }
  answer.value = Json::parse(PQgetvalue(result, 0, 0));
  return answer;
}

std::string quoteConnValue(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string quoteIdentifier(const std::string& name) { return "\"" + name + "\""; }

// The admin conninfo with another database name, whatever form (key/value or URI) it came in.
std::string withDatabase(const std::string& conninfo, const std::string& dbname) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    std::string message = error ? error : "unparsable";
    PQfreemem(error);
    throw std::runtime_error("QUELMA_PG_URL is not a connection string: " + message);
  }
  std::string result;
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    if (!option->val || std::string(option->keyword) == "dbname") continue;
    result += std::string(option->keyword) + "=" + quoteConnValue(option->val) + " ";
  }
  PQconninfoFree(options);
  return result + "dbname=" + quoteConnValue(dbname);
}

void runMigrate(const std::string& conninfo) {
  const std::string script = std::string(QUELMA_SOURCE_DIR) + "/scripts/migrate";
  std::vector<char*> argv{const_cast<char*>(script.c_str()), const_cast<char*>(conninfo.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot run " + script);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(script + " failed (its output is above)");
  }
}

class DatabaseEnvironment : public ::testing::Environment {
public:
  // A failure here is kept and reported by every test (a failed environment would only make
  // GoogleTest skip them, and a skipped contract test must not look like a pass).
  void SetUp() override {
    const char* url = std::getenv("QUELMA_PG_URL");
    if (!url || !*url) {
      _error =
          "QUELMA_PG_URL is not set. Start a cluster and point the tests at it:\n"
          "  scripts/postgres start build/pg 54329\n"
          "  export QUELMA_PG_URL=\"host=$PWD/build/pg port=54329 user=postgres dbname=postgres\"";
      return;
    }
    try {
      _server = std::make_unique<Connection>(url);
      std::random_device random;
      std::ostringstream name;
      name << "quelma_sql_test_" << getpid() << "_" << std::hex << random();
      _name = name.str();
      _server->exec("create database " + quoteIdentifier(_name));
      _conninfo = withDatabase(url, _name);
      runMigrate(_conninfo);
      _admin = std::make_unique<Connection>(_conninfo);
    } catch (const std::exception& error) {
      _error = std::string("cannot prepare the test database: ") + error.what();
    }
  }

  void TearDown() override {
    _admin.reset();
    if (_server && !_name.empty()) {
      try {
        _server->exec("drop database if exists " + quoteIdentifier(_name) + " with (force)");
      } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot drop " << _name << ": " << error.what();
      }
    }
    _server.reset();
  }

  static DatabaseEnvironment* instance;
  std::unique_ptr<Connection> _server;
  std::unique_ptr<Connection> _admin;
  std::string _name;
  std::string _conninfo;
  std::string _error;
};

DatabaseEnvironment* DatabaseEnvironment::instance =
    static_cast<DatabaseEnvironment*>(::testing::AddGlobalTestEnvironment(new DatabaseEnvironment));

DatabaseEnvironment& environment() {
  auto* env = DatabaseEnvironment::instance;
  if (!env->_admin) {
    throw std::runtime_error(env->_error.empty() ? "the test database is not available" : env->_error);
  }
  return *env;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  if (answer.refused()) return out << "refused " << answer.sqlstate << " \"" << answer.refusal << "\"";
  return out << answer.value.dump();
}

Connection::Connection(const std::string& conninfo) : _conn(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(_conn) != CONNECTION_OK) {
    std::string message = PQerrorMessage(_conn);
    PQfinish(_conn);
    // The message names host and port, never the password a connection string may carry.
    throw std::runtime_error("cannot reach PostgreSQL: " + message);
  }
  exec("set client_min_messages = warning");
}

Connection::~Connection() { PQfinish(_conn); }

std::vector<Param> Connection::column(const std::string& sql, const std::vector<Param>& params) {
  ParamArray values(params);
  Result result(PQexecParams(_conn, sql.c_str(), values.size(), nullptr, values.data(), nullptr, nullptr, 0));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
  }
  std::vector<Param> values_out;
  if (status == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      if (PQgetisnull(result.get(), row, 0)) {
        values_out.emplace_back(std::nullopt);
      } else {
        values_out.emplace_back(PQgetvalue(result.get(), row, 0));
      }
    }
  }
  return values_out;
}

Param Connection::scalar(const std::string& sql, const std::vector<Param>& params) {
  auto values = column(sql, params);
  return values.empty() ? std::nullopt : values.front();
}

void Connection::exec(const std::string& sql, const std::vector<Param>& params) { column(sql, params); }

Answer Connection::attempt(const std::string& sql, const std::vector<Param>& params) {
  ParamArray values(params);
  Result result(PQexecParams(_conn, sql.c_str(), values.size(), nullptr, values.data(), nullptr, nullptr, 0));
  return toAnswer(result.get());
}

void Connection::send(const std::string& sql, const std::vector<Param>& params) {
  ParamArray values(params);
  if (!PQsendQueryParams(_conn, sql.c_str(), values.size(), nullptr, values.data(), nullptr, nullptr, 0)) {
    throw std::runtime_error(std::string("cannot send: ") + PQerrorMessage(_conn));
  }
}

Answer Connection::receive() {
  Answer answer;
  answer.value = nullptr;
  bool first = true;
  while (PGresult* raw = PQgetResult(_conn)) {
    Result result(raw);
    if (first) answer = toAnswer(raw);
    first = false;
  }
  return answer;
}

int Connection::backendPid() const { return PQbackendPID(_conn); }

Caller Caller::anonymous() { return Caller{"anon", Json{{"role", "anon"}}}; }

Caller Caller::user(const std::string& userId, bool isAnonymous) {
  return Caller{
      "authenticated",
      Json{{"sub", userId}, {"role", "authenticated"}, {"aud", "authenticated"}, {"is_anonymous", isAnonymous}}};
}

std::string callSql(const std::string& function, const std::vector<Arg>& args) {
  std::string sql = "select to_jsonb(public." + function + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) sql += ", ";
    sql += args[i].name + " => $" + std::to_string(i + 1);
  }
  return sql + "))";
}

std::vector<Param> argValues(const std::vector<Arg>& args) {
  std::vector<Param> values;
  for (const auto& arg : args) values.push_back(arg.value);
  return values;
}

void beginAs(Connection& conn, const Caller& caller) {
  conn.exec("begin");
  // The role is one of two fixed names; everything else travels as a parameter.
  conn.exec(caller.role == "anon" ? "set local role anon" : "set local role authenticated");
  conn.exec("select set_config('request.jwt.claims', $1, true)", {caller.claims.dump()});
}

Answer runAs(Connection& conn, const Caller& caller, const std::string& sql, const std::vector<Param>& params) {
  beginAs(conn, caller);
  Answer answer = conn.attempt(sql, params);
  conn.exec(answer.refused() ? "rollback" : "commit");
  return answer;
}

const std::string& TestDatabase::conninfo() { return environment()._conninfo; }

Connection& TestDatabase::admin() { return *environment()._admin; }

void BackendTest::SetUp() {
  const auto* env = DatabaseEnvironment::instance;
  if (!env->_admin) GTEST_FAIL() << env->_error;
}

Json BackendTest::ok(const Answer& answer) {
  if (answer.refused()) {
    ADD_FAILURE() << "unexpected refusal: " << answer;
    return nullptr;
  }
  return answer.value;
}

Answer BackendTest::call(const Caller& caller, const std::string& function, const std::vector<Arg>& args) {
  return runAs(admin(), caller, callSql(function, args), argValues(args));
}

Answer BackendTest::rows(const Caller& caller, const std::string& sql, const std::vector<Param>& params) {
  return runAs(admin(), caller, "select coalesce(jsonb_agg(to_jsonb(r)), '[]') from (" + sql + ") r", params);
}

std::string BackendTest::newUser(bool isAnonymous) {
  return *admin().scalar("insert into auth.users (is_anonymous) values ($1) returning id",
                         {isAnonymous ? "true" : "false"});
}

Device BackendTest::newDevice(const std::string& name) {
  Device device;
  device.userId = newUser(true);
  device.caller = Caller::user(device.userId);
  Answer answer = call(device.caller, "register_device", {{"p_name", name}});
  if (answer.refused()) throw std::runtime_error("register_device refused: " + answer.refusal);
  device.id = answer["id"].get<std::string>();
  device.computerId = answer["computer_id"].get<std::string>();
  device.name = answer["name"].get<std::string>();
  return device;
}

Account BackendTest::newAccount(const std::string& name) {
  Account account;
  const std::string suffix = *admin().scalar("select gen_random_uuid()::text");
  account.email = "person-" + suffix + "@example.com";
  account.userId = *admin().scalar(
      "insert into auth.users (email, is_anonymous, raw_user_meta_data, last_sign_in_at, email_confirmed_at)"
      " values ($1, false, jsonb_build_object('name', $2::text), now(), now()) returning id",
      {account.email, name});
  account.caller = Caller::user(account.userId, false);
  account.caller.claims["email"] = account.email;
  return account;
}

void BackendTest::link(const Device& device, const Account& account) {
  Answer code = call(device, "begin_account_link");
  if (code.refused()) throw std::runtime_error("begin_account_link refused: " + code.refusal);
  Answer linked = call(account.caller, "complete_account_link", {{"p_code", code.value.get<std::string>()}});
  if (linked.refused()) throw std::runtime_error("complete_account_link refused: " + linked.refusal);
}

Device BackendTest::newViewer(const std::string& name) {
  Device device = newDevice(name);
  link(device, newAccount());
  return device;
}

Json BackendTest::requestConnection(const Device& viewer, const Device& host) {
  Answer answer = call(viewer, "request_connection", {{"p_computer_id", host.computerId}});
  EXPECT_FALSE(answer.refused()) << answer;
  EXPECT_TRUE(answer.value.is_object()) << answer;
  return answer.value;
}

Json BackendTest::startSession(const Device& viewer, const Device& host, const std::optional<std::string>& mode) {
  Json request = requestConnection(viewer, host);
  std::vector<Arg> args{{"p_request_id", request.value("id", "")}, {"p_accept", "true"}};
  if (mode) args.push_back({"p_mode", *mode});
  Answer answer = call(host, "respond_to_connection_request", args);
  EXPECT_FALSE(answer.refused()) << answer;
  return answer.value;
}

void BackendTest::age(const std::string& table, const std::string& column, const std::string& id,
                      const std::string& interval) {
  // Test-owned identifiers only; the values are parameters.
  admin().exec("update " + table + " set " + column + " = " + column + " - $1::interval where id = $2", {interval, id});
}

Json BackendTest::expireStale() { return Json::parse(*admin().scalar("select private.expire_stale()::text")); }

}  // namespace quelma::server
