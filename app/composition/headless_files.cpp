#include "app/composition/headless_files.h"

namespace quelma {
namespace {

std::string stateName(TransferState state) {
  switch (state) {
    case TransferState::waiting: return "waiting";
    case TransferState::moving: return "moving";
    case TransferState::sent: return "sent";
    case TransferState::received: return "received";
    case TransferState::failed: return "failed";
  }
  return "?";
}

std::string failureName(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::tooLarge: return "tooLarge";
    case TransferFailure::declined: return "declined";
    case TransferFailure::noSpace: return "noSpace";
    case TransferFailure::notIntact: return "notIntact";
    case TransferFailure::cancelled: return "cancelled";
    case TransferFailure::peerStopped: return "peerStopped";
    case TransferFailure::timedOut: return "timedOut";
    case TransferFailure::sessionEnded: return "sessionEnded";
    case TransferFailure::unreadable: return "unreadable";
    case TransferFailure::notSaved: return "notSaved";
  }
  return "?";
}

}  // namespace

HeadlessFiles::HeadlessFiles(AppComposition& app, std::function<void(const std::string&)> print)
    : _app(app), _print(std::move(print)) {
  _hostChanges = _app.hostModel().addListener([this] { follow(_app.hostModel().fileTransfers(), _host); });
  _controllerChanges =
      _app.controllerModel().addListener([this] { follow(_app.controllerModel().fileTransfers(), _controller); });
}

void HeadlessFiles::follow(const std::shared_ptr<FileTransfers>& engine, Watched& watched) {
  if (engine == watched.engine.lock()) return;
  watched = Watched{};
  if (!engine) return;
  watched.engine = engine;
  watched.changes = engine->addListener([this, &watched] { trace(watched); });
  trace(watched);
}

void HeadlessFiles::trace(Watched& watched) {
  auto engine = watched.engine.lock();
  if (!engine) return;
  if (engine->canSend() != watched.canSend) {
    watched.canSend = engine->canSend();
    _print(watched.canSend ? "files can-send" : "files cannot-send");
  }
  for (const auto& view : engine->transfers()) {
    const std::string direction = view.direction == TransferDirection::outgoing ? "outgoing" : "incoming";
    std::string line = "transfer " + direction + " " + stateName(view.state) + " " + view.name;
    if (view.failure) line += " failure=" + failureName(*view.failure);
    if (view.savedPath) line += " saved=" + *view.savedPath;
    if (watched.states[view.id] != line) {
      watched.states[view.id] = line;
      _print(line + " " + std::to_string(view.done) + "/" + std::to_string(view.size));
    }
    const int quarter = view.size == 0 ? 4 : static_cast<int>(view.done * 4 / view.size);
    if (view.state == TransferState::moving && quarter > watched.quarters[view.id]) {
      watched.quarters[view.id] = quarter;
      _print("transfer-progress " + direction + " " + view.name + " " + std::to_string(quarter * 25));
    }
  }
}

std::shared_ptr<FileTransfers> HeadlessFiles::current() const {
  if (auto controller = _app.controllerModel().fileTransfers()) return controller;
  return _app.hostModel().fileTransfers();
}

bool HeadlessFiles::command(const std::string& line) {
  if (line.rfind("send ", 0) == 0) {
    auto engine = current();
    const int queued = engine ? engine->send({line.substr(5)}) : 0;
    _print("send queued " + std::to_string(queued));
    return true;
  }
  if (line == "cancel-files") {
    if (auto engine = current()) {
      for (const auto& view : engine->transfers()) engine->cancel(view.id);
    }
    return true;
  }
  return false;
}

}  // namespace quelma
