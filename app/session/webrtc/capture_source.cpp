#include "app/session/webrtc/capture_source.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

QCoro::Task<nlohmann::json> CaptureSource::constraints() {
  if (_platform != QuelmaPlatform::windows) co_return nlohmann::json{{"video", true}, {"audio", false}};
  // The first listed screen; "0" when there is none or listing fails.
  std::string screen = "0";
  try {
    const auto sources = co_await _api->screenSources();
    if (!sources.empty()) screen = sources.front().id;
  } catch (...) {
    appLog("screen sources unavailable, taking the default: " + describe(std::current_exception()));
  }
  co_return nlohmann::json{
      {"video", {{"deviceId", {{"exact", screen}}}, {"mandatory", {{"frameRate", 30.0}}}, {"cursor", "always"}}},
      {"audio", false}};
}

QCoro::Task<std::shared_ptr<MediaTrack>> CaptureSource::startSound() {
  std::shared_ptr<MediaTrack> track;
  try {
    track = co_await _api->getOutputSound();
  } catch (...) {
    appLog("sound: not shared: " + describe(std::current_exception()));
  }
  co_return track;
}

QCoro::Task<std::shared_ptr<MediaStream>> CaptureSource::start() {
  std::shared_ptr<MediaStream> stream;
  std::string failure;
  try {
    stream = co_await _api->getDisplayMedia(co_await constraints());
  } catch (...) {
    failure = describe(std::current_exception());
  }
  if (!failure.empty() || !stream) {
    stop();
    throw CaptureUnavailable("screen capture could not start: " +
                             (failure.empty() ? std::string("no stream") : failure));
  }
  if (!stream->firstVideoTrack()) {
    stream->dispose();
    stop();
    throw CaptureUnavailable("screen capture started with no video track");
  }
  co_return stream;
}

}  // namespace quelma
