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
#include "app/session/run/session_run.h"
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
  // Whether files from the host are taken now (true while the person has the session in front of
  // them); always when none. inboxChanged() says it may have changed.
  std::function<bool()> inboxOpen = {};
  // This computer's own Computer ID, when it has one (connecting to it is answered here).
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
  // The inbox condition may have changed: the running session's files engine tells the host.
  void inboxChanged();

  const ControllerState& state() const { return _state; }
  const std::optional<std::string>& notice() const { return _notice; }
  // Set when the host lowered the session to view.
  std::optional<std::string> viewOnlyNote() const { return _run ? _run->note() : std::nullopt; }
  bool viewOnly() const;
  std::optional<std::string> hostLabel() const;
  std::optional<std::int64_t> roundTripMs() const { return _run ? _run->roundTripMs() : std::nullopt; }
  std::optional<std::string> peerPlatform() const { return _run ? _run->peerPlatform() : std::nullopt; }
  std::optional<std::string> peerName() const { return _run ? _run->peerName() : std::nullopt; }
  // The remote screen's video while a session shows it.
  std::optional<RemoteVideo> remoteVideo() const { return _run ? _run->remoteVideo() : std::nullopt; }
  // The last statistics sample described in one line, and the warning shown while video is stalled.
  std::optional<std::string> statsText() const { return _run ? _run->statsText() : std::nullopt; }
  std::optional<std::string> stallWarning() const { return _run ? _run->stallWarning() : std::nullopt; }
  bool remoteDrawsCursor() const { return peerPlatform() != "android"; }
  bool drawAsPhone() const { return _run && _run->portraitVideo() && peerPlatform() != "web"; }
  // The running session's file transfers, once the files channel is open.
  std::shared_ptr<FileTransfers> fileTransfers() const { return _run ? _run->fileTransfers() : nullptr; }

  // Called with the requested ID (and the unattended password, when one was given) when a request
  // needs an account (the account wiring sets it).
  std::function<void(const std::string& computerId, const std::optional<std::string>& password)> accountRequiredAction;

private:
  explicit ControllerSessionModel(ControllerCollaborators collaborators) : _c(std::move(collaborators)) {}

  void setState(ControllerState state);
  void dropRun();
  void goIdle(std::optional<std::string> notice);
  void waitFor(const ConnectionRequest& request, const std::string& computerId);
  void stopWaiting();
  void requestRow(const ConnectionRequest& row);
  QCoro::Task<void> giveUp(ConnectionRequest request, std::string computerId);
  QCoro::Task<void> withdraw(std::string requestId, std::string failureLabel);
  QCoro::Task<void> startAfterAccept(ConnectionRequest request, std::string computerId);
  void begin(const Session& session, std::optional<std::string> computerId, bool joined);
  void sessionRow(const Session& row, const std::optional<std::string>& computerId);
  void abandon(const Session& session);
  // The requested ID, or none for a request made through a share link (held as an empty ID).
  static std::optional<std::string> requestedId(const std::string& computerId) {
    return computerId.empty() ? std::nullopt : std::optional(computerId);
  }
  std::string noAnswerNotice(const std::optional<std::string>& computerId) const;
  std::optional<std::string> endNotice(const std::optional<std::string>& reason, bool endedHere) const;
  std::optional<Session> currentSession() const;

  ControllerCollaborators _c;
  ControllerState _state = ControllerIdle{};
  std::optional<std::string> _notice;
  Subscription _requestWatch;
  ScopedTimer _waitTimer;
  // Everything of the running session: made when it begins, dropped when the model goes idle.
  std::shared_ptr<SessionRun> _run;
};

}  // namespace quelma
