#pragma once
// The timer that expires stale rows and codes.

#include "server/src/config/config.h"
#include "server/src/db/pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>

namespace quelma::server {

// Runs the database's expiry procedure (expired requests and invites, sessions nobody is left
// in) every few seconds, plus the auth service's own clean-up of stale rate-limit buckets and
// codes. Several servers on one database each run it; the procedure is safe to run at once.
class ExpiryJob {
public:
  ExpiryJob(boost::asio::io_context& context, DbPool& pool, const JobSettings& settings);

  void start();
  void stop();

private:
  void schedule();
  void runOnce();

  DbPool& _pool;
  const JobSettings& _settings;
  boost::asio::steady_timer _timer;
  std::shared_ptr<std::atomic<bool>> _running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> _reportedMissing = std::make_shared<std::atomic<bool>>(false);
  bool _stopped = false;
};

}  // namespace quelma::server
