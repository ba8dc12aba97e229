#include "app/composition/headless.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <set>

#include "app/backend/devices/computer_id.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/composition/headless_files.h"
#include "app/composition/program.h"
#include "app/composition/single_instance.h"
#include "app/session/invites/invite_links.h"

namespace quelma {
namespace {

void printLine(const std::string& line) {
  std::cout << line << std::endl;  // flushed: tests read it line by line
}

std::string quoted(const std::optional<std::string>& text) { return text ? " notice=\"" + *text + "\"" : ""; }

std::string describeHost(const HostSessionModel& model) {
  std::string line = "host ";
  std::visit(
      [&line](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, HostIdle>) {
          line += "idle";
        } else if constexpr (std::is_same_v<State, HostIncoming>) {
          line += "incoming request=" + state.request.id + " from=" + state.request.requesterComputerId;
        } else if constexpr (std::is_same_v<State, HostInvited>) {
          line += std::string("invited") + (state.claiming ? " claiming" : "");
        } else if constexpr (std::is_same_v<State, HostConnecting>) {
          line += "connecting session=" + state.session.id;
        } else {
          line += "active session=" + state.session.id;
        }
      },
      model.state());
  line += " mode=" + std::string(sessionModeName(model.mode()));
  if (model.activeNote()) line += " note=\"" + *model.activeNote() + "\"";
  return line + quoted(model.notice());
}

std::string describeController(const ControllerSessionModel& model) {
  std::string line = "controller ";
  std::visit(
      [&line](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, ControllerIdle>) {
          line += "idle";
        } else if constexpr (std::is_same_v<State, ControllerRequesting>) {
          line += "requesting";
        } else if constexpr (std::is_same_v<State, ControllerWaiting>) {
          line += "waiting request=" + state.request.id;
        } else if constexpr (std::is_same_v<State, ControllerJoining>) {
          line += "joining";
        } else if constexpr (std::is_same_v<State, ControllerConnecting>) {
          line += "connecting session=" + state.session.id;
        } else {
          line += "active session=" + state.session.id;
        }
      },
      model.state());
  return line + quoted(model.notice());
}

std::string describeInvite(const InviteModel& model) {
  std::string line = "invite ";
  std::visit(
      [&line](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, InviteIdle>) {
          line += "idle";
        } else if constexpr (std::is_same_v<State, InviteCreating>) {
          line += "creating";
        } else if constexpr (std::is_same_v<State, InviteLive>) {
          line += "live";
        } else {
          line += "expired";
        }
      },
      model.state());
  return line + quoted(model.notice());
}

std::string describeGiveAccess(const GiveAccessModel& model) {
  std::string line = "give-access ";
  std::visit(
      [&line](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, GiveAccessIdle>) {
          line += "idle";
        } else if constexpr (std::is_same_v<State, GiveAccessCreating>) {
          line += "creating";
        } else if constexpr (std::is_same_v<State, GiveAccessLive>) {
          line += "live mode=" + std::string(sessionModeName(state.link.mode));
        } else {
          line += "ended " + std::string(giveAccessEndingName(state.ending));
        }
      },
      model.state());
  return line + quoted(model.notice());
}

// Turns unattended access on (control, no start at login) or off and prints how it went; never the
// password.
QCoro::Task<void> switchUnattended(UnattendedModel* model, std::optional<std::string> password) {
  // One await per statement: GCC 12 mishandles co_await inside a conditional expression.
  std::optional<std::string> refusal;
  if (password) {
    refusal = co_await model->turnOn(*password, *password, SessionMode::control, false);
  } else {
    refusal = co_await model->turnOff();
  }
  const std::string state = model->enabled() ? "on" : "off";
  printLine("unattended " + state + quoted(refusal));
}

// SIGTERM / SIGINT reach the event loop through a socket pair: a handler may only write().
int signalFds[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signalFds[0], &byte, 1);
}

class HeadlessWindow final : public ProgramWindow {
public:
  explicit HeadlessWindow(const QuelmaNative& native) : _native(native) {}
  void show(std::unique_ptr<QWidget> root) override {
    // Only start-up's error screens arrive here: there is no window to show them in.
    printLine("start-up stopped: " + (root ? root->objectName().toStdString() : std::string("no screen")));
    QTimer::singleShot(0, [] { QApplication::exit(2); });
  }
  const QuelmaNative& native() override { return _native; }

private:
  const QuelmaNative& _native;
};

