#include "app/composition/app_composition.h"

#include "app/backend/signaling/supabase_signaling_channel.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/config/app_version.h"
#include "app/session/host/native_host_input_sink.h"
#include "app/session/invites/invite_links.h"

namespace quelma {
namespace {

void compositionLog(const std::string& line) { appLog("[composition] " + line); }

// A free coroutine, so nothing it reads lives in a lambda that could be gone when it resumes.
QCoro::Task<std::string> computerNameOf(QuelmaNative native) { co_return co_await native.getComputerName(); }

// The account client's token: the account login's, refreshed when it has expired; none when
// signed out. A refresh that fails is raised to the call (the repository tells no connection from a
// login that is gone).
QCoro::Task<std::optional<std::string>> accountToken(std::weak_ptr<SupabaseAccountAuth> auth) {
  auto live = auth.lock();
  if (!live) co_return std::nullopt;
  co_return co_await live->freshAccessToken();
}

// Stops viewing before the account goes: the pending request, the running session, the live
// invite.
QCoro::Task<void> endViewerOf(std::weak_ptr<ControllerSessionModel> controller, std::weak_ptr<InviteModel> invite) {
  if (auto live = controller.lock()) {
    co_await live->cancel();
    live->disconnect("viewer_signed_out");
  }
  if (auto live = invite.lock()) co_await live->cancel();
}

QCoro::Task<void> createInvite(std::weak_ptr<InviteModel> invite) {
  if (auto live = invite.lock()) co_await live->create();
}

// The unattended model follows the presence only once its flags are read, so the first sync compares
// against what is stored here.
QCoro::Task<void> loadThenFollow(std::weak_ptr<UnattendedModel> weakModel, std::weak_ptr<DevicePresence> weakPresence) {
  auto model = weakModel.lock();
  if (!model) co_return;
  co_await model->load();
  auto presence = weakPresence.lock();
  if (presence) model->follow(FollowedPresence::of(*presence));
}

}  // namespace

AppComposition::AppComposition(const LaunchContext& launch, const QuelmaNative& native,
                               std::shared_ptr<supabase::SupabaseClient> deviceClient,
                               std::shared_ptr<WebrtcApi> webrtc, Clock& clock, CompositionOptions options)
    : _platform(launch.platform), _oneShot(launch.oneShot), _webHost(launch.config.webHost), _native(native),
      _clock(clock), _client(std::move(deviceClient)), _preferences(launch.launchPreferences),
      _updateCheck(launch.updateCheck) {
  wireSettings(launch);
  wirePresence();
  if (!_oneShot) wireUnattended(launch);
  wirePermissions();
  wireTransport(std::move(webrtc), options);
  wireIce(launch);
  // The launch link: an invite code from the arguments, the environment or the program's name, or
  // a bare link argument (the desktop entry passes the opened link).
  std::optional<std::string> initialLink =
      launchLink(launch.arguments, launch.environment, launch.executablePath, _webHost);
  wireSessionModels(options);
  wireSafetyCode(launch);
  wireMonitorMenu(launch);
  wireInvites(initialLink.has_value());
  wireWindow();
  if (!_oneShot && launch.preferenceStore) wireAccount(launch);
  wireLinks(std::move(initialLink));
  if (!_oneShot) wireGiveAccess();
}

// The settings come first: the bridge, the ICE servers and the screens read them.
void AppComposition::wireSettings(const LaunchContext& launch) {
  // Network settings over the launch preferences.
  const std::string relayOnlyKey = launch.config.relayOnlyKey();
  std::weak_ptr<LaunchPreferences> preferences = _preferences;
  _network = std::make_shared<NetworkSettings>(
      [preferences, relayOnlyKey]() -> std::optional<bool> {
        auto store = preferences.lock();
        return store ? store->readFlag(relayOnlyKey) : std::nullopt;
      },
      [preferences, relayOnlyKey](bool value) {
        auto store = preferences.lock();
        if (store && !store->writeFlag(relayOnlyKey, value)) throw std::runtime_error("the setting could not be saved");
      },
      launch.config.iceRelayOnly);

  // The sound's choices over the same preferences.
  _sound = std::make_shared<SoundSettings>(
      [preferences](const std::string& key) -> std::optional<bool> {
        auto store = preferences.lock();
        return store ? store->readFlag(key) : std::nullopt;
      },
      [preferences](const std::string& key, bool value) {
        auto store = preferences.lock();
        if (store && !store->writeFlag(key, value)) throw std::runtime_error("the setting could not be saved");
      });
}

// The presence is this device's registration: unattended access, the ICE warm-up, the account and
// the link router all wait on it.
void AppComposition::wirePresence() {
  // The registration says which platform and build this is (a higher build ends old sessions as
  // an upgrade).
  const auto build = readAppBuild();
  _devices = std::make_shared<SupabaseDeviceRepository>(
      _client, DeviceSoftware{_platform, build ? std::optional<std::int64_t>(build->build) : std::nullopt});
  QuelmaNative nameSource = _native;
  _presence = DevicePresence::create(
      _devices, [nameSource] { return computerNameOf(nameSource); }, defaultDeviceLabel(_platform), _clock);
}

// Unattended access, only in a normal launch: made before the session models, whose host side asks
// it for the mode of an unattended session and whose controller side connects with its repository.
void AppComposition::wireUnattended(const LaunchContext& launch) {
  _unattendedRepository = std::make_shared<SupabaseUnattendedRepository>(_client);
  _unattendedNative = std::make_unique<NativeUnattended>(_native);
  UnattendedCollaborators unattended;
  unattended.repository = _unattendedRepository.get();
  unattended.native = _unattendedNative.get();
  unattended.preferences = _preferences.get();
  unattended.key = launch.config.unattendedKey();
  unattended.viewOnlyKey = launch.config.unattendedViewOnlyKey();
  unattended.clock = &_clock;
  _unattended = UnattendedModel::create(std::move(unattended));
  spawn(loadThenFollow(_unattended, _presence),
        [](std::exception_ptr error) { compositionLog("unattended load failed: " + describe(error)); });
}

// The permissions say whether this computer can share at all; the accept blocker reads them.
void AppComposition::wirePermissions() {
  _permissionsNative = std::make_unique<NativePermissions>(_native);
  _permissions = std::make_shared<PermissionsModel>(*_permissionsNative, _platform);
}

// What a session runs over: its backend rows and the one peer bridge. File-transfer support is
// looked up first: the bridge announces files only when this computer has somewhere to save them.
void AppComposition::wireTransport(std::shared_ptr<WebrtcApi> webrtc, const CompositionOptions& options) {
  _requests = std::make_shared<SupabaseRequestRepository>(_client);
  _sessions = std::make_shared<SupabaseSessionRepository>(_client);

  _hostInput = options.hostInput ? options.hostInput : hostInputSinkFor(_platform, _native);
  QuelmaNative nameSource = _native;
  _files = FilesSupport::forPlatform(
      _platform, [nameSource] { return computerNameOf(nameSource); }, options.downloadsSpace);
  // Partial files a crash left behind are of no use to anyone; a day old, no transfer owns them.
  if (_files) _files->saver->removeStaleParts(std::chrono::hours(24), _clock.wallNow());
  WebrtcPeerBridgeOptions bridgeOptions;
  bridgeOptions.hostInput = _hostInput;
  bridgeOptions.files = _files.has_value();
  bridgeOptions.shareSound = [sound = std::weak_ptr<SoundSettings>(_sound)] {
    auto settings = sound.lock();
    return settings && settings->shareSound();
  };
  _bridge = WebrtcPeerBridge::create(_platform, std::move(webrtc), _clock, bridgeOptions);
}

// The ICE servers, with TURN credentials fetched on the device client's current access token;
// warmed in start(), once the presence holds a registered device.
void AppComposition::wireIce(const LaunchContext& launch) {
  std::weak_ptr<supabase::SupabaseClient> client = _client;
  _turn = std::make_shared<HttpTurnRepository>(std::make_shared<supabase::QtTransport>(_clock),
                                               launch.config.turnCredentialsUrl(), launch.config.publishableKey,
                                               [client]() -> std::optional<std::string> {
                                                 auto live = client.lock();
                                                 if (!live || !live->auth()) return std::nullopt;
                                                 const auto& session = live->auth()->currentSession();
                                                 if (!session) return std::nullopt;
                                                 return session->accessToken;
                                               });

  std::weak_ptr<NetworkSettings> network = _network;
  IceServers::Options iceOptions;
  iceOptions.relayOnly = [network] {
    auto settings = network.lock();
    return settings && settings->relayOnly();
  };
  iceOptions.reportRelay = [network](bool available) {
    if (auto settings = network.lock()) settings->reportRelay(available);
  };
  iceOptions.fallbackStunUrls = launch.config.stunServers;
  _ice = IceServers::create(_turn, _clock, iceOptions);
}

// The two session models. The controller's host-busy test and the host's viewing test refer to
// each other's model; neither is called before both exist. The claim repository is made in every
// launch: a link handed over later by a second launch needs it too.
void AppComposition::wireSessionModels(const CompositionOptions& options) {
  _inviteClaims = std::make_shared<SupabaseInviteClaimRepository>(_client);
  _shareLinks = std::make_shared<SupabaseShareLinkRepository>(_client);

  _clipboard = options.clipboard ? options.clipboard : std::make_shared<NativeLocalClipboard>(_native);
  wireController();
  wireHost();
}

// Both session models resolve ICE through the servers and open signaling on the device client.
IceResolver AppComposition::iceResolver() const {
  std::weak_ptr<IceServers> ice = _ice;
  return [ice]() -> QCoro::Task<IceConfig> {
    auto servers = ice.lock();
    if (!servers) throw std::runtime_error("the ICE servers are gone");
    co_return co_await servers->resolve();
  };
}

SignalingOpener AppComposition::signalingOpener() const {
  std::weak_ptr<supabase::SupabaseClient> client = _client;
  return [client](const std::string& sessionId) -> std::shared_ptr<SignalingChannel> {
    return SupabaseSignalingChannel::join(client.lock(), sessionId);
  };
}

// The controller model first: the host model's viewing test reads it. What the host copied waits
// while the session is not in front (the foreground clipboard).
void AppComposition::wireController() {
  ControllerCollaborators controller;
  controller.requests = _requests.get();
  controller.sessions = _sessions.get();
  controller.bridge = _bridge.get();
  controller.openSignaling = signalingOpener();
  controller.iceResolver = iceResolver();
  controller.hostBusy = [this] { return hostBusy(); };
  _controllerClipboard = ForegroundClipboard::create(_clipboard, _clock, [this] { return inFront(); });
  controller.clipboard = _controllerClipboard.get();
  controller.inboxOpen = [this] { return inFront(); };
  std::weak_ptr<DevicePresence> ownPresence = _presence;
  controller.ownComputerId = [ownPresence]() -> std::optional<std::string> {
    auto live = ownPresence.lock();
    if (!live || !live->device()) return std::nullopt;
    return live->device()->computerId;
  };
  controller.platform = _platform;
  controller.clock = &_clock;
  controller.unattended = _unattendedRepository.get();
  controller.files = _files;
  controller.shareLinks = _shareLinks.get();
  _controller = ControllerSessionModel::create(std::move(controller));
}

// The host model: its accept blocker reads the update check and the permissions, its unattended
// mode the unattended model, all made before it.
void AppComposition::wireHost() {
  HostCollaborators host;
  host.requests = _requests.get();
  host.sessions = _sessions.get();
  host.inviteClaims = _inviteClaims.get();
  host.bridge = _bridge.get();
  host.openSignaling = signalingOpener();
  host.iceResolver = iceResolver();
  host.acceptBlocker = [this] { return acceptBlocker(); };
  host.viewing = [this] { return viewing(); };
  std::weak_ptr<UnattendedModel> unattendedModel = _unattended;
  host.unattendedMode = [unattendedModel]() -> std::optional<SessionMode> {
    auto model = unattendedModel.lock();
    return model ? model->modeWhenOn() : std::nullopt;
  };
  host.clipboard = _clipboard.get();
  host.platform = _platform;
  host.clock = &_clock;
  host.files = _files;
  _host = HostSessionModel::create(std::move(host));
}

// The safety code of the running session, on whichever side runs it; checks are remembered per far
// device (by Computer ID) in a normal launch, for the session only in a one-shot launch.
void AppComposition::wireSafetyCode(const LaunchContext& launch) {
  _safetyCode = std::make_unique<SafetyCodeModel>(
      *_bridge,
      [this]() -> std::optional<std::string> {
        if (const auto* active = std::get_if<HostActive>(&_host->state())) return active->requesterComputerId;
        if (const auto* connecting = std::get_if<HostConnecting>(&_host->state()))
          return connecting->requesterComputerId;
        if (const auto* active = std::get_if<ControllerActive>(&_controller->state())) return active->computerId;
        if (const auto* connecting = std::get_if<ControllerConnecting>(&_controller->state())) {
          return connecting->computerId;
        }
        return std::nullopt;
      },
      _oneShot ? nullptr : launch.preferenceStore, launch.config.safetyCodesKey());
}

// The viewer's monitor pick, remembered per far computer like the safety code's checks.
void AppComposition::wireMonitorMenu(const LaunchContext& launch) {
  _monitorMenu = std::make_unique<MonitorMenuModel>(
      *_bridge,
      [this]() -> std::optional<std::string> {
        if (const auto* active = std::get_if<ControllerActive>(&_controller->state())) return active->computerId;
        if (const auto* connecting = std::get_if<ControllerConnecting>(&_controller->state())) {
          return connecting->computerId;
        }
        return std::nullopt;
      },
      _oneShot ? nullptr : launch.preferenceStore, launch.config.monitorChoicesKey());
}

// Invites: the launch invite model checks a link this launch came with before the host side opens
// it; the invite model makes this side's own invites and joins the session they bring. Busy: in a
// session on either side, or answering a request on its own.
void AppComposition::wireInvites(bool launchedWithLink) {
  if (launchedWithLink) _launchInvite = LaunchInviteModel::create(*_inviteClaims, InviteHost::of(*_host));

  _inviteRepository = std::make_shared<SupabaseInviteRepository>(_client);
  InviteCollaborators invite;
  invite.invites = _inviteRepository.get();
  invite.sessions = _sessions.get();
  invite.busy = [this] { return !std::holds_alternative<ControllerIdle>(_controller->state()) || hostBusy(); };
  std::weak_ptr<ControllerSessionModel> joiner = _controller;
  invite.join = [joiner](std::string sessionId) -> QCoro::Task<void> {
    if (auto live = joiner.lock()) co_await live->joinSession(std::move(sessionId));
  };
  invite.clock = &_clock;
  invite.platform = _platform;
  invite.webHost = _webHost;
  _inviteModel = InviteModel::create(std::move(invite));
}

// The window's observers follow the host model (sharing badge, attention on a request) and start
// at once.
void AppComposition::wireWindow() {
  _window = std::make_unique<NativeWindowOperations>(_native);
  if (_platform == QuelmaPlatform::windows || _platform == QuelmaPlatform::linux) {
    _sharingIndicator = std::make_unique<SharingIndicator>(*_host, *_window);
    _sharingIndicator->start();
  }
  _requestAttention = std::make_unique<RequestAttention>(*_host, *_window);
  _requestAttention->start();
}

// The account, only in normal launches: its own login and client, made after the session and
// invite models, which signing out ends and an account-required refusal sends here.
void AppComposition::wireAccount(const LaunchContext& launch) {
  _accountStore = std::make_shared<PreferencesAccountStore>(launch.preferenceStore, launch.config.quelmaProfile);
  auto transport = std::make_shared<supabase::QtTransport>(_clock);
  _accountAuth = SupabaseAccountAuth::create(launch.config.backendUrl, launch.config.publishableKey, _accountStore,
                                             _clock, transport);
  supabase::ClientOptions accountOptions;
  accountOptions.url = launch.config.backendUrl;
  accountOptions.publishableKey = launch.config.publishableKey;
  std::weak_ptr<SupabaseAccountAuth> auth = _accountAuth;
  accountOptions.accessToken = [auth] { return accountToken(auth); };
  _accountClient = supabase::SupabaseClient::create(std::move(accountOptions), _clock, transport);
  _accountRepository = std::make_shared<SupabaseAccountRepository>(_client, _accountClient);
  AccountCollaborators account;
  account.auth = _accountAuth.get();
  account.repository = _accountRepository.get();
  account.store = _accountStore.get();
  std::weak_ptr<DevicePresence> presence = _presence;
  account.presence.notifier = _presence.get();
  account.presence.deviceId = [presence]() -> std::optional<std::string> {
    auto live = presence.lock();
    if (!live || !live->device()) return std::nullopt;
    return live->device()->id;
  };
  account.presence.online = [presence] {
    auto live = presence.lock();
    return live && live->status() == PresenceStatus::online;
  };
  std::weak_ptr<ControllerSessionModel> controllerModel = _controller;
  std::weak_ptr<InviteModel> inviteModel = _inviteModel;
  account.endViewer = [controllerModel, inviteModel] { return endViewerOf(controllerModel, inviteModel); };
  account.viewing = [this] { return viewing(); };
  account.clock = &_clock;
  _accountModel = AccountModel::create(std::move(account));
  spawn(_accountModel->start(),
        [](std::exception_ptr error) { compositionLog("the account model failed to start: " + describe(error)); });
  wireAccountRequired(_accountModel, _controller);
  // An invite refused for want of an account: sign in (or re-link), then create it again.
  std::weak_ptr<AccountModel> weakAccount = _accountModel;
  _inviteModel->accountRequiredHook = [weakAccount, inviteModel] {
    auto live = weakAccount.lock();
    if (!live) return;
    spawn(live->onAccountRequired([inviteModel] { return createInvite(inviteModel); }),
          [](std::exception_ptr error) { compositionLog("invite account prompt failed: " + describe(error)); });
  };
}

// Links opened here: the launch link and whatever a later launch hands over (fed through
// linkSource()). Invite links go to the launch model when there is one, else to the host model;
// share links ask first (the consent card), and only Connect hands them to the controller model.
// Made last of the models, since it reaches most of them (the account's e-mail among them). The
// router is started in start().
void AppComposition::wireLinks(std::optional<std::string> initialLink) {
  _linkSource = std::make_unique<QueuedLinkSource>(std::move(initialLink));
  RouterCollaborators router;
  router.source = _linkSource.get();
  router.presence = RouterPresence::of(*_presence);
  std::weak_ptr<HostSessionModel> hostModel = _host;
  router.openInvite = [hostModel](std::string code) {
    auto live = hostModel.lock();
    return live && live->openInvite(std::move(code));
  };
  if (_launchInvite) {
    std::weak_ptr<LaunchInviteModel> launchModel = _launchInvite;
    router.launchOpen = [launchModel](std::string code) -> QCoro::Task<void> {
      if (auto live = launchModel.lock()) co_await live->open(std::move(code));
    };
  }
  ShareLinkConsentCollaborators consent;
  consent.links = _shareLinks.get();
  consent.clock = &_clock;
  std::weak_ptr<ControllerSessionModel> joiner = _controller;
  consent.open = [joiner](std::string code) -> QCoro::Task<void> {
    if (auto live = joiner.lock()) co_await live->openShareLink(std::move(code));
  };
  consent.blocked = [this] { return !std::holds_alternative<ControllerIdle>(_controller->state()) || hostBusy(); };
  std::weak_ptr<AccountModel> emailSource = _accountModel;
  consent.accountEmail = [emailSource]() -> std::optional<std::string> {
    // The backend copies a linked account's name and e-mail into every request this device makes.
    auto live = emailSource.lock();
    if (!live || !live->linked()) return std::nullopt;
    const auto user = live->auth().user();
    if (!user || user->email.empty()) return std::nullopt;
    return user->email;
  };
  consent.bringForward = [this] {
    if (_window) {
      spawn(_window->bringForward(),
            [](std::exception_ptr error) { compositionLog("bringing the window forward failed: " + describe(error)); });
    }
  };
  _shareLinkConsent = ShareLinkConsentModel::create(std::move(consent));
  std::weak_ptr<ShareLinkConsentModel> consentModel = _shareLinkConsent;
  router.openShareLink = [consentModel](std::string code) -> QCoro::Task<void> {
    if (auto live = consentModel.lock()) live->offer(std::move(code));
    co_return;
  };
  router.webHost = _webHost;
  _router = InviteLinkRouter::create(std::move(router));
}

// Share links given from here, only in normal launches; nothing else depends on them.
void AppComposition::wireGiveAccess() { _giveAccess = GiveAccessModel::create({_shareLinks.get(), &_clock, _webHost}); }

void AppComposition::start() {
  if (_started) return;
  _started = true;
  // The ICE warm-up, once the presence holds a registered device.
  std::weak_ptr<DevicePresence> presence = _presence;
  _ice->warmWhen(*_presence, [presence] {
    auto live = presence.lock();
    return live && live->device().has_value();
  });
  // The host watches the registered device's requests (the home screen does the same; attach is
  // idempotent).
  auto attach = [this] {
    if (const auto& device = _presence->device()) _host->attach(device->id);
  };
  _attach = _presence->addListener(attach);
  attach();
  spawn(_presence->start(), [](std::exception_ptr error) { compositionLog("presence failed: " + describe(error)); });
  // Links: delivered once the presence holds a registered device.
  spawn(_router->start(), [](std::exception_ptr error) { compositionLog("link router failed: " + describe(error)); });
}

void AppComposition::setInFront(std::function<bool()> inFront) {
  _inFront = std::move(inFront);
  inFrontChanged();
}

void AppComposition::inFrontChanged() {
  if (_controllerClipboard) _controllerClipboard->inFrontChanged();
  if (_controller) _controller->inboxChanged();
}

QCoro::Task<void> AppComposition::endForQuit() {
  if (_quitting) co_return;
  _quitting = true;
  auto atRest = [this] {
    return std::holds_alternative<ControllerIdle>(_controller->state()) &&
           (std::holds_alternative<HostIdle>(_host->state()) || std::holds_alternative<HostIncoming>(_host->state()));
  };
  try {
    if (!atRest()) compositionLog("quitting: ending the session");
    _controller->disconnect("user");
    _host->endForQuit();
    co_await withTimeout(_clock, quitSettleTime, _controller->cancel());
  } catch (const std::exception& error) {
    compositionLog(std::string("ending the session for the quit failed: ") + error.what());
  }
  const auto settleBy = _clock.monotonicNow() + quitSettleTime;
  while (!atRest() && _clock.monotonicNow() < settleBy) co_await sleepFor(_clock, std::chrono::milliseconds(50));
  if (!atRest()) compositionLog("quitting: the session did not end in time");
  co_await _presence->end();
}

bool AppComposition::hostBusy() const {
  return !std::holds_alternative<HostIdle>(_host->state()) || _host->answeringOnItsOwn();
}

bool AppComposition::viewing() const {
  return !std::holds_alternative<ControllerIdle>(_controller->state()) ||
         (_inviteModel && _inviteModel->creatingOrLive());
}

std::optional<std::string> AppComposition::acceptBlocker() const {
  if (_updateCheck) {
    if (auto blocker = _updateCheck->acceptBlocker()) return blocker;
  }
  return _permissions->acceptBlocker();
}

AppComposition::~AppComposition() {
  // A running session ends from both sides before anything it uses goes; then the members go in
  // the reverse of the order they were built in. Teardown runs one step after another; a failing
  // step is logged and the next still runs.
  _attach.cancel();
  try {
    _controller->disconnect("user");
    _host->stop();
  } catch (const std::exception& error) {
    compositionLog(std::string("ending the session failed: ") + error.what());
  }
  if (_controller) _controller->accountRequiredAction = nullptr;
  if (_inviteModel) _inviteModel->accountRequiredHook = nullptr;
}

}  // namespace quelma
