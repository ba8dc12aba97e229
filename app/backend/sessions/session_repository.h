#pragma once
// The sessions repository: reads, marks and ends sessions, polls their guard and watches their row.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/sessions/session.h"
#include "app/backend/supabase/supabase_client.h"
#include "app/base/single_stream.h"

namespace quelma {

class SessionBackend {
public:
  virtual ~SessionBackend() = default;
  virtual QCoro::Task<std::optional<Session>> sessionById(std::string sessionId) = 0;
  virtual QCoro::Task<std::optional<Session>> sessionForRequest(std::string requestId) = 0;
  virtual QCoro::Task<void> markActive(std::string sessionId) = 0;
  virtual QCoro::Task<void> endSession(std::string sessionId, std::string reason) = 0;
  virtual QCoro::Task<void> setSessionMode(std::string sessionId, SessionMode mode) = 0;
  virtual QCoro::Task<SessionGuard> guard(std::string sessionId) = 0;
  // Every row of the session as it changes, and again at every (re)subscription. A row that does not
  // read arrives as an error; the stream stays open.
  virtual SingleStream<Session> watchSession(std::string sessionId) = 0;
};

// Runs on the device client; every operation fails with BackendException only.
class SupabaseSessionRepository final : public SessionBackend {
public:
  explicit SupabaseSessionRepository(std::shared_ptr<supabase::SupabaseClient> client) : _client(std::move(client)) {}

  QCoro::Task<std::optional<Session>> sessionById(std::string sessionId) override;
  QCoro::Task<std::optional<Session>> sessionForRequest(std::string requestId) override;
  QCoro::Task<void> markActive(std::string sessionId) override;
  QCoro::Task<void> endSession(std::string sessionId, std::string reason) override;
  QCoro::Task<void> setSessionMode(std::string sessionId, SessionMode mode) override;
  QCoro::Task<SessionGuard> guard(std::string sessionId) override;
  SingleStream<Session> watchSession(std::string sessionId) override;

private:
  std::shared_ptr<supabase::SupabaseClient> _client;
};

}  // namespace quelma