// Prints a line only when it differs from the previous one of the same source.
class LinePrinter {
public:
  void print(const std::string& line) {
    if (line == _last) return;
    _last = line;
    printLine(line);
  }

private:
  std::string _last;
};

void chooseShareLink(const AppComposition& app, std::set<std::string>& chosen, const std::string& link) {
  const auto parsed = parseLink(link, app.webHost());
  if (parsed && parsed->kind == LinkKind::share) chosen.insert(parsed->code);
}

}  // namespace

std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string& error) {
  if (std::find(arguments.begin(), arguments.end(), "--headless") == arguments.end()) return std::nullopt;
  HeadlessOptions options;
  for (std::size_t i = 0; i < arguments.size() && error.empty(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return arguments[++i];
    };
    auto computerId = [&](const char* name) -> std::optional<std::string> {
      const auto text = value(name);
      if (!text) return std::nullopt;
      auto id = parseComputerId(*text);
      if (!id) error = std::string(name) + " needs a 9-digit Computer ID";
      return id;
    };
    if (argument == "--headless") {
      continue;
    } else if (argument == "--profile") {
      options.profile = value("--profile");
    } else if (argument == "--connect") {
      options.connectTo = computerId("--connect");
    } else if (argument == "--accept-from") {
      options.acceptFrom = computerId("--accept-from");
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--invite") {
      // Read again from the arguments by the launch; a bad code falls back as in a normal launch.
      value("--invite");
    } else if (argument.rfind("--invite=", 0) == 0 || argument == "--one-shot") {
      continue;
    } else if (argument.rfind("-", 0) != 0) {
      // A bare argument: the link this launch was opened with (only invite and share links are
      // taken, by the launch).
      options.links.push_back(argument);
    } else {
      error = "unknown option " + argument + " (see quelma --headless --help)";
    }
  }
  return options;
}

const char* headlessUsage() {
  return "Usage: quelma --headless [--profile NAME] [--connect ID] [--accept-from ID] [--one-shot]\n"
         "                        [--invite CODE | LINK]\n"
         "\n"
         "Runs Quelma without a window and prints this computer's Computer ID and every change of\n"
         "its sessions, one line each.\n"
         "  --profile NAME     keep this copy's login and settings apart (as QUELMA_PROFILE)\n"
         "  --connect ID       ask the computer with this Computer ID for a session\n"
         "  --accept-from ID   accept requests from this Computer ID without asking; every other\n"
         "                     request waits for the line \"accept\" on standard input\n"
         "  --invite CODE      open this invite code (also --invite=CODE), as a normal launch does\n"
         "  LINK               open this invite or share link (quelma://j/CODE, quelma://s/CODE or\n"
         "                     the web link)\n"
         "\n"
         "Lines on standard input: \"connect ID\", \"accept\", \"decline\", \"stop\" (stop sharing),\n"
         "\"disconnect\", \"copy TEXT\" (puts TEXT on this computer's clipboard), \"send PATH\" (a file),\n"
         "\"cancel-files\", \"quit\"; and, unless one-shot, \"unattended-on PASSWORD\", \"unattended-off\" and\n"
         "\"connect-password ID PASSWORD\" (ID in digits).\n"
         "Links: \"invite\" (prints \"invite link: URL\" once live), \"open LINK\" (an invite or share\n"
         "link, as if opened here), \"consent\" (shares this screen with an opened invite's sender);\n"
         "unless one-shot, \"share view\" or \"share control\" (prints \"share link: URL\") and\n"
         "\"revoke\" (cancels it).\n";
}

