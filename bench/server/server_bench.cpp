// quelma-server benchmarks. Each starts a fresh database (from $QUELMA_PG_URL) and one server,
// then prints its figures:
//
//   heartbeat  "heartbeat" RPC throughput and latency with 64 concurrent signed-in clients
//   fanout     row-change fan-out: N websocket subscribers (default 2000), each on its own
//              target_device_id filter; time from the RPC that inserts a request to the event at
//              its subscriber (p50/p99); server memory per idle socket
//
//   quelma_server_bench [heartbeat|fanout|all] [--seconds S] [--clients N] [--subscribers N] [--samples N]
//                       [--threads N] [--pool N]      (the server's threads and database connections)
//                       [--rate N]    heartbeat calls per second over all clients (default: flat out)
#include "server/tests/support/api.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bench/common/process_cpu.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace quelma::server::testing;

namespace {

struct Options {
  std::string scenario = "all";
  int seconds = 10;
  int clients = 64;
  int subscribers = 2000;
  int samples = 300;
  int threads = 2;
  int pool = 8;
  int rate = 0;  // heartbeat calls per second over all clients; 0: as fast as they can
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// CPU seconds used by the test cluster's server processes (its postmaster and the backends under
// it), found through the data folder named by host= in $QUELMA_PG_URL.
double clusterCpuSeconds() {
  const std::string url = std::getenv("QUELMA_PG_URL") ? std::getenv("QUELMA_PG_URL") : "";
  const auto at = url.find("host=");
  if (at == std::string::npos) return 0;
  std::string host = url.substr(at + 5);
  host = host.substr(0, host.find(' '));
  std::ifstream pidFile(host + "/postmaster.pid");
  long postmaster = 0;
  if (!(pidFile >> postmaster)) return 0;
  return quelma::bench::treeCpuSeconds(postmaster);
}

// One keep-alive HTTP/1.1 connection.
class KeepAlive {
public:
  explicit KeepAlive(std::uint16_t port) : _stream(_context) {
    _stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    _stream.socket().set_option(tcp::no_delay(true));
  }

  std::pair<unsigned, std::string> post(const std::string& target, const std::string& body,
                                        const std::map<std::string, std::string>& headers) {
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    request.keep_alive(true);
    request.prepare_payload();
    http::write(_stream, request);
    http::response<http::string_body> response;
    http::read(_stream, _buffer, response);
    return {response.result_int(), response.body()};
  }

private:
  net::io_context _context;
  beast::tcp_stream _stream;
  beast::flat_buffer _buffer;
};

std::vector<Device> makeDevices(const Api& api, int count, int threads) {
  std::vector<Device> devices(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++)
        devices[static_cast<std::size_t>(i)] = api.newDevice("bench " + std::to_string(i));
    });
  }
  for (auto& worker : workers) worker.join();
  return devices;
}

void heartbeatBench(const Options& options) {
  TestDatabase database;
  TestServer server(database, {{"database", {{"poolSize", options.pool}}}, {"threads", options.threads}});
  Api api(server);
  std::printf("heartbeat: server threads %d, database connections %d\n", options.threads, options.pool);
  std::printf("heartbeat: preparing %d signed-in devices\n", options.clients);
  const auto devices = makeDevices(api, options.clients, 8);

  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(options.clients));
  std::atomic<long> failures{0};
  std::atomic<bool> measuring{false}, stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < options.clients; ++c) {
    clients.emplace_back([&, c] {
      KeepAlive connection(server.port());
      const auto headers = api.userHeaders(devices[static_cast<std::size_t>(c)].accessToken);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      // With a rate, each client keeps its share of it on a fixed schedule (an open loop).
      const auto interval =
          options.rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.clients / static_cast<double>(options.rate)))
                           : Clock::duration::zero();
      auto due = Clock::now() + interval * c / options.clients;
      while (!stop) {
        if (options.rate > 0) {
          std::this_thread::sleep_until(due);
          due += interval;
        }
        const auto started = Clock::now();
        const auto [status, body] = connection.post("/rest/v1/rpc/heartbeat", "{}", headers);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!measuring) continue;
        if (status != 200) ++failures;
        mine.push_back(ms);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up: connections, caches, pool
  const long rssBefore = residentKiB(server.pid());
  const double serverCpuBefore = quelma::bench::cpuSeconds(server.pid());
  const double clusterCpuBefore = clusterCpuSeconds();
  const double benchCpuBefore = quelma::bench::cpuSeconds(getpid());
  measuring = true;
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  measuring = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double serverCpu = quelma::bench::cpuSeconds(server.pid()) - serverCpuBefore;
  const double clusterCpu = clusterCpuSeconds() - clusterCpuBefore;
  const double benchCpu = quelma::bench::cpuSeconds(getpid()) - benchCpuBefore;
  stop = true;
  for (auto& client : clients) client.join();

  std::vector<double> all;
  for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
  if (options.rate > 0) std::printf("heartbeat: offered load %d calls/s\n", options.rate);
  std::printf(
      "heartbeat: %d clients, %.1f s: %zu calls, %.0f calls/s, latency p50 %.2f ms, p99 %.2f ms, max %.2f ms, "
      "failures %ld, server RSS %ld KiB\n",
      options.clients, elapsed, all.size(), static_cast<double>(all.size()) / elapsed, percentile(all, 0.5),
      percentile(all, 0.99), percentile(all, 1.0), failures.load(), rssBefore);
  // The machine is shared: CPU per call says what the server and the database cost, whatever
  // else was running.
  const double calls = static_cast<double>(std::max<std::size_t>(all.size(), 1));
  const double perCall = (serverCpu + clusterCpu) / calls * 1000;
  std::printf(
      "heartbeat: CPU per call: server %.3f ms, database %.3f ms, bench clients %.3f ms; "
      "server + database on 2 free cores would sustain about %.0f calls/s\n",
      serverCpu / calls * 1000, clusterCpu / calls * 1000, benchCpu / calls * 1000,
      perCall > 0 ? 2000.0 / perCall : 0.0);
}

