#include "server/src/db/pool.h"

#include "server/src/base/log.h"

namespace quelma::server {

DbPool::DbPool(std::string conninfo, int size) : _conninfo(std::move(conninfo)), _size(size) {}

DbPool::~DbPool() { stop(); }

void DbPool::start() {
  std::lock_guard lock(_mutex);
  if (!_workers.empty()) return;
  _stopping = false;
  for (int i = 0; i < _size; ++i) _workers.emplace_back([this, i] { run(i); });
}

void DbPool::stop() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  for (auto& worker : _workers) {
    if (worker.joinable()) worker.join();
  }
  _workers.clear();
}

void DbPool::post(Work work) {
  {
    std::lock_guard lock(_mutex);
    _queue.push_back(std::move(work));
  }
  _wake.notify_one();
}

bool DbPool::tryPost(Work work, std::size_t limit) {
  {
    std::lock_guard lock(_mutex);
    if (_queue.size() >= limit) return false;
    _queue.push_back(std::move(work));
  }
  _wake.notify_one();
  return true;
}

std::size_t DbPool::queued() const {
  std::lock_guard lock(_mutex);
  return _queue.size();
}

void DbPool::checkReachable() {
  PgConnection connection(_conninfo);
  connection.ensureConnected();
  connection.exec("select 1");
}

void DbPool::run(int) {
  PgConnection connection(_conninfo);
  while (true) {
    Work work;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
      if (_queue.empty()) return;
      work = std::move(_queue.front());
      _queue.pop_front();
    }
    try {
      work(connection);
    } catch (const std::exception& error) {
      // Work reports its own failures; this only keeps a stray exception from ending the worker.
      logError(std::string("database work failed: ") + error.what());
    } catch (...) {
      logError("database work failed with an unknown exception");
    }
  }
}

}  // namespace quelma::server