int runHeadless(const QuelmaNative& native, StartupInputs inputs, HeadlessOptions options,
                const HeadlessCustomisation& customise) {
  if (options.help) {
    std::fputs(headlessUsage(), stdout);
    return 0;
  }
  if (options.profile) inputs.environment["QUELMA_PROFILE"] = *options.profile;

  // The same profile is the same copy, with a window or without: a second headless copy of a
  // profile that runs hands over and ends.
  const auto profile = inputs.environment.find("QUELMA_PROFILE");
  auto claimed = claimOrHandOff(profile == inputs.environment.end() ? std::string() : profile->second,
                                launchLinkText(inputs.arguments, inputs.environment, inputs.executablePath));
  if (const int* code = std::get_if<int>(&claimed)) return *code;
  const auto instance = std::move(std::get<std::unique_ptr<SingleInstance>>(claimed));
  instance->setOnHandOff([] { printLine("handed-over"); });

  ProgramOptions programOptions;
  // The X display when there is one; a Wayland desktop's screen cast when there is only that.
  const bool waylandOnly = !inputs.environment.count("DISPLAY") && inputs.environment.count("WAYLAND_DISPLAY");
  programOptions.webrtc.capture =
      waylandOnly ? gst::LiveWebrtcOptions::Capture::wayland : gst::LiveWebrtcOptions::Capture::x11;
  if (customise) customise(programOptions, native);
  if (programOptions.webrtc.capture == gst::LiveWebrtcOptions::Capture::x11 && !inputs.environment.count("DISPLAY")) {
    std::fputs(
        "quelma: no X display (DISPLAY is not set) and no Wayland desktop (WAYLAND_DISPLAY); there is no "
        "screen to share.\n",
        stderr);
    return 2;
  }

  LinePrinter hostLines;
  LinePrinter controllerLines;
  LinePrinter inviteLines;
  LinePrinter giveAccessLines;
  std::vector<Subscription> subscriptions;
  bool idPrinted = false;
  bool connectAsked = false;
  bool firstFrame = false;
  std::string acceptedRequest;
  std::unique_ptr<HeadlessFiles> files;
  std::set<std::string> chosenShareLinks;
  programOptions.onComposed = [&](AppComposition& app, ProgramWindow&) {
    takeHandedOverLinks(instance.get(), app);
    files = std::make_unique<HeadlessFiles>(app, printLine);
    auto& host = app.hostModel();
    auto& controller = app.controllerModel();
    subscriptions.push_back(host.addListener([&host, &hostLines, &options, &acceptedRequest] {
      hostLines.print(describeHost(host));
      const auto* incoming = std::get_if<HostIncoming>(&host.state());
      // Only the computer the person named is let in without asking, and each request once.
      if (incoming && options.acceptFrom && incoming->request.requesterComputerId == *options.acceptFrom &&
          incoming->request.id != acceptedRequest) {
        acceptedRequest = incoming->request.id;
        spawn(host.accept());
      }
    }));
    subscriptions.push_back(controller.addListener([&controller, &controllerLines, &firstFrame] {
      controllerLines.print(describeController(controller));
      if (std::holds_alternative<ControllerIdle>(controller.state())) firstFrame = false;
    }));
    subscriptions.push_back(app.bridge().listenEvents([&firstFrame](const BridgeEvent& event) {
      if (const auto* channel = std::get_if<DataChannelStateEvent>(&event)) {
        printLine(channel->open ? "input-channel open" : "input-channel closed");
      }
      if (const auto* safety = std::get_if<SafetyCodeEvent>(&event)) printLine("safety code: " + safety->code);
      if (std::holds_alternative<RemoteVideoEvent>(event) && !firstFrame) {
        firstFrame = true;
        printLine("first-frame");
      }
    }));
    if (auto* invite = app.inviteModel()) {
      subscriptions.push_back(invite->addListener([invite, &inviteLines] {
        inviteLines.print(describeInvite(*invite));
        if (const auto* live = std::get_if<InviteLive>(&invite->state()))
          inviteLines.print("invite link: " + live->link);
      }));
    }
    if (auto* giveAccess = app.giveAccessModel()) {
      subscriptions.push_back(giveAccess->addListener([giveAccess, &giveAccessLines] {
        giveAccessLines.print(describeGiveAccess(*giveAccess));
        if (const auto* live = std::get_if<GiveAccessLive>(&giveAccess->state())) {
          giveAccessLines.print("share link: " + live->url);
        }
      }));
    }
    if (auto* launch = app.launchInviteModel()) {
      subscriptions.push_back(launch->addListener([launch] {
        if (launch->dead()) printLine("launch link dead");
      }));
    }
    // A share link the person named on the command line or typed ("open LINK") was their choice:
    // it goes on to the controller as it is, without the card a window shows. A link another
    // launch hands over still waits on its card, as in the window.
    for (const auto& link : options.links) chooseShareLink(app, chosenShareLinks, link);
    if (auto* consent = app.shareLinkConsent()) {
      subscriptions.push_back(consent->addListener([consent, &controller, &chosenShareLinks] {
        const auto& offer = consent->current();
        if (!offer || !chosenShareLinks.contains(offer->code)) return;
        const std::string code = offer->code;
        chosenShareLinks.erase(code);
        consent->cancel();
        spawn(controller.openShareLink(code));
      }));
    }
    auto& presence = app.presence();
    subscriptions.push_back(presence.addListener([&presence, &controller, &idPrinted, &connectAsked, &options] {
      const auto& device = presence.device();
      if (!device) return;
      if (!idPrinted) {
        idPrinted = true;
        printLine("computer-id " + device->computerId);
      }
      if (options.connectTo && !connectAsked && presence.status() == PresenceStatus::online) {
        connectAsked = true;
        spawn(controller.connect(*options.connectTo));
      }
    }));
  };

  // What "copy" writes to: the composition's clipboard.
  std::shared_ptr<LocalClipboard> clipboard = programOptions.composition.clipboard;
  if (!clipboard) clipboard = std::make_shared<NativeLocalClipboard>(native);
  Program program(std::move(programOptions));

  // Stopping: leave the session from both sides, give the "bye" a moment to go out, then tear the
  // composition down in order and leave the loop.
  bool stopping = false;
  auto stop = [&] {
    if (stopping) return;
    stopping = true;
    printLine("stopping");
    if (auto* app = program.composition()) {
      app->controllerModel().disconnect("user");
      app->hostModel().stop();
    }
    QTimer::singleShot(500, [&] {
      subscriptions.clear();
      files.reset();
      instance->setOnLink({});
      program.dispose();
      QApplication::exit(0);
    });
  };

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalFds) != 0) return 2;
  QSocketNotifier signalNotifier(signalFds[1], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    char byte = 0;
    [[maybe_unused]] auto got = ::read(signalFds[1], &byte, 1);
    stop();
  });
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      input.setEnabled(false);
      return;
    }
    auto* app = program.composition();
    appLog("[headless] command: " + line.substr(0, line.find(' ')));
    if (line == "quit") {
      stop();
    } else if (!app) {
      printLine("not started yet");
    } else if (line.rfind("connect ", 0) == 0) {
      spawn(app->controllerModel().connect(line.substr(8)));
    } else if (line.rfind("connect-password ", 0) == 0) {
      const std::string rest = line.substr(17);
      const auto gap = rest.find(' ');
      if (gap == std::string::npos) {
        printLine("connect-password needs an ID and a password");
      } else {
        spawn(app->controllerModel().connect(rest.substr(0, gap), rest.substr(gap + 1)));
      }
    } else if (line.rfind("unattended-on ", 0) == 0 || line == "unattended-off") {
      if (!app->unattendedModel()) {
        printLine("unattended unavailable");
      } else {
        std::optional<std::string> password;
        if (line != "unattended-off") password = line.substr(14);
        spawn(switchUnattended(app->unattendedModel(), std::move(password)));
      }
    } else if (line == "invite") {
      spawn(app->inviteModel()->create());
    } else if (line == "share view" || line == "share control") {
      if (auto* giveAccess = app->giveAccessModel()) {
        giveAccess->setMode(line == "share control" ? SessionMode::control : SessionMode::view);
        spawn(giveAccess->create());
      } else {
        printLine("share links unavailable");
      }
    } else if (line == "revoke") {
      if (auto* giveAccess = app->giveAccessModel()) spawn(giveAccess->revoke());
    } else if (line.rfind("open ", 0) == 0) {
      chooseShareLink(*app, chosenShareLinks, line.substr(5));
      app->linkRouter()->onLink(line.substr(5));
    } else if (line == "consent") {
      spawn(app->hostModel().shareInvite());
    } else if (line == "accept") {
      spawn(app->hostModel().accept());
    } else if (line == "decline") {
      spawn(app->hostModel().reject());
    } else if (line == "stop") {
      app->hostModel().stop();
    } else if (line == "disconnect") {
      app->controllerModel().disconnect("user");
    } else if (files && files->command(line)) {
    } else if (line.rfind("copy ", 0) == 0) {
      spawn(clipboard->write(line.substr(5)));
    } else if (line.rfind("move ", 0) == 0) {
      double x = 0;
      double y = 0;
      if (std::sscanf(line.c_str() + 5, "%lf %lf", &x, &y) == 2) app->controllerModel().sendInput(MouseMoveInput{x, y});
    }
  });

  HeadlessWindow window(native);
  spawn(appMain(window, std::move(inputs), program.steps()), [](std::exception_ptr error) {
    printLine("start-up failed: " + describe(error));
    QApplication::exit(1);
  });
  const int code = QApplication::exec();
  subscriptions.clear();
  files.reset();
  instance->setOnLink({});
  program.dispose();
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  ::close(signalFds[0]);
  ::close(signalFds[1]);
  return code;
}

}  // namespace quelma
