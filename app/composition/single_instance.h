#pragma once
// One running copy of Quelma per user and profile. The first launch holds a lock file and listens
// on a local socket that only this user can reach (a Unix socket in the user's runtime folder on
// Linux, a named pipe on Windows). A later launch of the same profile — a link opened from the
// desktop, the menu entry, a second headless copy — hands the running copy the link it was
// started with (if any) and ends; the running copy raises its window and passes the link on.
//
// Whatever arrives on the socket is treated as hostile: one line of at most 2 KiB, passed on only
// when it looks like a link; anything else, and a client that stays silent, is dropped.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config/app_config.h"

namespace quelma {

// The longest link a hand-off carries, in bytes (without the line feed that ends it).
inline constexpr std::size_t kHandOffLinkLimit = 2048;

// True for a text a later launch may hand over as a link: at most 2 KiB of valid UTF-8 without
// control characters, a URL whose scheme is "quelma", "https" or "http" followed by "://". What the
// link means is for its reader to decide.
bool looksLikeLaunchLink(std::string_view text);

// The link text this launch was started with: its invite code ("--invite", QUELMA_INVITE or the
// program file's name) as a scheme link, else the first argument that begins with "quelma://",
// "https://" or "http://" (the desktop passes a link it opens as a bare argument); nothing else.
std::optional<std::string> launchLinkText(const std::vector<std::string>& arguments,
                                          const Environment& environment = {}, std::string_view executablePath = {});

struct HandOffTiming {
  // How long a connected client may take to send its line.
  std::chrono::milliseconds read{2000};
};

class SingleInstance : public QObject {
public:
  // Where the copy of one profile listens, and the lock that decides which copy that is.
  struct Names {
    QString server;  // the socket's path (Linux) or the pipe's name (Windows)
    QString lock;    // a file path
  };

  // The names for `profile` (empty: the default profile) of this user. On Linux they sit in
  // $XDG_RUNTIME_DIR, or in an owner-only folder under the temporary folder when that is not set.
  // Nothing (with `error` set) when no such folder can be had safely.
  static std::optional<Names> namesFor(const std::string& profile, std::string& error);

  // Makes this process the running copy of `profile`. Null, with the reason in `error`, when
  // another copy holds it: the caller hands off and ends. When the lock or the socket cannot be
  // set up at all, the copy runs alone (not listening) and `error` says why.
  static std::unique_ptr<SingleInstance> claim(const std::string& profile, std::string& error);
  static std::unique_ptr<SingleInstance> claim(const Names& names, std::string& error,
                                               HandOffTiming timing = HandOffTiming());

  // Tells the running copy of `profile` about this launch, with its link (dropped unless it looks
  // like one). Waits (blocking) up to `limit` for the copy to listen and to confirm; false when it
  // did not.
  static bool handOff(const std::string& profile, const std::optional<std::string>& link,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  static bool handOff(const Names& names, const std::optional<std::string>& link,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when this copy runs alone: later launches cannot reach it.
  bool listening() const { return _server != nullptr; }

  // Called on the event loop for every accepted hand-off (raise the window here).
  void setOnHandOff(std::function<void()> onHandOff) { _onHandOff = std::move(onHandOff); }
  // Called on the event loop for the link of each accepted hand-off that carries one. Links that
  // arrive before a handler is set are kept (the last few) and given to it when it is set.
  void setOnLink(std::function<void(const std::string&)> onLink);

private:
  SingleInstance(std::unique_ptr<QLockFile> lock, HandOffTiming timing);
  void listen(const QString& serverName, std::string& error);
  void accept();
  void received(const std::optional<std::string>& link);

  std::unique_ptr<QLockFile> _lock;
  HandOffTiming _timing;
  std::unique_ptr<QLocalServer> _server;
  int _pending = 0;
  std::function<void()> _onHandOff;
  std::function<void(const std::string&)> _onLink;
  std::deque<std::string> _unclaimedLinks;
};

// The start of a launch: this process as the running copy of `profile`; or, when another copy
// runs it, that copy told of this launch and `link`, and the exit code for this process (0 when
// the copy took it over, 1 when it did not answer), with a line on standard error. Needs a
// QCoreApplication.
std::variant<std::unique_ptr<SingleInstance>, int> claimOrHandOff(const std::string& profile,
                                                                  const std::optional<std::string>& link);

}  // namespace quelma
