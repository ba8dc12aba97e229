#include "app/backend/requests/request_repository.h"

#include <algorithm>

#include "app/backend/backend_failure.h"
#include "app/backend/backend_query.h"
#include "app/backend/row_watch.h"
#include "app/backend/stream_map.h"

namespace quelma {

namespace {

using Client = std::shared_ptr<supabase::SupabaseClient>;

constexpr const char* table = "connection_requests";

QCoro::Task<std::optional<ConnectionRequest>> request(Client client, std::string computerId) {
  nlohmann::json params = nlohmann::json::object();
  params["p_computer_id"] = std::move(computerId);
  const nlohmann::json answer = co_await client->rpc("request_connection", std::move(params));
  const auto row = rpcRow(answer);
  if (!row) co_return std::nullopt;
  co_return ConnectionRequest::fromJson(*row);
}

QCoro::Task<std::optional<Session>> respond(Client client, nlohmann::json params) {
  const nlohmann::json answer = co_await client->rpc("respond_to_connection_request", std::move(params));
  const auto row = rpcRow(answer);
  if (!row) co_return std::nullopt;
  co_return Session::fromJson(*row);
}

QCoro::Task<void> cancel(Client client, std::string requestId) {
  nlohmann::json params = nlohmann::json::object();
  params["p_request_id"] = std::move(requestId);
  co_await client->rpc("cancel_connection_request", std::move(params));
}

QCoro::Task<std::vector<nlohmann::json>> newestIncoming(Client client, std::string deviceId) {
  auto query = boundedFrom(*client, table);
  query.select("*").eq("target_device_id", std::move(deviceId)).order("created_at", false, false).limit(10);
  const nlohmann::json rows = co_await query.execute();
  // Newest first from the backend; delivered oldest first.
  std::vector<nlohmann::json> ordered(rows.begin(), rows.end());
  std::reverse(ordered.begin(), ordered.end());
  co_return ordered;
}

QCoro::Task<std::vector<nlohmann::json>> requestById(Client client, std::string requestId) {
  auto query = boundedFrom(*client, table);
  query.select("*").eq("id", std::move(requestId));
  const auto row = co_await query.maybeSingle();
  std::vector<nlohmann::json> rows;
  if (row) rows.push_back(*row);
  co_return rows;
}

}  // namespace

QCoro::Task<std::optional<ConnectionRequest>> SupabaseRequestRepository::requestConnection(std::string computerId) {
  return guardBackend(request(_client, std::move(computerId)));
}

QCoro::Task<std::optional<Session>> SupabaseRequestRepository::respondToRequest(std::string requestId, bool accept,
                                                                                RespondOptions options) {
  return guardBackend(respond(_client, respondParams(requestId, accept, options)));
}

QCoro::Task<void> SupabaseRequestRepository::cancelRequest(std::string requestId) {
  return guardBackend(cancel(_client, std::move(requestId)));
}

SingleStream<ConnectionRequest> SupabaseRequestRepository::watchIncoming(std::string deviceId) {
  Client client = _client;
  RowResync resync = [client, deviceId] { return newestIncoming(client, deviceId); };
  auto rows =
      watchRows(incomingChannelName(deviceId), _client, {supabase::RowEvent::insert, supabase::RowEvent::update},
                RowFilter{"target_device_id", deviceId}, std::move(resync), table);
  return mapStream<ConnectionRequest, nlohmann::json>(std::move(rows), &ConnectionRequest::fromJson);
}

SingleStream<ConnectionRequest> SupabaseRequestRepository::watchRequest(std::string requestId) {
  Client client = _client;
  RowResync resync = [client, requestId] { return requestById(client, requestId); };
  auto rows = watchRows(requestChannelName(requestId), _client, {supabase::RowEvent::update},
                        RowFilter{"id", requestId}, std::move(resync), table);
  return mapStream<ConnectionRequest, nlohmann::json>(std::move(rows), &ConnectionRequest::fromJson);
}

}  // namespace quelma
