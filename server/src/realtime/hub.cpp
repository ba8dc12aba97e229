#include "server/src/realtime/hub.h"

#include <algorithm>

namespace quelma::server {

RealtimeIdentity ChannelHandle::identity() const {
  std::lock_guard lock(_mutex);
  return _identity;
}

void ChannelHandle::setIdentity(RealtimeIdentity identity) {
  std::lock_guard lock(_mutex);
  _identity = std::move(identity);
}

std::string RealtimeHub::memberKey(const std::string& name, bool isPrivate) { return (isPrivate ? "1:" : "0:") + name; }

void RealtimeHub::join(const std::shared_ptr<ChannelHandle>& channel) {
  std::unique_lock lock(_mutex);
  _members[memberKey(channel->name, channel->isPrivate)].push_back(channel);
}

void RealtimeHub::leave(const std::shared_ptr<ChannelHandle>& channel) {
  std::unique_lock lock(_mutex);
  const std::string key = memberKey(channel->name, channel->isPrivate);
  if (auto found = _members.find(key); found != _members.end()) {
    auto& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), channel), list.end());
    if (list.empty()) _members.erase(found);
  }
  const auto subscriptions = _byChannel.find(channel.get());
  if (subscriptions == _byChannel.end()) return;
  for (const auto& subscription : subscriptions->second) {
    auto table = _tables.find(subscription.table);
    if (table == _tables.end()) continue;
    auto sameChannel = [&](const ChangeSubscription& other) { return other.channel == channel; };
    if (subscription.column) {
      const std::string indexKey = *subscription.column + '\0' + subscription.value;
      if (auto list = table->second.filtered.find(indexKey); list != table->second.filtered.end()) {
        auto& items = list->second;
        items.erase(std::remove_if(items.begin(), items.end(), sameChannel), items.end());
        if (items.empty()) table->second.filtered.erase(list);
      }
      if (--table->second.columns[*subscription.column] <= 0) table->second.columns.erase(*subscription.column);
    } else {
      auto& items = table->second.unfiltered;
      items.erase(std::remove_if(items.begin(), items.end(), sameChannel), items.end());
    }
    if (table->second.filtered.empty() && table->second.unfiltered.empty()) _tables.erase(table);
  }
  _byChannel.erase(subscriptions);
}

std::vector<std::shared_ptr<ChannelHandle>> RealtimeHub::members(const std::string& name, bool isPrivate) const {
  std::shared_lock lock(_mutex);
  const auto found = _members.find(memberKey(name, isPrivate));
  if (found == _members.end()) return {};
  return found->second;
}

void RealtimeHub::subscribe(std::vector<ChangeSubscription> subscriptions) {
  std::unique_lock lock(_mutex);
  for (auto& subscription : subscriptions) {
    TableIndex& table = _tables[subscription.table];
    if (subscription.column) {
      table.filtered[*subscription.column + '\0' + subscription.value].push_back(subscription);
      ++table.columns[*subscription.column];
    } else {
      table.unfiltered.push_back(subscription);
    }
    _byChannel[subscription.channel.get()].push_back(std::move(subscription));
  }
}

std::vector<ChangeMatch> RealtimeHub::match(const RowChange& change) const {
  std::vector<ChangeMatch> matches;
  auto add = [&](const ChangeSubscription& subscription) {
    if (subscription.event != "*" && subscription.event != change.type) return;
    for (auto& match : matches) {
      if (match.channel == subscription.channel) {
        if (std::find(match.ids.begin(), match.ids.end(), subscription.id) == match.ids.end()) {
          match.ids.push_back(subscription.id);
        }
        return;
      }
    }
    matches.push_back({subscription.channel, {subscription.id}});
  };
  std::shared_lock lock(_mutex);
  const auto table = _tables.find(change.schema + "." + change.table);
  if (table == _tables.end()) return matches;
  for (const auto& subscription : table->second.unfiltered) add(subscription);
  if (!change.record.is_object()) return matches;
  for (const auto& [column, count] : table->second.columns) {
    const auto value = change.record.find(column);
    // A null column never matches a filter.
    if (value == change.record.end() || value->is_null()) continue;
    const auto list = table->second.filtered.find(column + '\0' + value->dump());
    if (list == table->second.filtered.end()) continue;
    for (const auto& subscription : list->second) add(subscription);
  }
  return matches;
}

std::size_t RealtimeHub::channelCount() const {
  std::shared_lock lock(_mutex);
  std::size_t count = 0;
  for (const auto& [key, list] : _members) count += list.size();
  return count;
}

}  // namespace quelma::server
