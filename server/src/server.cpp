#include "server/src/server.h"

#include "server/src/auth/auth_service.h"
#include "server/src/auth/mailer.h"
#include "server/src/base/log.h"
#include "server/src/db/pool.h"
#include "server/src/functions/turn_credentials.h"
#include "server/src/http/server.h"
#include "server/src/http/services.h"
#include "server/src/jobs/expiry_job.h"
#include "server/src/realtime/realtime_service.h"
#include "server/src/rest/rest_service.h"
#include "server/src/routes.h"
#include "server/src/web/web_host.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace quelma::server {

int runServer(const ServerConfig& config) {
  namespace net = boost::asio;
  std::error_code fsError;
  // The outbox holds live codes: only the server's own user may look into it.
  if (std::filesystem::create_directories(config.mailOutboxDir, fsError)) {
    std::filesystem::permissions(config.mailOutboxDir, std::filesystem::perms::owner_all, fsError);
  }
  if (fsError) {
    logError("cannot create the mail outbox " + config.mailOutboxDir + ": " + fsError.message());
    return 1;
  }

  DbPool pool(config.databaseUrl, config.databasePoolSize);
  RoleSettings roles;
  try {
    PgConnection probe(config.databaseUrl);
    probe.ensureConnected();
    roles.load(probe);
  } catch (const PgError& error) {
    logError(error.message());
    return 1;
  }
  Catalog catalog;

  net::io_context context(config.threads);
  Services services{config, GatewayKeys{config.publishableKey, config.secretKey, config.jwtSecret},
                    pool,   catalog,
                    roles,  config.publicUrl};
  RestService rest(services);
  Mailer mailer(config.mailOutboxDir, config.smtp);
  AuthService auth(services, mailer);
  FunctionsService functions(services);
  RealtimeService realtime(services, context);
  try {
    realtime.start();
  } catch (const PgError& error) {
    logError(error.message());
    return 1;
  }
  ExpiryJob expiry(context, pool, config.jobs);

  const std::filesystem::path webRoot =
      config.webRoot.empty() ? defaultWebRoot() : std::filesystem::path(config.webRoot);
  WebHost web(webRoot, config.publishableKey);
  Router router(Router::Routes{&web, &auth, &rest, &realtime, &functions, config.testEndpoints ? &mailer : nullptr},
                services);
  HttpServer http(context, router,
                  HttpLimits{config.maxBodyBytes, 16 * 1024, 30, config.limits.maxConnections,
                             config.limits.maxConnectionsPerAddress, config.limits.firstByteSeconds});
  std::uint16_t port = 0;
  try {
    port = http.listen(config.listenAddress, config.port);
  } catch (const std::exception& error) {
    logError("cannot listen on " + config.listenAddress + ":" + std::to_string(config.port) + ": " + error.what());
    return 1;
  }
  const std::string host =
      config.listenAddress.find(':') != std::string::npos ? "[" + config.listenAddress + "]" : config.listenAddress;
  if (services.publicUrl.empty()) services.publicUrl = "http://" + host + ":" + std::to_string(port);

  pool.start();
  expiry.start();

  net::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    logInfo("stopping");
    http.close();
    expiry.stop();
    context.stop();
  });

  logInfo("quelma-server starting: " + describeConfig(config));
  std::printf("quelma-server: listening on http://%s:%u\n", host.c_str(), static_cast<unsigned>(port));
  std::fflush(stdout);

  // A handler that throws past its own guards loses its work, never the thread: run() is entered
  // again until the server is stopped.
  auto serve = [&context] {
    while (true) {
      try {
        context.run();
        return;
      } catch (const std::exception& error) {
        logError(std::string("a handler failed: ") + error.what());
      } catch (...) {
        logError("a handler failed with an unknown exception");
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < config.threads; ++i) threads.emplace_back(serve);
  serve();
  for (auto& thread : threads) thread.join();
  realtime.stop();
  pool.stop();
  return 0;
}

}  // namespace quelma::server