// One websocket subscriber, driven by callbacks on a shared io_context.
class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
  using OnEvent = std::function<void(const std::string& requestId)>;

  Subscriber(net::io_context& context, std::uint16_t port, std::string target, std::string joinText,
             std::atomic<int>& subscribed, OnEvent onEvent)
      : _ws(context), _timer(context), _port(port), _target(std::move(target)), _join(std::move(joinText)),
        _subscribed(subscribed), _onEvent(std::move(onEvent)) {}

  void start() {
    auto self = shared_from_this();
    _ws.next_layer().async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), _port), [self](beast::error_code error) {
          if (error) return self->fail("connect", error);
          self->_ws.async_handshake("127.0.0.1", self->_target, [self](beast::error_code error) {
            if (error) return self->fail("handshake", error);
            self->_ws.text(true);
            self->write(self->_join);
            self->read();
            self->heartbeat();
          });
        });
  }

private:
  void fail(const char* what, beast::error_code error) {
    std::fprintf(stderr, "subscriber %s failed: %s\n", what, error.message().c_str());
  }

  void write(std::string text) {
    _out.push_back(std::move(text));
    if (_out.size() == 1) writeNext();
  }

  void writeNext() {
    auto self = shared_from_this();
    _ws.async_write(net::buffer(_out.front()), [self](beast::error_code error, std::size_t) {
      if (error) return;
      self->_out.pop_front();
      if (!self->_out.empty()) self->writeNext();
    });
  }

  void heartbeat() {
    _timer.expires_after(std::chrono::seconds(20));
    _timer.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->write(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})");
      self->heartbeat();
    });
  }

  void read() {
    auto self = shared_from_this();
    _ws.async_read(_buffer, [self](beast::error_code error, std::size_t) {
      if (error) return;
      const std::string text = beast::buffers_to_string(self->_buffer.data());
      self->_buffer.consume(self->_buffer.size());
      if (text.find("\"postgres_changes\"") != std::string::npos && text.find("\"ids\"") != std::string::npos) {
        const json message = json::parse(text, nullptr, false);
        if (message.is_object()) self->_onEvent(message["payload"]["data"]["record"].value("id", ""));
      } else if (text.find("Subscribed to PostgreSQL") != std::string::npos) {
        ++self->_subscribed;
      } else if (text.find("\"status\":\"error\"") != std::string::npos) {
        std::fprintf(stderr, "subscriber error: %s\n", text.c_str());
      }
      self->read();
    });
  }

  websocket::stream<tcp::socket> _ws;
  net::steady_timer _timer;
  std::uint16_t _port;
  std::string _target;
  std::string _join;
  std::atomic<int>& _subscribed;
  OnEvent _onEvent;
  beast::flat_buffer _buffer;
  std::deque<std::string> _out;
};

