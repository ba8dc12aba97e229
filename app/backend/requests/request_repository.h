#pragma once
// The connection-request repository: asks for a connection by Computer ID, answers and cancels
// requests, and watches a device's incoming requests and a controller's own request.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/requests/connection_request.h"
#include "app/backend/sessions/session.h"
#include "app/backend/supabase/supabase_client.h"
#include "app/base/single_stream.h"

namespace quelma {

class RequestBackend {
public:
  virtual ~RequestBackend() = default;
  // A pending request to the device holding the Computer ID (nine digits), or nothing.
  virtual QCoro::Task<std::optional<ConnectionRequest>> requestConnection(std::string computerId) = 0;
  // The new session when the request was accepted; nothing when it was declined.
  virtual QCoro::Task<std::optional<Session>> respondToRequest(std::string requestId, bool accept,
                                                               RespondOptions options = {}) = 0;
  virtual QCoro::Task<void> cancelRequest(std::string requestId) = 0;
  // Requests to the device (its backend identifier): every insert and update, and the ten newest
  // (oldest first) at every (re)subscription. Expect the same row more than once, in any status.
  virtual SingleStream<ConnectionRequest> watchIncoming(std::string deviceId) = 0;
  // The one request, at every update and (re)subscription.
  virtual SingleStream<ConnectionRequest> watchRequest(std::string requestId) = 0;
};

// Runs on the device client; every operation fails with BackendException only.
class SupabaseRequestRepository final : public RequestBackend {
public:
  explicit SupabaseRequestRepository(std::shared_ptr<supabase::SupabaseClient> client) : _client(std::move(client)) {}

  QCoro::Task<std::optional<ConnectionRequest>> requestConnection(std::string computerId) override;
  QCoro::Task<std::optional<Session>> respondToRequest(std::string requestId, bool accept,
                                                       RespondOptions options = {}) override;
  QCoro::Task<void> cancelRequest(std::string requestId) override;
  SingleStream<ConnectionRequest> watchIncoming(std::string deviceId) override;
  SingleStream<ConnectionRequest> watchRequest(std::string requestId) override;

private:
  std::shared_ptr<supabase::SupabaseClient> _client;
};

}  // namespace quelma
