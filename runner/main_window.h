#pragma once
// The runner's one top-level window. Close requests and the end of the user's session are offered
// to the plug-ins' window delegates first: a delegate that answers (keep running in the tray) keeps
// the window alive. On Windows every native message of the window goes to the delegates first (the
// tray icon's callback, "TaskbarCreated", close, end of session); on Linux the window sends them the
// same values for the events it has.

#include <QWidget>
#include <functional>
#include <memory>

#include "channels/plugin_registrar.h"
#ifdef Q_OS_WIN
#include "runner/win/window_message_forwarder.h"
#endif

namespace quelma::runner {

class MainWindow : public QWidget {
  Q_OBJECT
public:
  MainWindow();

  void setRegistrar(channels::SimplePluginRegistrar* registrar);
  // Replaces the content; shows the window the first time content arrives, so it never appears
  // empty.
  void setContent(std::unique_ptr<QWidget> content);
  // Destroys the content at once (not later from the event loop, which may have ended).
  void clearContent();
  // The end of the user's session: let the plug-ins release what they hold.
  void endSession();
  // Shows the window (from the tray too), raised and activated.
  void bringForward();
  // Runs when the window closes for good (no plug-in keeps it): the program's orderly quit, which
  // ends the event loop itself. Without one the loop ends at once.
  void setQuitHandler(std::function<void()> handler) { _quit = std::move(handler); }

protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
#ifdef Q_OS_WIN
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
  // True when a plug-in keeps the window (hidden in the tray) instead of letting it close.
  bool keptByPlugins();
  // Its remembered size and place (per profile), else a place inside the screen's free area.
  void placeOnFirstShow();
  void rememberPlace();

  channels::SimplePluginRegistrar* _registrar = nullptr;
#ifdef Q_OS_WIN
  WindowMessageForwarder _messages;
#endif
  QWidget* _content = nullptr;
  bool _shownOnce = false;
  std::function<void()> _quit;
};

}  // namespace quelma::runner
