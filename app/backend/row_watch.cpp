#include "app/backend/row_watch.h"

#include "app/backend/channel_recovery.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

class RowWatch : public std::enable_shared_from_this<RowWatch> {
public:
  RowWatch(std::string name, std::shared_ptr<supabase::SupabaseClient> client, std::vector<supabase::RowEvent> events,
           RowFilter filter, RowResync resync, std::string table)
      : _name(std::move(name)), _client(std::move(client)), _events(std::move(events)), _filter(std::move(filter)),
        _resync(std::move(resync)), _table(std::move(table)),
        _recovery(_client->clock(), [this] { spawn(reconnect()); }) {}

  StreamController<nlohmann::json>& rows() { return _rows; }
  void setRows(StreamController<nlohmann::json> rows) { _rows = std::move(rows); }

  void subscribe() {
    if (_disposed) return;
    auto channel = _client->channel(_name, supabase::ChannelConfig{});
    _current = channel;
    const supabase::RealtimeChannel* identity = channel.get();
    std::weak_ptr<RowWatch> weak = weak_from_this();
    for (const auto event : _events) {
      channel->onPostgresChanges(event, "public", _table, _filter.wire(), [weak, identity](const nlohmann::json& data) {
        auto self = weak.lock();
        if (!self || self->_current.get() != identity) return;
        const auto record = data.find("record");
        self->addRow(record == data.end() ? nlohmann::json() : *record);
      });
    }
    channel->onSystem([weak, identity](const nlohmann::json& payload) {
      auto self = weak.lock();
      if (!self || self->_current.get() != identity) return;
      self->onSystem(payload);
    });
    channel->subscribe([weak, identity](supabase::ChannelStatus status, const std::optional<std::string>& error) {
      auto self = weak.lock();
      if (!self || self->_current.get() != identity) return;
      self->onStatus(status, error);
    });
  }

  void dispose() {
    if (_disposed) return;
    _disposed = true;
    _recovery.dispose();
    if (auto old = std::exchange(_current, nullptr)) spawn(_client->removeChannel(std::move(old)));
  }

private:
  void onSystem(const nlohmann::json& payload) {
    // Members of another type than text read as absent (a frame from the backend is not trusted).
    const auto text = [&payload](const char* key) -> std::string {
      const auto found = payload.is_object() ? payload.find(key) : payload.end();
      return found != payload.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (text("status") != "ok") return;
    // "system" is the replication-ready message; "postgres_changes" says the row subscription is
    // live, and a row that changed between the join and that moment is only caught by a re-read.
    const std::string extension = text("extension");
    if (extension != "system" && extension != "postgres_changes") return;
    appLog(_name + ": replication ready");
    spawn(resync());
  }

  void onStatus(supabase::ChannelStatus status, const std::optional<std::string>& error) {
    using supabase::ChannelStatus;
    switch (status) {
      case ChannelStatus::subscribed:
        appLog(_name + ": subscribed");
        _recovery.reset();
        spawn(resync());
        break;
      case ChannelStatus::closed:
        appLog(_name + ": closed");
        if (!_disposed) _recovery.scheduleReconnect();
        break;
      case ChannelStatus::channelError:
        appLog(_name + ": " + std::string(supabase::channelStatusName(status)) + (error ? " " + *error : ""));
        if (!_disposed) _recovery.scheduleReconnect();
        break;
      case ChannelStatus::timedOut:
        appLog(_name + ": " + std::string(supabase::channelStatusName(status)) + (error ? " " + *error : ""));
        break;
    }
  }

  void addRow(const nlohmann::json& row) {
    if (_rows.isClosed() || _disposed || !row.is_object() || row.empty()) return;
    _rows.add(row);
  }

  QCoro::Task<void> resync() {
    auto self = shared_from_this();
    try {
      const std::vector<nlohmann::json> current = co_await _resync();
      if (_disposed || _rows.isClosed()) co_return;
      for (const auto& row : current) addRow(row);
    } catch (...) {
      appLog(_name + ": re-read failed: " + describe(std::current_exception()));
    }
  }

  QCoro::Task<void> reconnect() {
    auto self = shared_from_this();
    if (_disposed) co_return;
    appLog(_name + ": recreating the channel");
    if (auto old = std::exchange(_current, nullptr)) co_await _client->removeChannel(std::move(old));
    subscribe();
  }

  std::string _name;
  std::shared_ptr<supabase::SupabaseClient> _client;
  std::vector<supabase::RowEvent> _events;
  RowFilter _filter;
  RowResync _resync;
  std::string _table;
  StreamController<nlohmann::json> _rows;
  ChannelRecovery _recovery;
  std::shared_ptr<supabase::RealtimeChannel> _current;
  bool _disposed = false;
};

}  // namespace

SingleStream<nlohmann::json> watchRows(std::string name, std::shared_ptr<supabase::SupabaseClient> client,
                                       std::vector<supabase::RowEvent> events, RowFilter filter, RowResync resync,
                                       std::string table) {
  auto watch = std::make_shared<RowWatch>(std::move(name), std::move(client), std::move(events), std::move(filter),
                                          std::move(resync), std::move(table));
  // The stream owns the watch: listening starts it, cancelling ends it. (The watch refers to the
  // stream only through a handle that the end of the stream releases.)
  StreamController<nlohmann::json> rows([watch] { watch->subscribe(); }, [watch] { watch->dispose(); });
  watch->setRows(rows);
  return rows.stream();
}

}  // namespace quelma
