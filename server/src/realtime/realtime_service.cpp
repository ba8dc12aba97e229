#include "server/src/realtime/realtime_service.h"

#include "server/src/base/crypto.h"
#include "server/src/base/json_limits.h"
#include "server/src/base/log.h"
#include "server/src/realtime/socket.h"

#include <boost/beast/http.hpp>

namespace quelma::server {

namespace beast = boost::beast;
using nlohmann::json;

namespace {

constexpr const char* rowChangesChannel = "quelma_row_changes";
constexpr const char* broadcastChannel = "quelma_broadcast";
// NOTIFY payloads must stay under 8000 bytes; escaping at most doubles a chunk of JSON text.
constexpr std::size_t chunkBytes = 3000;
constexpr std::size_t wholeLimit = 7000;
// Notifications are written by this server and its triggers, but carry rows that callers wrote.
constexpr JsonLimits notificationLimits{16 * 1024, 256};

void rejectUpgrade(beast::tcp_stream stream, http::status status, const std::string& message) {
  auto shared = std::make_shared<beast::tcp_stream>(std::move(stream));
  auto response = std::make_shared<HttpResponse>(jsonResponse(status, {{"error", message}}));
  response->keep_alive(false);
  http::async_write(*shared, *response, [shared, response](beast::error_code, std::size_t) {
    beast::error_code ignored;
    shared->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

// Splits at a UTF-8 character boundary at or before `limit` bytes.
std::vector<std::string> chunksOf(const std::string& text) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + chunkBytes);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    chunks.push_back(text.substr(start, end - start));
    start = end;
  }
  return chunks;
}

}  // namespace

RealtimeService::RealtimeService(Services& services, boost::asio::io_context& context)
    : _services(services), _context(context), _authorization(services.roles, services.catalog),
      _origin(hexEncode(randomBytes(8))) {}

RealtimeService::~RealtimeService() { stop(); }

void RealtimeService::start() {
  _relayWorker = std::make_unique<DbPool>(_services.config.databaseUrl, 1);
  _relayWorker->start();
  for (int i = 0; i < 2; ++i) {
    _changeWorkers.push_back(std::make_unique<DbPool>(_services.config.databaseUrl, 1));
    _changeWorkers.back()->start();
  }
  _listener = std::make_unique<NotificationListener>(
      _services.config.databaseUrl, std::vector<std::string>{rowChangesChannel, broadcastChannel},
      [this](const std::string& channel, const std::string& payload) { onNotification(channel, payload); });
  _listener->start();
}

void RealtimeService::stop() {
  if (_listener) _listener->stop();
  _listener.reset();
  if (_relayWorker) _relayWorker->stop();
  for (auto& worker : _changeWorkers) worker->stop();
}

RealtimeService::TokenCheck RealtimeService::checkToken(const std::string& token) const {
  TokenCheck result;
  const JwtCheck check = verifyJwt(token, _services.config.jwtSecret, _services.nowSeconds());
  switch (check.problem) {
    case JwtProblem::none: break;
    case JwtProblem::expired:
      result.code = "InvalidJWTToken";
      result.message = "Token has expired " + std::to_string(check.expiredFor) + " seconds ago";
      return result;
    case JwtProblem::missingClaims:
      result.code = "InvalidJWTToken";
      result.message = "Fields `role` and `exp` are required in JWT";
      return result;
    case JwtProblem::badSignature:
      result.code = "JwtSignatureError";
      result.message = "Failed to validate JWT signature";
      return result;
    case JwtProblem::malformed:
      result.code = "MalformedJWT";
      result.message = "The token provided is not a valid JWT";
      return result;
  }
  const std::string role = check.claims["role"].get<std::string>();
  if (!isRequestRole(role)) {
    result.code = "InvalidJWTToken";
    result.message = "The role in the token is not one this server serves";
    return result;
  }
  RealtimeIdentity identity;
  identity.role = role;
  identity.claims = check.claims;
  identity.expiresAt = check.expiresAt;
  result.identity = std::move(identity);
  return result;
}

void RealtimeService::upgrade(beast::tcp_stream stream, RequestContext context) {
  const auto vsn = queryValue(context.target.query, "vsn");
  if (vsn && *vsn != "1.0.0") {
    rejectUpgrade(std::move(stream), http::status::bad_request,
                  "Unsupported serializer version " + *vsn + "; this server speaks vsn=1.0.0");
    return;
  }
  std::optional<std::string> key = context.header("x-api-key");
  if (!key) key = context.apiKey();
  if (!key || key->empty()) {
    rejectUpgrade(std::move(stream), http::status::unauthorized, "API key is missing");
    return;
  }
  RealtimeIdentity identity;
  const KeyResult checked = checkApiKey(key, _services.keys, _services.nowSeconds());
  if (checked.check == KeyCheck::ok) {
    identity.role = checked.role;
    identity.claims = {{"role", checked.role}};
  } else if (looksLikeJwt(*key)) {
    const TokenCheck token = checkToken(*key);
    if (!token.identity) {
      rejectUpgrade(std::move(stream), http::status::unauthorized, token.message);
      return;
    }
    identity = *token.identity;
  } else {
    rejectUpgrade(std::move(stream), http::status::unauthorized, "The token provided is not a valid JWT");
    return;
  }
  std::make_shared<RealtimeSocket>(std::move(stream), *this, std::move(identity), std::move(context.connectionSlot))
      ->start(std::move(context.request));
}

void RealtimeService::publish(const std::string& name, bool isPrivate, const std::string& payloadJson,
                              const std::shared_ptr<ChannelHandle>& sender) {
  deliverLocal(name, isPrivate, payloadJson, sender);
  relay(name, isPrivate, payloadJson);
}

void RealtimeService::deliverLocal(const std::string& name, bool isPrivate, const std::string& payloadJson,
                                   const std::shared_ptr<ChannelHandle>& sender) {
  const auto members = _hub->members(name, isPrivate);
  if (members.empty()) return;
  auto frame = std::make_shared<const std::string>(
      encodeMessageRaw(std::string(topicPrefix) + name, "broadcast", payloadJson, std::nullopt));
  for (const auto& member : members) {
    if (member == sender && !member->self) continue;
    if (auto socket = member->socket.lock()) socket->deliver(member, frame);
  }
}

void RealtimeService::relay(const std::string& name, bool isPrivate, const std::string& payloadJson) {
  // Other server processes learn of the broadcast through the database.
  std::vector<std::string> notifications;
  const json whole = {{"o", _origin}, {"n", name}, {"p", isPrivate}, {"m", payloadJson}};
  std::string text = whole.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= wholeLimit) {
    notifications.push_back(std::move(text));
  } else {
    const std::string id = _origin + ":" + std::to_string(_nextMessage++);
    const auto chunks = chunksOf(payloadJson);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      notifications.push_back(json{
          {"o", _origin}, {"n", name}, {"p", isPrivate}, {"i", id}, {"k", i}, {"c", chunks.size()}, {"d", chunks[i]}}
                                  .dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
  if (!_relayWorker) return;
  const bool queued = _relayWorker->tryPost(
      [notifications = std::move(notifications)](PgConnection& connection) {
        std::vector<PgStatement> statements;
        for (const auto& text : notifications) {
          statements.push_back({"select pg_notify('quelma_broadcast', $1)", {text}});
        }
        try {
          connection.transaction(statements);
        } catch (const std::exception& error) {
          logWarning(std::string("realtime: could not relay a broadcast: ") + error.what());
        }
      },
      limits().relayQueueLength);
  // The database is not keeping up: other servers miss this one rather than memory filling up.
  if (!queued) throttledWarning(_relayWarned, "realtime: the relay queue is full; broadcasts reach only this server");
}

void RealtimeService::throttledWarning(std::atomic<std::int64_t>& last, const std::string& message) {
  const std::int64_t now = _services.nowSeconds();
  std::int64_t previous = last.load();
  if (now - previous < 1 || !last.compare_exchange_strong(previous, now)) return;
  logWarning(message);
}

void RealtimeService::onNotification(const std::string& channel, const std::string& payload) {
  if (channel == rowChangesChannel) {
    onRowChange(payload);
  } else if (channel == broadcastChannel) {
    onRelayedBroadcast(payload);
  }
}

void RealtimeService::onRelayedBroadcast(const std::string& payload) {
  const json message = parseJson(payload, notificationLimits);
  if (!message.is_object()) return;
  auto text = [&](const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  if (text("o") == _origin) return;
  auto count_ = [&](const char* key) -> std::size_t {
    const auto found = message.find(key);
    return found != message.end() && found->is_number_unsigned() ? found->get<std::size_t>() : 0;
  };
  const std::string name = text("n");
  const auto privateFlag = message.find("p");
  const bool isPrivate = privateFlag != message.end() && privateFlag->is_boolean() && privateFlag->get<bool>();
  if (message.contains("m")) {
    deliverLocal(name, isPrivate, text("m"), nullptr);
    return;
  }
  // A chunk of a large broadcast: gather until complete.
  const std::string id = text("i");
  const std::size_t count = count_("c");
  const std::size_t index = count_("k");
  if (id.empty() || count == 0 || index >= count || count > 10000) return;
  std::string complete;
  {
    std::lock_guard lock(_partialMutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = _partials.begin(); it != _partials.end();) {
      it = now - it->second.started > std::chrono::seconds(30) ? _partials.erase(it) : std::next(it);
    }
    // Chunks come from the database, where any login may notify: their bookkeeping is bounded too.
    if (!_partials.count(id) && _partials.size() >= 1000) return;
    Partial& partial = _partials[id];
    if (partial.chunks.empty()) {
      partial.chunks.resize(count);
      partial.started = now;
    }
    if (partial.chunks.size() != count || !partial.chunks[index].empty()) return;
    partial.chunks[index] = text("d");
    if (++partial.received < count) return;
    for (const auto& chunk : partial.chunks) complete += chunk;
    _partials.erase(id);
  }
  deliverLocal(name, isPrivate, complete, nullptr);
}

void RealtimeService::onRowChange(const std::string& payload) {
  const json message = parseJson(payload, notificationLimits);
  if (!message.is_object()) return;
  auto text = [&](const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  auto member = [&](const char* key) {
    const auto found = message.find(key);
    return found != message.end() ? *found : json();
  };
  RowChange change;
  change.schema = text("schema");
  change.table = text("table");
  change.type = text("type");
  change.commitTimestamp = text("commit_timestamp");
  change.key = member("key");
  if (!change.key.is_object()) change.key = json::object();
  change.oldKey = member("old_key");
  change.record = member("record");
  if (member("truncated") == true) {
    // Too large to announce whole: read the row itself, then match.
    if (_changeWorkers.empty()) return;
    const bool queued = _changeWorkers.front()->tryPost(
        [this, change = std::move(change)](PgConnection& connection) mutable {
          try {
            const auto table = _authorization.catalog().table(connection, change.schema, change.table);
            if (!table) return;
            auto row = _authorization.readRow(connection, *table, change.key);
            if (!row) return;
            change.record = std::move(*row);
            deliverChange(std::move(change));
          } catch (const std::exception& error) {
            logWarning(std::string("realtime: could not read a changed row: ") + error.what());
          }
        },
        limits().changeQueueLength);
    if (!queued)
      throttledWarning(_changeWarned, "realtime: the change queue is full; a large row change was not delivered");
    return;
  }
  deliverChange(std::move(change));
}

void RealtimeService::deliverChange(RowChange change) {
  auto matches = _hub->match(change);
  if (matches.empty()) return;
  // One visibility check per distinct identity: channels of the same caller share it.
  std::map<std::string, std::vector<ChangeMatch>> groups;
  std::map<std::string, RealtimeIdentity> identities;
  std::map<std::string, std::size_t> workers;
  for (auto& match : matches) {
    RealtimeIdentity identity = match.channel->identity();
    std::string key = identity.role + "\n" + identity.claims.dump();
    // The same caller always goes to the same worker, so its changes keep their order.
    const auto sub = identity.claims.find("sub");
    const std::string subject = sub != identity.claims.end() && sub->is_string() ? sub->get<std::string>() : "";
    workers[key] = std::hash<std::string>{}(identity.role + subject) % std::max<std::size_t>(_changeWorkers.size(), 1);
    identities[key] = std::move(identity);
    groups[key].push_back(std::move(match));
  }
  if (_changeWorkers.empty()) return;
  auto shared = std::make_shared<const RowChange>(std::move(change));
  for (auto& [key, group] : groups) {
    const std::vector<ChangeMatch> subscribers = group;
    const bool queued = _changeWorkers[workers[key]]->tryPost(
        [this, shared, identity = identities[key], group = std::move(group)](PgConnection& connection) {
          try {
            const auto table = _authorization.catalog().table(connection, shared->schema, shared->table);
            if (!table) return;
            // Row security decides, per subscriber: a row it may not read is not sent to it.
            if (!_authorization.canSeeRow(connection, identity, *table, shared->key)) return;
            json columns = json::array();
            for (const auto& column : table->columns) {
              columns.push_back({{"name", column.name}, {"type", column.typeName}});
            }
            json data = {{"schema", shared->schema},
                         {"table", shared->table},
                         {"commit_timestamp", shared->commitTimestamp},
                         {"type", shared->type},
                         {"columns", std::move(columns)},
                         {"record", shared->record},
                         {"errors", nullptr}};
            if (shared->type == "UPDATE")
              data["old_record"] = shared->oldKey.is_object() ? shared->oldKey : json::object();
            const std::string dataJson = data.dump(-1, ' ', false, json::error_handler_t::replace);
            for (const auto& match : group) {
              const std::string payload = "{\"ids\":" + json(match.ids).dump() + ",\"data\":" + dataJson + "}";
              auto frame = std::make_shared<const std::string>(encodeMessageRaw(
                  std::string(topicPrefix) + match.channel->name, "postgres_changes", payload, std::nullopt));
              if (auto socket = match.channel->socket.lock()) socket->deliver(match.channel, std::move(frame));
            }
          } catch (const std::exception& error) {
            logWarning(std::string("realtime: could not deliver a row change: ") + error.what());
          }
        },
        limits().changeQueueLength);
    if (!queued) {
      // The checks are too far behind: these subscribers would miss the change silently, so their
      // channels are closed instead (a client joins again and reads afresh).
      throttledWarning(_changeWarned,
                       "realtime: the change queue is full; closing the channels that would miss a change");
      for (const auto& match : subscribers) {
        if (auto socket = match.channel->socket.lock()) {
          socket->closeChannel(match.channel, "Too many row changes are waiting; join the channel again");
        }
      }
    }
  }
}

void RealtimeService::broadcastApi(RequestContext context, Respond respond) {
  auto shared = std::make_shared<RequestContext>(std::move(context));
  _services.pool.post([this, shared, respond = std::move(respond)](PgConnection& connection) {
    try {
      answerBroadcast(*shared, respond, connection);
    } catch (const std::exception& error) {
      logError(std::string("realtime: a broadcast request failed: ") + error.what());
      respond(jsonResponse(http::status::internal_server_error, {{"message", "Internal Server Error"}}));
    }
  });
}

void RealtimeService::answerBroadcast(const RequestContext& request, const Respond& respond, PgConnection& connection) {
  {
    if (request.request.method() != http::verb::post) {
      respond(jsonResponse(http::status::method_not_allowed, {{"message", "Method Not Allowed"}}));
      return;
    }
    const KeyResult key = checkApiKey(request.apiKey(), _services.keys, _services.nowSeconds());
    if (key.check == KeyCheck::missing) {
      respond(jsonResponse(http::status::unauthorized, missingKeyBody()));
      return;
    }
    if (key.check == KeyCheck::invalid) {
      respond(jsonResponse(http::status::unauthorized, invalidKeyBody()));
      return;
    }
    const CallerResult caller =
        resolveCaller(request.header("authorization"), key, _services.keys, _services.nowSeconds());
    if (caller.problem != CallerProblem::none) {
      respond(jsonResponse(http::status::unauthorized, {{"message", "Unauthorized"}}));
      return;
    }
    const json body = parseJson(request.request.body(), {_services.config.maxBodyBytes});
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
      respond(jsonResponse(http::status::unprocessable_entity, {{"errors", {{"messages", {"can't be blank"}}}}}));
      return;
    }
    json problems = json::array();
    bool invalid = false;
    for (const auto& message : body["messages"]) {
      json problem = json::object();
      if (!message.is_object()) {
        problem["message"] = {"is invalid"};
      } else {
        for (const char* field : {"topic", "event"}) {
          if (!message.contains(field) || !message[field].is_string() || message[field].get<std::string>().empty()) {
            problem[field] = {"can't be blank"};
          }
        }
        if (!message.contains("payload") || !message["payload"].is_object())
          problem["payload"] = {"can't be blank"};
        else if (message["payload"].dump().size() > settings().maxPayloadBytes) {
          problem["payload"] = {"Payload size exceeds tenant limit"};
        }
        if (message.contains("private") && !message["private"].is_boolean()) problem["private"] = {"is invalid"};
      }
      invalid = invalid || !problem.empty();
      problems.push_back(problem);
    }
    if (invalid) {
      respond(jsonResponse(http::status::unprocessable_entity, {{"errors", {{"messages", problems}}}}));
      return;
    }
    RealtimeIdentity identity;
    identity.role = caller.caller.role;
    identity.claims = caller.caller.claims;
    std::map<std::string, bool> writable;
    for (const auto& message : body["messages"]) {
      const std::string topic = message["topic"].get<std::string>();
      const bool isPrivate = message.value("private", false);
      if (isPrivate) {
        auto found = writable.find(topic);
        if (found == writable.end()) {
          found = writable.emplace(topic, _authorization.canWrite(connection, identity, topic)).first;
        }
        // A refused private message is dropped, and the answer is still 202.
        if (!found->second) continue;
      }
      json payload = {{"type", "broadcast"}, {"event", message["event"]}, {"payload", message["payload"]}};
      if (message.contains("id") && message["id"].is_string()) payload["meta"] = {{"id", message["id"]}};
      publish(topic, isPrivate, payload.dump(-1, ' ', false, json::error_handler_t::replace), nullptr);
    }
    respond(emptyResponse(http::status::accepted));
  }
}

}  // namespace quelma::server
