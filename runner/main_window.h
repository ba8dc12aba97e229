#pragma once
// The runner's one top-level window. Close requests and the end of the user's session are offered
// to the plug-ins' window delegates first, as the system's messages are on Windows: a delegate that
// answers (keep running in the tray) keeps the window alive.

#include <QWidget>
#include <functional>
#include <memory>

#include "channels/plugin_registrar.h"

namespace quelma::runner {

class MainWindow : public QWidget {
  Q_OBJECT
public:
  MainWindow();

  void setRegistrar(channels::SimplePluginRegistrar* registrar) { _registrar = registrar; }
  // Replaces the content; shows the window the first time content arrives, so it never appears
  // empty.
  void setContent(std::unique_ptr<QWidget> content);
  // The end of the user's session: let the plug-ins release what they hold.
  void endSession();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  channels::SimplePluginRegistrar* _registrar = nullptr;
  QWidget* _content = nullptr;
  bool _shownOnce = false;
};

}  // namespace quelma::runner
