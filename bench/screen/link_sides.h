#pragma once

// The two ends of a delayed link (run_screen_bench.sh with DELAY or JITTER): the host's programs
// run in one network namespace, the viewer's in another, and the only path between them is the
// delaying switch. The benchmark itself (X servers, backend, marker, probe) stays in its own
// namespace; each side reaches the backend through a PortBridge on its own loopback.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelma::bench {

enum class Side { host, viewer };

struct LinkSides {
  QString hostNet;  // /proc/PID/ns/net, or empty when every program shares the benchmark's namespace
  QString viewerNet;
  QString hostAddress;  // where the viewer side reaches the host side

  static LinkSides fromEnvironment() {
    LinkSides sides{qEnvironmentVariable("QUELMA_BENCH_HOST_NET"), qEnvironmentVariable("QUELMA_BENCH_VIEWER_NET"),
                    qEnvironmentVariable("QUELMA_BENCH_HOST_ADDRESS", "127.0.0.1")};
    return sides;
  }
  bool split() const { return !hostNet.isEmpty() && !viewerNet.isEmpty(); }

  // `program` with `arguments`, run on `side`: through nsenter, which switches the namespace and
  // executes the program in its own place (so the process id is the program's).
  void wrap(Side side, QString& program, QStringList& arguments) const {
    const QStringList prefix = launcher(side);
    if (prefix.isEmpty()) return;
    arguments = prefix.mid(1) + QStringList{program} + arguments;
    program = prefix.front();
  }
  // The command that runs a program on `side` (empty when there is no split).
  QStringList launcher(Side side) const {
    if (!split()) return {};
    return {"nsenter", "--net=" + (side == Side::host ? hostNet : viewerNet), "--"};
  }
};

// Makes 127.0.0.1:port of the benchmark's namespace reachable as 127.0.0.1:port inside another
// namespace: the listening socket is made there (a socket stays in the namespace it was made in),
// and every connection is pumped to the real port by a thread of its own.
class PortBridge {
public:
  PortBridge(const QString& netPath, std::uint16_t port) : _port(port) {
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(netPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (own < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
      if (own >= 0) close(own);
      if (target >= 0) close(target);
      throw std::runtime_error("cannot enter " + netPath.toStdString());
    }
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = loopback(port);
    const bool listening = _listener >= 0 &&
                           bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           listen(_listener, 64) == 0;
    const bool back = setns(own, CLONE_NEWNET) == 0;
    close(own);
    close(target);
    if (!back) std::abort();  // this thread would go on in the wrong namespace
    if (!listening) throw std::runtime_error("cannot listen in " + netPath.toStdString());
    _accepting = std::thread([this] { acceptLoop(); });
  }
  ~PortBridge() {
    _stopping = true;
    shutdown(_listener, SHUT_RDWR);
    _accepting.join();
    close(_listener);
    std::lock_guard lock(_mutex);
    for (auto& pump : _pumps) {
      shutdown(pump.inside, SHUT_RDWR);
      shutdown(pump.outside, SHUT_RDWR);
    }
    for (auto& pump : _pumps) {
      pump.thread.join();
      close(pump.inside);
      close(pump.outside);
    }
  }
  PortBridge(const PortBridge&) = delete;
  PortBridge& operator=(const PortBridge&) = delete;

private:
  struct Pump {
    int inside = -1;
    int outside = -1;
    std::thread thread;
  };

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void acceptLoop() {
    while (!_stopping) {
      const int inside = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (inside < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const int outside = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = loopback(_port);
      if (outside < 0 || connect(outside, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(inside);
        if (outside >= 0) close(outside);
        continue;
      }
      std::lock_guard lock(_mutex);
      if (_stopping) {
        close(inside);
        close(outside);
        return;
      }
      auto& pump = _pumps.emplace_back();
      pump.inside = inside;
      pump.outside = outside;
      pump.thread = std::thread([inside, outside] { run(inside, outside); });
    }
  }

  // Copies both ways until either side closes; then closes the other direction too.
  static void run(int a, int b) {
    char buffer[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          done = true;
          break;
        }
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t wrote = send(fds[1 - i].fd, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
          if (wrote <= 0) {
            done = true;
            break;
          }
          sent += wrote;
        }
      }
      if (done) break;
    }
    shutdown(a, SHUT_RDWR);
    shutdown(b, SHUT_RDWR);
  }

  std::uint16_t _port;
  int _listener = -1;
  std::atomic<bool> _stopping{false};
  std::thread _accepting;
  std::mutex _mutex;
  std::list<Pump> _pumps;
};

}  // namespace quelma::bench
