#pragma once
// The channels every socket of one server joined, and who each channel acts as.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quelma::server {

class RealtimeSocket;

// Who a channel acts as: the role and claims its row-security checks run with.
struct RealtimeIdentity {
  std::string role = "anon";
  nlohmann::json claims = nlohmann::json{{"role", "anon"}};
  std::int64_t expiresAt = 0;  // 0: a key, which does not expire
};

// One joined channel instance. The hub holds it for fan-out; the socket holds it as its current
// channel for the topic, and drops deliveries for instances that are no longer current.
struct ChannelHandle {
  std::weak_ptr<RealtimeSocket> socket;
  std::string name;  // the topic without "realtime:"
  bool isPrivate = false;
  bool self = false;  // receives its own broadcasts
  std::string joinRef;

  RealtimeIdentity identity() const;
  void setIdentity(RealtimeIdentity identity);

private:
  mutable std::mutex _mutex;
  RealtimeIdentity _identity;
};

struct ChangeSubscription {
  std::shared_ptr<ChannelHandle> channel;
  std::int64_t id = 0;
  std::string event;  // INSERT, UPDATE, DELETE or *
  std::string table;  // "schema.table"
  std::optional<std::string> column;
  std::string value;  // the filter value as canonical JSON text
};

// A row change as it came from the database.
struct RowChange {
  std::string schema;
  std::string table;
  std::string type;  // INSERT or UPDATE
  std::string commitTimestamp;
  nlohmann::json key;
  nlohmann::json oldKey;
  nlohmann::json record;  // null when the notification was too small to carry it
};

struct ChangeMatch {
  std::shared_ptr<ChannelHandle> channel;
  std::vector<std::int64_t> ids;
};

// Every joined channel of this process: broadcast members by topic and privacy, and row-change
// subscriptions indexed by table and filter value, so a change finds its few subscribers without
// looking at the others. Thread-safe.
class RealtimeHub {
public:
  void join(const std::shared_ptr<ChannelHandle>& channel);
  // Also removes the channel's row-change subscriptions.
  void leave(const std::shared_ptr<ChannelHandle>& channel);
  std::vector<std::shared_ptr<ChannelHandle>> members(const std::string& name, bool isPrivate) const;

  void subscribe(std::vector<ChangeSubscription> subscriptions);
  std::vector<ChangeMatch> match(const RowChange& change) const;

  std::size_t channelCount() const;

private:
  struct TableIndex {
    std::unordered_map<std::string, std::vector<ChangeSubscription>> filtered;  // column \0 value
    std::vector<ChangeSubscription> unfiltered;
    std::map<std::string, int> columns;  // filter columns in use, with their counts
  };

  static std::string memberKey(const std::string& name, bool isPrivate);

  mutable std::shared_mutex _mutex;
  std::unordered_map<std::string, std::vector<std::shared_ptr<ChannelHandle>>> _members;
  std::unordered_map<std::string, TableIndex> _tables;
  std::unordered_map<const ChannelHandle*, std::vector<ChangeSubscription>> _byChannel;
};

}  // namespace quelma::server
