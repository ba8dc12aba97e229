#pragma once
// The host's screen as a media stream for the peer bridge to send.

#include <QCoro/QCoroTask>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/common/platform.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

class CaptureUnavailable : public std::runtime_error {
public:
  explicit CaptureUnavailable(const std::string& message) : std::runtime_error(message) {}
};

class CaptureSource {
public:
  CaptureSource(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api) : _platform(platform), _api(std::move(api)) {}
  virtual ~CaptureSource() = default;

  // A stream with at least one video track, or CaptureUnavailable.
  virtual QCoro::Task<std::shared_ptr<MediaStream>> start();
  // What the computer plays, or none (logged) when it cannot be captured.
  virtual QCoro::Task<std::shared_ptr<MediaTrack>> startSound();
  // Releases a platform capture service started for the capture; the desktop uses none.
  virtual void stop() {}

  // What start() asks the binding for.
  QCoro::Task<nlohmann::json> constraints();

private:
  QuelmaPlatform _platform;
  std::shared_ptr<WebrtcApi> _api;
};

}  // namespace quelma
