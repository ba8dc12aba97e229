#pragma once
// Every long-lived object of the application, created in a fixed order, wired through a handful
// of callbacks, and torn down in the reverse order (the order of the members below). The screens sit on top of it; the
// headless program is this object without screens.
//
// The update check is made earlier, by start-up, and handed over in the launch context.
#include <memory>
#include <optional>

#include "app/backend/account/account_auth.h"
#include "app/backend/account/account_repository.h"
#include "app/backend/account/account_store.h"
#include "app/backend/devices/device.h"
#include "app/backend/devices/device_presence.h"
#include "app/backend/invites/invite_repository.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/supabase/supabase_client.h"
#include "app/backend/unattended/unattended_repository.h"
#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/composition/startup.h"
#include "app/session/account/account_model.h"
#include "app/session/clipboard/foreground_clipboard.h"
#include "app/session/clipboard/local_clipboard.h"
#include "app/session/controller/controller_session_model.h"
#include "app/session/files/files_support.h"
#include "app/session/host/host_observers.h"
#include "app/session/host/host_session_model.h"
#include "app/session/ice/ice_servers.h"
#include "app/session/ice/network_settings.h"
#include "app/session/ice/turn_repository.h"
#include "app/session/invites/give_access_model.h"
#include "app/session/invites/invite_link_router.h"
#include "app/session/invites/invite_model.h"
#include "app/session/invites/launch_invite_model.h"
#include "app/session/invites/link_source.h"
#include "app/session/invites/share_link_consent.h"
#include "app/session/monitors/monitor_menu_model.h"
#include "app/session/permissions/permissions_model.h"
#include "app/session/safety/safety_code_model.h"
#include "app/session/unattended/unattended_model.h"
#include "app/session/update/update_check.h"
#include "app/session/webrtc/host_input_sink.h"
#include "app/session/webrtc/sound_settings.h"
#include "app/session/webrtc/webrtc_api.h"
#include "app/session/webrtc/webrtc_peer_bridge.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

struct CompositionOptions {
  // Replace the native host input sink and clipboard (the headless program traces them).
  std::shared_ptr<HostInputSink> hostInput;
  std::shared_ptr<LocalClipboard> clipboard;
  // Replace how the downloads folder's disk space is read (a test driver on a shared disk).
  DownloadsFileSaver::Hooks downloadsSpace;
};

class AppComposition {
public:
  AppComposition(const LaunchContext& launch, const QuelmaNative& native,
                 std::shared_ptr<supabase::SupabaseClient> deviceClient, std::shared_ptr<WebrtcApi> webrtc,
                 Clock& clock, CompositionOptions options = {});
  // Ends a running session from both sides first, then releases everything in reverse order.
  ~AppComposition();
  AppComposition(const AppComposition&) = delete;
  AppComposition& operator=(const AppComposition&) = delete;

  // Starts the presence (and with it the host's request watch and the ICE warm-up).
  void start();
  // The quit, run while the event loop still runs: a session on either side ends as the person's
  // own ending ("user", the bye first), a request still waiting is withdrawn, both models are given
  // up to `quitSettleTime` to come to rest, and the presence signs this device off. Idempotent.
  QCoro::Task<void> endForQuit();
  static constexpr Duration quitSettleTime = std::chrono::milliseconds(1500);

  // True unless the host model is idle and is not answering a request on its own.
  bool hostBusy() const;
  // True while the controller model is not idle, or the invite model is creating or showing a live
  // invite.
  bool viewing() const;
  // The update check's blocker while an update is required, else the permissions model's.
  std::optional<std::string> acceptBlocker() const;

  QuelmaPlatform platform() const { return _platform; }
  bool oneShot() const { return _oneShot; }
  // The product's web host (terms and privacy pages).
  const std::string& webHost() const { return _webHost; }
  const std::shared_ptr<supabase::SupabaseClient>& deviceClient() const { return _client; }
  NetworkSettings& networkSettings() { return *_network; }
  SoundSettings& soundSettings() { return *_sound; }
  DevicePresence& presence() { return *_presence; }
  PermissionsModel& permissions() { return *_permissions; }
  // None when start-up made no update check.
  const std::shared_ptr<UpdateCheck>& updateCheck() const { return _updateCheck; }
  IceServers& iceServers() { return *_ice; }
  WebrtcPeerBridge& bridge() { return *_bridge; }
  HostSessionModel& hostModel() { return *_host; }
  ControllerSessionModel& controllerModel() { return *_controller; }
  // The running session's safety code and the checks remembered per far device.
  SafetyCodeModel& safetyCode() { return *_safetyCode; }
  // The viewer's monitor menu, its pick remembered per computer viewed.
  MonitorMenuModel& monitorMenu() { return *_monitorMenu; }
  const std::shared_ptr<HostSessionModel>& hostModelPointer() const { return _host; }
  const std::shared_ptr<ControllerSessionModel>& controllerModelPointer() const { return _controller; }
  // The account objects exist only in normal launches (none in a one-shot launch).
  const std::shared_ptr<AccountModel>& accountModel() const { return _accountModel; }
  const std::shared_ptr<SupabaseAccountAuth>& accountAuth() const { return _accountAuth; }
  // None in a one-shot launch.
  UnattendedModel* unattendedModel() const { return _unattended.get(); }
  InviteModel* inviteModel() const { return _inviteModel.get(); }
  // None in a one-shot launch.
  GiveAccessModel* giveAccessModel() const { return _giveAccess.get(); }
  // None unless this launch was started with a link (an invite code or a bare link argument).
  LaunchInviteModel* launchInviteModel() const { return _launchInvite.get(); }
  InviteLinkRouter* linkRouter() const { return _router.get(); }
  // Whether the person has the session in front of them (the window is active); a copy without a
  // window never says, and counts as always. The controller's inbox and its clipboard writes
  // follow it; inFrontChanged() says it may have changed.
  void setInFront(std::function<bool()> inFront);
  void inFrontChanged();
  bool inFront() const { return !_inFront || _inFront(); }
  // The card a share link opened here shows before anything is sent.
  ShareLinkConsentModel* shareLinkConsent() const { return _shareLinkConsent.get(); }
  // Where links handed over after start-up go in: push(link). The router delivers them once this
  // device is registered.
  QueuedLinkSource* linkSource() const { return _linkSource.get(); }

private:
  // One wiring function per feature, called in this order by the constructor; each says why it
  // stands where it does.
  void wireSettings(const LaunchContext& launch);
  void wirePresence();
  void wireUnattended(const LaunchContext& launch);
  void wirePermissions();
  void wireTransport(std::shared_ptr<WebrtcApi> webrtc, const CompositionOptions& options);
  void wireIce(const LaunchContext& launch);
  void wireSessionModels(const CompositionOptions& options);
  void wireController();
  void wireHost();
  IceResolver iceResolver() const;
  SignalingOpener signalingOpener() const;
  void wireSafetyCode(const LaunchContext& launch);
  void wireMonitorMenu(const LaunchContext& launch);
  void wireInvites(bool launchedWithLink);
  void wireWindow();
  void wireAccount(const LaunchContext& launch);
  void wireLinks(std::optional<std::string> initialLink);
  void wireGiveAccess();