void fanoutBench(const Options& options) {
  TestDatabase database;
  // Every subscriber connects from 127.0.0.1: the per-address cap is raised above their number.
  TestServer server(
      database,
      {{"database", {{"poolSize", options.pool}}},
       {"threads", options.threads},
       {"limits",
        {{"maxConnections", options.subscribers + 1024}, {"maxConnectionsPerAddress", options.subscribers + 512}}}});
  Api api(server);
  std::printf("fanout: preparing %d subscriber devices\n", options.subscribers);
  const auto devices = makeDevices(api, options.subscribers, 8);
  const int requesterCount = std::max(1, (options.samples + 9) / 10);  // 10 requests per minute each
  std::vector<Device> requesters;
  for (int i = 0; i < requesterCount; ++i) requesters.push_back(api.linkedDevice("requester"));

  std::mutex mutex;
  std::map<std::string, Clock::time_point> arrivals;
  std::atomic<int> subscribed{0};
  net::io_context context;
  const long rssBefore = residentKiB(server.pid());
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  for (int i = 0; i < options.subscribers; ++i) {
    const Device& device = devices[static_cast<std::size_t>(i)];
    const json join = {{"topic", "realtime:db-incoming:" + device.deviceId},
                       {"event", "phx_join"},
                       {"ref", "1"},
                       {"join_ref", "1"},
                       {"payload",
                        {{"config",
                          {{"broadcast", {{"ack", false}, {"self", false}}},
                           {"presence", {{"enabled", false}, {"key", ""}}},
                           {"postgres_changes",
                            {{{"event", "INSERT"},
                              {"schema", "public"},
                              {"table", "connection_requests"},
                              {"filter", "target_device_id=eq." + device.deviceId}}}},
                           {"private", true}}},
                         {"access_token", device.accessToken}}}};
    auto subscriber = std::make_shared<Subscriber>(context, server.port(), api.websocketTarget(), join.dump(),
                                                   subscribed, [&](const std::string& requestId) {
                                                     std::lock_guard lock(mutex);
                                                     arrivals.emplace(requestId, Clock::now());
                                                   });
    subscriber->start();
    subscribers.push_back(subscriber);
  }
  std::thread io([&] { context.run(); });
  const auto joinStarted = Clock::now();
  while (subscribed < options.subscribers && Clock::now() - joinStarted < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double joinSeconds = std::chrono::duration<double>(Clock::now() - joinStarted).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long rssAfter = residentKiB(server.pid());
  std::printf(
      "fanout: %d of %d subscribed in %.1f s; server RSS %ld KiB before, %ld KiB after: %.1f KiB per idle socket\n",
      subscribed.load(), options.subscribers, joinSeconds, rssBefore, rssAfter,
      static_cast<double>(rssAfter - rssBefore) / options.subscribers);

  KeepAlive connection(server.port());
  std::mt19937 random(42);
  std::vector<double> latencies;
  int missing = 0;
  for (int sample = 0; sample < options.samples; ++sample) {
    const Device& target = devices[random() % devices.size()];
    const Device& requester = requesters[static_cast<std::size_t>(sample % requesterCount)];
    connection.post("/rest/v1/rpc/heartbeat", "{}", api.userHeaders(target.accessToken));  // the target is online
    const auto sent = Clock::now();
    const auto [status, body] =
        connection.post("/rest/v1/rpc/request_connection", json{{"p_computer_id", target.computerId}}.dump(),
                        api.userHeaders(requester.accessToken));
    const json row = json::parse(body, nullptr, false);
    if (status != 200 || !row.is_object()) {
      std::fprintf(stderr, "request_connection: %u %s\n", status, body.c_str());
      continue;
    }
    const std::string id = row["id"];
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::optional<Clock::time_point> arrived;
    while (!arrived && Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (auto found = arrivals.find(id); found != arrivals.end()) arrived = found->second;
      }
      if (!arrived) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!arrived) {
      ++missing;
      continue;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(*arrived - sent).count());
  }
  std::printf("fanout: %zu events at %d subscribers: RPC-to-event p50 %.2f ms, p99 %.2f ms, max %.2f ms, missing %d\n",
              latencies.size(), options.subscribers, percentile(latencies, 0.5), percentile(latencies, 0.99),
              percentile(latencies, 1.0), missing);
  context.stop();
  io.join();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (argument == "--seconds")
      options.seconds = number();
    else if (argument == "--clients")
      options.clients = number();
    else if (argument == "--subscribers")
      options.subscribers = number();
    else if (argument == "--samples")
      options.samples = number();
    else if (argument == "--threads")
      options.threads = number();
    else if (argument == "--pool")
      options.pool = number();
    else if (argument == "--rate")
      options.rate = number();
    else if (argument == "heartbeat" || argument == "fanout" || argument == "all")
      options.scenario = argument;
    else {
      std::cerr << "usage: quelma_server_bench [heartbeat|fanout|all] [--seconds S] [--clients N] [--subscribers N] "
                   "[--samples N] [--threads N] [--pool N] [--rate N]\n";
      return 2;
    }
  }
  try {
    if (options.scenario == "heartbeat" || options.scenario == "all") heartbeatBench(options);
    if (options.scenario == "fanout" || options.scenario == "all") fanoutBench(options);
  } catch (const std::exception& error) {
    std::cerr << "quelma_server_bench: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
