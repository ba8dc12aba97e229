#pragma once
// The side that connects: a typed Computer ID becomes a connection request, the host's answer a
// session, followed by a session watch and a controller peer flow until either side ends it.
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/backend/invites/invite_repository.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/signaling/signaling_channel.h"
#include "app/backend/unattended/unattended_repository.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/common/platform.h"
#include "app/session/files/file_transfers.h"
#include "app/session/files/files_support.h"
#include "app/session/flow/controller_peer_flow.h"
#include "app/session/watch/session_watch.h"
#include "app/session/webrtc/peer_stats.h"
#include "app/session/webrtc/remote_video.h"

namespace quelma {

struct ControllerIdle {
  bool operator==(const ControllerIdle&) const = default;
};
struct ControllerRequesting {
  bool operator==(const ControllerRequesting&) const = default;
};
struct ControllerWaiting {
  ConnectionRequest request;
  std::string computerId;  // empty when the request came from a share link
  std::chrono::seconds timeLeft{0};
  bool operator==(const ControllerWaiting&) const = default;
};
struct ControllerJoining {
  bool operator==(const ControllerJoining&) const = default;
};
struct ControllerConnecting {
  Session session;
  std::optional<std::string> computerId;
  bool operator==(const ControllerConnecting&) const = default;
};
struct ControllerActive {
  Session session;
  std::optional<std::string> computerId;
  bool operator==(const ControllerActive&) const = default;
};
using ControllerState = std::variant<ControllerIdle, ControllerRequesting, ControllerWaiting, ControllerJoining,
                                     ControllerConnecting, ControllerActive>;

struct ControllerCollaborators {
  RequestBackend* requests = nullptr;
  SessionBackend* sessions = nullptr;
  PeerBridge* bridge = nullptr;
  SignalingOpener openSignaling;
  IceResolver iceResolver;
  std::function<bool()> hostBusy;
  LocalClipboard* clipboard = nullptr;
  QuelmaPlatform platform = currentPlatform();
  Clock* clock = nullptr;
  UnattendedBackend* unattended = nullptr;  // absent in one-shot launches
  // None: this computer offers no file transfer (a files channel is closed).
  std::optional<FilesSupport> files = std::nullopt;
  // None: share links opened here are refused.
  ShareLinkBackend* shareLinks = nullptr;
  // This computer's own Computer ID, when it has one (dialling it is answered here).
  std::function<std::optional<std::string>()> ownComputerId = nullptr;
};

class ControllerSessionModel : public ChangeNotifier, public std::enable_shared_from_this<ControllerSessionModel> {
public:
  static constexpr std::chrono::seconds requestWaitLimit{60};
  static constexpr Duration connectTime = std::chrono::seconds(60);

  static std::shared_ptr<ControllerSessionModel> create(ControllerCollaborators collaborators);

  // With a non-empty password (and unattended access available) the request goes through the
  // unattended repository and the host accepts it on its own.
  QCoro::Task<void> connect(std::string computerId, std::optional<std::string> password = std::nullopt);
  QCoro::Task<void> cancel();
  QCoro::Task<void> joinSession(std::string sessionId);
  // Uses another computer's share link (a code checked with isInviteCode): the link's host gets a
  // request and this side waits for the answer as after connect. Refused like connect while not
  // idle or while the host side is busy.
  QCoro::Task<void> openShareLink(std::string code);
  void disconnect(std::string reason = "user");
  void sendInput(const InputMessage& message);
  void clearNotice();

  const ControllerState& state() const { return _state; }
  const std::optional<std::string>& notice() const { return _notice; }
  const std::optional<std::string>& viewOnlyNote() const { return _viewOnlyNote; }
  bool viewOnly() const;
  std::optional<std::string> hostLabel() const;
  std::optional<std::int64_t> roundTripMs() const { return _roundTripMs; }
  const std::optional<std::string>& peerPlatform() const { return _peerPlatform; }
  const std::optional<std::string>& peerName() const { return _peerName; }
  // The remote screen's video while a session shows it.
  const std::optional<RemoteVideo>& remoteVideo() const { return _remoteVideo; }
  // The last statistics sample described in one line, and the warning shown while video is stalled.
  const std::optional<std::string>& statsText() const { return _statsText; }
  const std::optional<std::string>& stallWarning() const { return _stallWarning; }
  bool remoteDrawsCursor() const { return _peerPlatform != "android"; }
  bool drawAsPhone() const { return _portraitVideo && _peerPlatform != "web"; }
  // The running session's file transfers, once the files channel is open.
  const std::shared_ptr<FileTransfers>& fileTransfers() const { return _files; }

  // Called with the dialled ID when a request needs an account (the account wiring sets it).
  std::function<void(const std::string& computerId)> accountRequiredAction;

private:
  explicit ControllerSessionModel(ControllerCollaborators collaborators) : _c(std::move(collaborators)) {}

  void setState(ControllerState state);
  void goIdle(std::optional<std::string> notice);
  void waitFor(const ConnectionRequest& request, const std::string& computerId);
  void stopWaiting();
  void requestRow(const ConnectionRequest& row);
  QCoro::Task<void> giveUp(ConnectionRequest request, std::string computerId);
  QCoro::Task<void> withdraw(std::string requestId, std::string failureLabel);
  QCoro::Task<void> startAfterAccept(ConnectionRequest request, std::string computerId);
  void begin(const Session& session, std::optional<std::string> computerId);
  void abandon(const Session& session);
  void takeStats(const PeerStats& sample);
  std::string deviceWord() const;
  // The dialled ID, or none for a request made through a share link (held as an empty ID).
  static std::optional<std::string> dialled(const std::string& computerId) {
    return computerId.empty() ? std::nullopt : std::optional(computerId);
  }
  std::string noAnswerNotice(const std::optional<std::string>& computerId) const;
  std::optional<std::string> endNotice(const std::optional<std::string>& reason, bool endedHere) const;
  std::optional<Session> currentSession() const;
  QCoro::Task<void> adoptFilesChannel(std::shared_ptr<FilesChannel> channel);

  ControllerCollaborators _c;
  ControllerState _state = ControllerIdle{};
  std::optional<std::string> _notice;
  Subscription _requestWatch;
  ScopedTimer _waitTimer;
  std::shared_ptr<SessionWatch> _watch;
  std::shared_ptr<ControllerPeerFlow> _flow;
  std::shared_ptr<FileTransfers> _files;
  // Per-session values.
  bool _joined = false;
  std::optional<std::string> _peerPlatform;
  std::optional<std::string> _peerName;
  std::optional<std::int64_t> _roundTripMs;
  bool _portraitVideo = false;
  std::optional<RemoteVideo> _remoteVideo;
  std::optional<PeerStats> _lastStats;
  std::optional<std::string> _statsText;
  MediaStallDetector _stallDetector;
  std::optional<std::string> _stallWarning;
  std::optional<std::string> _viewOnlyNote;
};

}  // namespace quelma
