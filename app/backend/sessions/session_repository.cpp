#include "app/backend/sessions/session_repository.h"

#include "app/backend/backend_failure.h"
#include "app/backend/backend_query.h"
#include "app/backend/requests/connection_request.h"
#include "app/backend/row_watch.h"
#include "app/backend/stream_map.h"

namespace quelma {

namespace {

using Client = std::shared_ptr<supabase::SupabaseClient>;

QCoro::Task<std::optional<nlohmann::json>> sessionRow(Client client, std::string column, std::string value) {
  auto query = boundedFrom(*client, "sessions");
  query.select("*").eq(std::move(column), std::move(value));
  co_return co_await query.maybeSingle();
}

QCoro::Task<std::optional<Session>> readSession(Client client, std::string column, std::string value) {
  const auto row = co_await sessionRow(std::move(client), std::move(column), std::move(value));
  if (!row) co_return std::nullopt;
  co_return Session::fromJson(*row);
}

QCoro::Task<void> call(Client client, std::string function, nlohmann::json params) {
  co_await client->rpc(std::move(function), std::move(params));
}

QCoro::Task<SessionGuard> readGuard(Client client, std::string sessionId) {
  nlohmann::json params = nlohmann::json::object();
  params["p_session_id"] = sessionId;
  const nlohmann::json answer = co_await client->rpc("session_guard", std::move(params));
  if (answer.is_null()) throw BackendException(BackendFailure::unknown, "session_guard returned nothing");
  co_return SessionGuard::fromJson(answer);
}

QCoro::Task<std::vector<nlohmann::json>> resyncSession(Client client, std::string sessionId) {
  const auto row = co_await sessionRow(std::move(client), "id", std::move(sessionId));
  std::vector<nlohmann::json> rows;
  if (row) rows.push_back(*row);
  co_return rows;
}

}  // namespace

QCoro::Task<std::optional<Session>> SupabaseSessionRepository::sessionById(std::string sessionId) {
  return guardBackend(readSession(_client, "id", std::move(sessionId)));
}

QCoro::Task<std::optional<Session>> SupabaseSessionRepository::sessionForRequest(std::string requestId) {
  return guardBackend(readSession(_client, "request_id", std::move(requestId)));
}

QCoro::Task<void> SupabaseSessionRepository::markActive(std::string sessionId) {
  nlohmann::json params = nlohmann::json::object();
  params["p_session_id"] = std::move(sessionId);
  return guardBackend(call(_client, "mark_session_active", std::move(params)));
}

QCoro::Task<void> SupabaseSessionRepository::endSession(std::string sessionId, std::string reason) {
  nlohmann::json params = nlohmann::json::object();
  params["p_session_id"] = std::move(sessionId);
  params["p_reason"] = std::move(reason);
  return guardBackend(call(_client, "end_session", std::move(params)));
}

QCoro::Task<void> SupabaseSessionRepository::setSessionMode(std::string sessionId, SessionMode mode) {
  nlohmann::json params = nlohmann::json::object();
  params["p_session_id"] = std::move(sessionId);
  params["p_mode"] = std::string(sessionModeName(mode));
  return guardBackend(call(_client, "set_session_mode", std::move(params)));
}

QCoro::Task<SessionGuard> SupabaseSessionRepository::guard(std::string sessionId) {
  return guardBackend(readGuard(_client, std::move(sessionId)));
}

SingleStream<Session> SupabaseSessionRepository::watchSession(std::string sessionId) {
  Client client = _client;
  RowResync resync = [client, sessionId] { return resyncSession(client, sessionId); };
  auto rows = watchRows(sessionChannelName(sessionId), _client, {supabase::RowEvent::update},
                        RowFilter{"id", sessionId}, std::move(resync), "sessions");
  return mapStream<Session, nlohmann::json>(std::move(rows), &Session::fromJson);
}

}  // namespace quelma
