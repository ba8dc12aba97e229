// `single_instance_probe run|crash <profile> [link]`: one launch as far as the single-instance
// rule goes, in the runtime folder of its environment. "run" claims the profile and then prints
// "claimed", one "handed-off" per hand-off and "link <text>" per link until its standard input
// closes; or, when another copy holds the profile, hands it `link` and prints "handed-over" (exit 0)
// or "no answer" (exit 1). "crash" claims, prints "claimed" and dies without cleaning up.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/composition/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string profile = argv[2];
  const std::optional<std::string> link = argc > 3 ? std::optional<std::string>(argv[3]) : std::nullopt;
  auto say = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  std::string error;
  auto instance = quelma::SingleInstance::claim(profile, error);
  if (!instance) {
    if (quelma::SingleInstance::handOff(profile, link)) {
      say("handed-over");
      return 0;
    }
    say("no answer");
    return 1;
  }
  say(instance->listening() ? "claimed" : "alone: " + error);
  if (mode == "crash") std::_Exit(3);

  instance->setOnHandOff([&] { say("handed-off"); });
  instance->setOnLink([&](const std::string& text) { say("link " + text); });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
  });
  return QCoreApplication::exec();
}
