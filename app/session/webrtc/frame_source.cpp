#include "app/session/webrtc/frame_source.h"

namespace quelma {

FrameSourceRegistry& FrameSourceRegistry::instance() {
  static FrameSourceRegistry registry;
  return registry;
}

std::shared_ptr<FrameSource> FrameSourceRegistry::create() {
  auto source = std::make_shared<FrameSource>(_nextId++);
  _sources.emplace(source->id(), source);
  return source;
}

std::shared_ptr<FrameSource> FrameSourceRegistry::find(std::int64_t id) const {
  const auto found = _sources.find(id);
  return found == _sources.end() ? nullptr : found->second;
}

void FrameSourceRegistry::remove(std::int64_t id) { _sources.erase(id); }

}  // namespace quelma
