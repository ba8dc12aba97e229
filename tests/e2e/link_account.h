#pragma once
// Database shortcuts for the end-to-end runs. Connecting needs an account: the tests and the
// benchmark link one to a device directly in the database (the account screens are not part of
// these runs).
#include <libpq-fe.h>

#include <string>

namespace quelma::testing {

// Empty on success, else what went wrong.
inline std::string linkAccount(const std::string& adminUrl, const std::string& computerId) {
  PGconn* connection = PQconnectdb(adminUrl.c_str());
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    const char* parameters[] = {computerId.c_str()};
    PGresult* result = PQexecParams(connection,
                                    "with account as (insert into auth.users (email, email_confirmed_at) "
                                    "values ('viewer-' || $1 || '@example.com', now()) returning id) "
                                    "update public.devices set account_id = (select id from account) "
                                    "where computer_id = $1",
                                    1, nullptr, parameters, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
      error = PQerrorMessage(connection);
    } else if (std::string(PQcmdTuples(result)) != "1") {
      error = "no device with Computer ID " + computerId;
    }
    PQclear(result);
  }
  PQfinish(connection);
  return error;
}

// Forgets every device's recent request attempts, so a benchmark may dial more than ten times a
// minute without the backend's rate limit refusing it. Empty on success.
inline std::string forgetRequestAttempts(const std::string& adminUrl) {
  PGconn* connection = PQconnectdb(adminUrl.c_str());
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, "delete from private.request_attempts");
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQerrorMessage(connection);
    PQclear(result);
  }
  PQfinish(connection);
  return error;
}

}  // namespace quelma::testing
