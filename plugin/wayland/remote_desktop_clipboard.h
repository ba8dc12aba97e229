#pragma once
// The desktop's clipboard as the GNOME compositor's remote-desktop session sees it. A Wayland
// client learns of the clipboard only while one of its windows has the keyboard focus; the
// session is told of every change whoever has the focus, and reads the text through a pipe.
//
// Each change is read at once, in the background (the platform thread never waits on the program
// that copied), and counted when its text is in; the last text read is what `read` answers. The
// portal's sessions have no such clipboard here (its Clipboard interface is newer than this
// desktop's portal), so for them `active` stays false and the caller keeps the toolkit's.

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugin/core/input_system.h"
#include "plugin/core/platform_services.h"

namespace quelma::plugin {

class RemoteDesktopClipboard final : public QObject, public SessionClipboard {
  Q_OBJECT
public:
  using Log = std::function<void(const std::string&)>;
  explicit RemoteDesktopClipboard(Log log);
  ~RemoteDesktopClipboard() override;

  // The session that shares the screen (a mutter one turns the clipboard on); none or another
  // kind turns it off.
  void setTarget(const RemoteDesktopTarget& target) override;
  // Whether the session's clipboard is on.
  bool active() const override { return !_session.isEmpty(); }
  // Changes seen since this object was made.
  std::int64_t changes() const override { return _changes; }
  // The text of the last change; none when it had no text, was marked secret or could not be read.
  std::optional<std::string> read() const override { return _text; }

  // Texts longer than this are not read (nothing that long is sent on).
  static constexpr std::size_t kMaxText = 1 << 20;

private Q_SLOTS:
  void ownerChanged(const QVariantMap& options);

private:
  void stop();
  void cancelRead();
  // Counts the change whose text (or none) is now known.
  void finishRead(std::optional<std::string> text);
  void readMore();

  Log _log;
  QString _session;
  bool _enabling = false;  // until the compositor answers EnableClipboard
  std::int64_t _changes = 0;
  std::optional<std::string> _text;
  // The read in progress: its pipe, what came so far, and which change it belongs to.
  int _fd = -1;
  std::unique_ptr<QSocketNotifier> _notifier;
  std::string _incoming;
  std::uint64_t _generation = 0;
  bool _readFailureLogged = false;
};

}  // namespace quelma::plugin
