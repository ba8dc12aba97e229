#pragma once
// The worker threads that own the database connections and run queued work on them.

#include "server/src/db/pg.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelma::server {

// A fixed set of database connections, each owned by one worker thread. Work is queued and run
// on whichever worker is free; work never touches sockets, so a slow client never holds a
// connection.
class DbPool {
public:
  using Work = std::function<void(PgConnection&)>;

  DbPool(std::string conninfo, int size);
  ~DbPool();
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  void start();
  // Finishes queued work, then stops the workers.
  void stop();

  void post(Work work);
  // Queues `work` unless `limit` items already wait; false when it was refused.
  bool tryPost(Work work, std::size_t limit);

  // Runs `work` on a fresh connection of the calling thread (start-up checks).
  void checkReachable();

  const std::string& conninfo() const { return _conninfo; }
  std::size_t queued() const;

private:
  void run(int index);

  std::string _conninfo;
  int _size;
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Work> _queue;
  bool _stopping = false;
  std::vector<std::thread> _workers;
};

}  // namespace quelma::server
