#include "server/src/jobs/expiry_job.h"

#include "server/src/base/log.h"
#include "server/src/db/catalog.h"

namespace quelma::server {

ExpiryJob::ExpiryJob(boost::asio::io_context& context, DbPool& pool, const JobSettings& settings)
    : _pool(pool), _settings(settings), _timer(context) {}

void ExpiryJob::start() {
  _stopped = false;
  runOnce();
  schedule();
}

void ExpiryJob::stop() {
  _stopped = true;
  _timer.cancel();
}

void ExpiryJob::schedule() {
  _timer.expires_after(std::chrono::seconds(_settings.intervalSeconds));
  _timer.async_wait([this](const boost::system::error_code& error) {
    if (error || _stopped) return;
    runOnce();
    schedule();
  });
}

void ExpiryJob::runOnce() {
  // A run that outlasts the interval is not doubled up.
  if (_running->exchange(true)) return;
  std::string call;
  if (!_settings.expiryProcedure.empty()) {
    const auto dot = _settings.expiryProcedure.find('.');
    call = dot == std::string::npos ? quoteIdentifier(_settings.expiryProcedure)
                                    : quoteIdentifier(_settings.expiryProcedure.substr(0, dot)) + "." +
                                          quoteIdentifier(_settings.expiryProcedure.substr(dot + 1));
  }
  _pool.post([running = _running, missing = _reportedMissing, call, role = _settings.role](PgConnection& connection) {
    try {
      if (!call.empty()) {
        connection.transaction({{"select set_config('role', $1, true)", {role}}, {"select " + call + "()", {}}});
      }
      connection.transaction({{"select set_config('role', 'service_role', true)", {}},
                              {"delete from auth.rate_limits where updated_at < now() - interval '1 day'", {}},
                              {"delete from auth.one_time_codes where expires_at < now() - interval '1 day'", {}},
                              {"delete from auth.flow_states where created_at < now() - interval '1 day'", {}}});
    } catch (const PgError& error) {
      // A missing procedure is said once, not every few seconds.
      if (error.sqlstate() != "42883" || !missing->exchange(true)) {
        logWarning("expiry job failed: " + error.sqlstate() + " " + error.message());
      }
    }
    *running = false;
  });
}

}  // namespace quelma::server
