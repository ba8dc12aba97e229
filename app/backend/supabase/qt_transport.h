#pragma once
// The live transport: Qt Network for HTTP, Qt WebSockets for the realtime socket. Lives on the main
// thread; its time-outs run on the clock seam. Loopback addresses never go through a proxy.

#include <QNetworkAccessManager>
#include <memory>

#include "app/backend/supabase/transport.h"

namespace quelma::supabase {

class QtTransport final : public Transport {
public:
  explicit QtTransport(Clock& clock);
  ~QtTransport() override;

  QCoro::Task<HttpResponse> send(HttpRequest request) override;
  std::unique_ptr<WebSocketConnection> openWebSocket(const std::string& url, WebSocketCallbacks callbacks) override;

private:
  Clock& _clock;
  std::unique_ptr<QNetworkAccessManager> _manager;
};

}  // namespace quelma::supabase
