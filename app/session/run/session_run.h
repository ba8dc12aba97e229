#pragma once
// Everything that belongs to one running session on one side, made in one step when the session
// starts and dropped in one step when the model leaves it: the session watch, the peer flow, the
// file-transfer engine, the statistics and stall detector, what the peer told about itself, and
// the session's mode here. A later session gets a fresh run, so nothing of this one leaks into it.
//
// The two models differ only in what they pass as the role (SessionRunRole): how the watch words
// its notices, what a new row or the end means to them, and when clipboard text and files may
// flow. A dropped run calls its role back no more.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/requests/connection_request.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/signaling/signaling_channel.h"
#include "app/base/clock.h"
#include "app/common/platform.h"
#include "app/session/files/file_transfers.h"
#include "app/session/files/files_support.h"
#include "app/session/flow/controller_peer_flow.h"
#include "app/session/flow/host_peer_flow.h"
#include "app/session/watch/session_watch.h"
#include "app/session/webrtc/peer_stats.h"
#include "app/session/webrtc/remote_video.h"

namespace quelma {

// The collaborators a run works with; both models hold them.
struct SessionRunParts {
  SessionBackend* sessions = nullptr;
  PeerBridge* bridge = nullptr;
  SignalingOpener openSignaling;
  IceResolver iceResolver;
  LocalClipboard* clipboard = nullptr;  // none: no clipboard sync
  QuelmaPlatform platform = currentPlatform();
  Clock* clock = nullptr;
  std::optional<FilesSupport> files;  // none: a files channel is closed

  // From a model's collaborators, which carry these under the same names.
  template <typename Collaborators>
  static SessionRunParts of(const Collaborators& c) {
    return SessionRunParts{c.sessions,  c.bridge,   c.openSignaling, c.iceResolver,
                           c.clipboard, c.platform, c.clock,         c.files};
  }
};

// What changed in a run that the screens may show.
enum class SessionRunChange { files, peer, stats };

// How a run ended, for the model that leaves it.
struct SessionRunEnd {
  std::optional<std::string> notice;
  // The end reason this side decided or heard (its own leave, the flow's end, the peer's "bye").
  std::optional<std::string> reason;
  // The end reason the session row gave (none after a "bye").
  std::optional<std::string> rowReason;
};

// One side's few differences.
struct SessionRunRole {
  PeerRole role = PeerRole::host;
  // The connect time and the names the notices use; the end notices come from here. Whether the
  // watch words them as host follows the role.
  SessionWatch::Options watch;
  // The request the session came from (none for an invite or a share link's session on the host,
  // or on the controller).
  std::optional<ConnectionRequest> request;
  // The peer's name when known before its offer (a claimed invite names its creator).
  std::optional<std::string> peerName;
  // The session came through an invite this side opened: view only here whatever the row says.
  bool joined = false;
  // The engine's options; an empty source is the file-transfer support's.
  FileTransfers::Options files;
  // Every row that is not ended, after the run has lowered its mode by it.
  std::function<void(const Session& row)> rowChanged;
  // Once; the run is finished then and the model drops it.
  std::function<void(const SessionRunEnd&)> ended;
  std::function<bool()> clipboardAllowed;
  // Clipboard text too large for the peer to take (its size and the peer's limit); none: only logged.
  std::function<void(std::size_t messageBytes, std::size_t limitBytes)> clipboardNotSent;
  std::function<void(SessionRunChange)> changed;
};

class SessionRun final : public std::enable_shared_from_this<SessionRun> {
public:
  static constexpr const char* stallWarningText =
      "Video stopped \u2014 the network is dropping it. Turn on Force relay and reconnect.";

  static std::shared_ptr<SessionRun> create(SessionRunParts parts, SessionRunRole role, const Session& session);
  ~SessionRun();
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  // Starts the watch and, unless the row has already ended (then `ended` was called), the flow.
  // The model holds the run before it starts it, so an end during the start drops this run.
  void start();
  // Stops everything without calling back: the flow is disposed (not waited for), the engine
  // ends, the watch stops. Idempotent.
  void drop();

  // Ends the session from this side: a "bye" with the reason, then the watch ends the session in
  // the backend and finishes without a notice. The first reason decided stays the run's reason.
  QCoro::Task<void> leave(std::string reason);
  // The mode drops to view: clipboard sync and the inbox re-ask the role now.
  void lowerToView();
  // Controller: one input message to the peer (dropped and counted by the flow when it cannot go).
  void sendInput(const InputMessage& message);

  bool dropped() const { return _dropped; }
  const Session& initialSession() const { return _session; }
  const std::optional<ConnectionRequest>& request() const { return _role.request; }
  bool joined() const { return _role.joined; }
  // Starts as the session's and only ever drops to view.
  SessionMode mode() const { return _mode; }
  const std::optional<std::string>& reason() const { return _reason; }
  const std::optional<std::string>& peerName() const { return _peerName; }
  const std::optional<std::string>& peerPlatform() const { return _peerPlatform; }
  const std::optional<std::int64_t>& roundTripMs() const { return _roundTripMs; }
  const std::optional<RemoteVideo>& remoteVideo() const { return _remoteVideo; }
  // Set once a frame was taller than wide or rotated.
  bool portraitVideo() const { return _portraitVideo; }
  const std::optional<PeerStats>& lastStats() const { return _lastStats; }
  const std::optional<std::string>& statsText() const { return _statsText; }
  const std::optional<std::string>& stallWarning() const { return _stallWarning; }
  const std::shared_ptr<FileTransfers>& fileTransfers() const { return _files; }
  const std::shared_ptr<PeerFlow>& flow() const { return _flow; }
  const std::shared_ptr<SessionWatch>& watch() const { return _watch; }

  // The one-line note the model shows beside the running session (a reconnect, a lowered mode).
  const std::optional<std::string>& note() const { return _note; }
  void setNote(std::optional<std::string> note) { _note = std::move(note); }

private:
  SessionRun(SessionRunParts parts, SessionRunRole role, const Session& session);

  PeerFlowInputs flowInputs();
  void rowArrived(const Session& row);
  void watchEnded(std::optional<std::string> notice);
  void flowEnded(const std::string& reason);
  void peerBye(const std::string& reason);
  void finish(SessionRunEnd end);
  void takeStats(const PeerStats& sample);
  void changed(SessionRunChange what);
  QCoro::Task<void> adoptFilesChannel(std::shared_ptr<FilesChannel> channel);
  void log(const std::string& line) const;

  SessionRunParts _parts;
  SessionRunRole _role;
  Session _session;
  SessionMode _mode;
  bool _dropped = false;
  bool _finished = false;
  std::shared_ptr<SessionWatch> _watch;
  std::shared_ptr<PeerFlow> _flow;
  std::shared_ptr<FileTransfers> _files;
  bool _filesAdopting = false;
  std::optional<std::string> _reason;
  std::optional<std::string> _peerName;
  std::optional<std::string> _peerPlatform;
  std::optional<std::int64_t> _roundTripMs;
  std::optional<RemoteVideo> _remoteVideo;
  bool _portraitVideo = false;
  std::optional<PeerStats> _lastStats;
  std::optional<std::string> _statsText;
  std::optional<std::string> _stallWarning;
  MediaStallDetector _stallDetector;
  bool _stallLogged = false;
  std::optional<std::string> _note;
};

}  // namespace quelma
