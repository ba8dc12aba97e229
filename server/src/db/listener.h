#pragma once
// A connection of its own that LISTENs for notifications and reconnects by itself.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quelma::server {

// A dedicated connection that LISTENs on some channels and hands every notification to a
// callback on its own thread. It reconnects by itself when the connection drops (notifications
// sent meanwhile are lost, as with any LISTEN).
class NotificationListener {
public:
  using Callback = std::function<void(const std::string& channel, const std::string& payload)>;

  NotificationListener(std::string conninfo, std::vector<std::string> channels, Callback callback);
  ~NotificationListener();

  // Connects and listens; throws PgError when the first connection fails.
  void start();
  void stop();

private:
  void run();

  std::string _conninfo;
  std::vector<std::string> _channels;
  Callback _callback;
  std::atomic<bool> _stopping{false};
  int _wake[2] = {-1, -1};
  std::thread _thread;
  void* _connection = nullptr;
};

}  // namespace quelma::server