  // Members stand in the order they are built; the compiler tears them down in reverse, so an
  // object never outlives what it was given.
  QuelmaPlatform _platform;
  bool _oneShot;
  std::string _webHost;
  QuelmaNative _native;
  Clock& _clock;
  std::shared_ptr<supabase::SupabaseClient> _client;
  std::shared_ptr<LaunchPreferences> _preferences;
  std::shared_ptr<UpdateCheck> _updateCheck;
  // Settings.
  std::shared_ptr<NetworkSettings> _network;
  std::shared_ptr<SoundSettings> _sound;
  // Presence.
  std::shared_ptr<SupabaseDeviceRepository> _devices;
  std::shared_ptr<DevicePresence> _presence;
  // Unattended access (none in a one-shot launch).
  std::shared_ptr<SupabaseUnattendedRepository> _unattendedRepository;
  std::unique_ptr<NativeUnattended> _unattendedNative;
  std::shared_ptr<UnattendedModel> _unattended;
  // Permissions.
  std::unique_ptr<NativePermissions> _permissionsNative;
  std::shared_ptr<PermissionsModel> _permissions;
  // Transport: requests, sessions, files and the peer bridge.
  std::shared_ptr<SupabaseRequestRepository> _requests;
  std::shared_ptr<SupabaseSessionRepository> _sessions;
  std::shared_ptr<HostInputSink> _hostInput;
  std::optional<FilesSupport> _files;
  std::shared_ptr<WebrtcPeerBridge> _bridge;
  // ICE.
  std::shared_ptr<HttpTurnRepository> _turn;
  std::shared_ptr<IceServers> _ice;
  // The session models and what they share.
  std::shared_ptr<SupabaseInviteClaimRepository> _inviteClaims;
  std::shared_ptr<SupabaseShareLinkRepository> _shareLinks;
  std::shared_ptr<LocalClipboard> _clipboard;
  std::function<bool()> _inFront;
  // The controller's writes of what the host copied, held while the session is not in front.
  std::shared_ptr<ForegroundClipboard> _controllerClipboard;
  std::shared_ptr<ControllerSessionModel> _controller;
  std::shared_ptr<HostSessionModel> _host;
  std::unique_ptr<SafetyCodeModel> _safetyCode;
  std::unique_ptr<MonitorMenuModel> _monitorMenu;
  // Invites.
  std::shared_ptr<LaunchInviteModel> _launchInvite;
  std::shared_ptr<SupabaseInviteRepository> _inviteRepository;
  std::shared_ptr<InviteModel> _inviteModel;
  // The window's observers.
  std::unique_ptr<NativeWindowOperations> _window;
  std::unique_ptr<SharingIndicator> _sharingIndicator;
  std::unique_ptr<RequestAttention> _requestAttention;
  // The account (none in a one-shot launch).
  std::shared_ptr<PreferencesAccountStore> _accountStore;
  std::shared_ptr<SupabaseAccountAuth> _accountAuth;
  std::shared_ptr<supabase::SupabaseClient> _accountClient;
  std::shared_ptr<SupabaseAccountRepository> _accountRepository;
  std::shared_ptr<AccountModel> _accountModel;
  // Links opened here.
  std::unique_ptr<QueuedLinkSource> _linkSource;
  std::shared_ptr<ShareLinkConsentModel> _shareLinkConsent;
  std::shared_ptr<InviteLinkRouter> _router;
  // Share links given from here (none in a one-shot launch).
  std::shared_ptr<GiveAccessModel> _giveAccess;
  Subscription _attach;
  bool _started = false;
  bool _quitting = false;
};

}  // namespace quelma
