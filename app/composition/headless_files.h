#pragma once
// The headless program's file transfers: one line per change a test waits for (whether files can
// be sent, each transfer's state, each quarter of its progress) and the commands "send PATH" and
// "cancel-files" (cancels every unfinished transfer).

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/base/subscription.h"
#include "app/composition/app_composition.h"

namespace quelma {

class HeadlessFiles {
public:
  HeadlessFiles(AppComposition& app, std::function<void(const std::string&)> print);

  // True when the line was a file command.
  bool command(const std::string& line);

private:
  struct Watched {
    std::weak_ptr<FileTransfers> engine;
    Subscription changes;
    bool canSend = false;
    std::map<std::string, std::string> states;  // id → last line printed
    std::map<std::string, int> quarters;
  };
  void follow(const std::shared_ptr<FileTransfers>& engine, Watched& watched);
  void trace(Watched& watched);
  std::shared_ptr<FileTransfers> current() const;

  AppComposition& _app;
  std::function<void(const std::string&)> _print;
  Watched _host;
  Watched _controller;
  Subscription _hostChanges;
  Subscription _controllerChanges;
};

}  // namespace quelma
