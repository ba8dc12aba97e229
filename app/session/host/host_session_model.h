#pragma once
// The side that gives access: watches this computer's incoming requests, answers some on its own
// (busy, a reconnect of the same viewer, an unattended password), asks the user about the rest,
// runs the session (session watch + host peer flow), lowers control to view, stops sharing, and
// follows invite links this computer opened to share itself.
//
// Every awaited answer re-checks that the state it started from is still current; a session that
// arrives too late is ended again ("abandoned").
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/invites/invite_repository.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/signaling/signaling_channel.h"
#include "app/base/clock.h"
#include "app/common/platform.h"
#include "app/session/files/file_transfers.h"
#include "app/session/files/files_support.h"
#include "app/session/host/host_state.h"
#include "app/session/run/session_run.h"
#include "app/session/webrtc/peer_stats.h"

namespace quelma {

struct HostCollaborators {
  RequestBackend* requests = nullptr;
  SessionBackend* sessions = nullptr;
  InviteClaimBackend* inviteClaims = nullptr;  // none: invite links are refused
  PeerBridge* bridge = nullptr;
  SignalingOpener openSignaling;
  IceResolver iceResolver;
  // The text that refuses an accept now (an update is required, a permission is missing), or none.
  std::function<std::optional<std::string>()> acceptBlocker;
  // True while this computer is itself viewing another (or showing a live invite).
  std::function<bool()> viewing;
  // The mode unattended access allows, or none when unattended access is off.
  std::function<std::optional<SessionMode>()> unattendedMode;
  LocalClipboard* clipboard = nullptr;
  QuelmaPlatform platform = currentPlatform();
  Clock* clock = nullptr;
  // None: this computer offers no file transfer (a files channel is closed).
  std::optional<FilesSupport> files = std::nullopt;
};

// What is remembered about the last session's end, for the automatic reconnect.
struct RecentEnding {
  std::optional<std::string> accountId;
  std::string deviceId;
  std::optional<std::string> reason;
  WallTime at;
  SessionMode mode = SessionMode::control;
  std::string sessionId;
  bool operator==(const RecentEnding&) const = default;
};

class HostSessionModel final : public HostStateSource, public std::enable_shared_from_this<HostSessionModel> {
public:
  static constexpr Duration connectTime = std::chrono::seconds(30);
  static constexpr std::chrono::seconds reconnectWindow{120};
  static constexpr std::size_t closedRequestLimit = 20;

  static std::shared_ptr<HostSessionModel> create(HostCollaborators collaborators);
  ~HostSessionModel() override;

  // Starts watching this device's incoming requests; another identifier replaces the watch.
  void attach(std::string deviceId);
  // Accepts the shown request, lowering the mode to view when asked.
  QCoro::Task<void> accept(std::optional<SessionMode> mode = std::nullopt);
  QCoro::Task<void> reject();
  // Ends the running session from this side (stop sharing).
  void stop();
  // At quit: ends the running session as the person's own ending ("user"), bye first, like stop.
  void endForQuit();
  void switchToViewOnly();
  void clearNotice();

  // Invite links another computer's user created; false when refused.
  bool openInvite(std::string code);
  bool openPeekedInvite(std::string code, InvitePeek who);
  QCoro::Task<void> shareInvite();
  void cancelInvite();

  std::optional<std::string> acceptBlocker() const;
  std::string unattendedNotice(const ConnectionRequest& request) const;

  const HostState& state() const override { return _state; }
  const std::optional<std::string>& notice() const { return _notice; }
  // A reconnect or unattended note beside the running session.
  std::optional<std::string> activeNote() const { return _run ? _run->note() : std::nullopt; }
  // The running session's mode (it only drops); control while no session runs.
  SessionMode mode() const { return _run ? _run->mode() : SessionMode::control; }
  bool hasLocalClipboard() const { return _c.clipboard != nullptr; }
  // True while a request is being answered without asking (unattended or reconnect): the computer
  // counts as busy then although the state is still idle.
  bool answeringOnItsOwn() const { return _answeringOnItsOwn.has_value(); }
  const std::optional<std::string>& attachedDeviceId() const { return _deviceId; }
  const std::optional<RecentEnding>& recentEnding() const { return _recentEnding; }
  std::optional<PeerStats> lastStats() const { return _run ? _run->lastStats() : std::nullopt; }
  // The running session's file transfers, once the peer opened a files channel.
  std::shared_ptr<FileTransfers> fileTransfers() const { return _run ? _run->fileTransfers() : nullptr; }

private:
  explicit HostSessionModel(HostCollaborators collaborators) : _c(std::move(collaborators)) {}

  void setState(HostState state);
  void dropRun();
  void endSession(const std::string& reason);
  void goIdle(std::optional<std::string> notice);
  void requestRow(const ConnectionRequest& row);
  void show(const ConnectionRequest& request, Duration timeLeft);
  bool sameViewer(const ConnectionRequest& request) const;
  bool recentEndingAllows(const ConnectionRequest& request) const;
  void closeRequest(const std::string& requestId);
  bool isClosed(const std::string& requestId) const;
  Duration timeLeft(const ConnectionRequest& request) const;
  std::optional<Session> currentSession() const;

  QCoro::Task<void> declineBusy(std::string requestId);
  QCoro::Task<void> reconnectOverCurrent(ConnectionRequest request);
  QCoro::Task<void> autoReconnect(ConnectionRequest request, RecentEnding ending);
  QCoro::Task<void> acceptUnattended(ConnectionRequest request, SessionMode allowed);
  QCoro::Task<void> peekInvite(std::string code);
  void abandon(const std::string& sessionId, std::string reason = "user");
  bool refuseMode(SessionMode granted, const Session& session);
  void startSession(const Session& session, std::string requesterComputerId, std::optional<ConnectionRequest> request,
                    std::optional<std::string> peerName);
  void sessionRow(const Session& row, const std::string& requesterComputerId,
                  const std::optional<std::string>& peerName);
  void sessionEnded(const SessionRunEnd& end);
  void recordRecentEnding(const SessionRunEnd& end);
  // The request the running session came from, if any.
  const ConnectionRequest* currentRequest() const;

  HostCollaborators _c;
  HostState _state = HostIdle{};
  std::optional<std::string> _notice;
  std::optional<std::string> _deviceId;
  Subscription _incoming;
  ScopedTimer _incomingTimer;
  // Everything of the running session: made when it starts, dropped when the model goes idle.
  std::shared_ptr<SessionRun> _run;
  bool _accepting = false;
  std::optional<RecentEnding> _recentEnding;
  std::optional<std::string> _answeringOnItsOwn;
  std::deque<std::string> _closed;  // oldest first
};

}  // namespace quelma
