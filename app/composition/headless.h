#pragma once
// `quelma --headless`: the application without a window. It prints its Computer ID and every state
// change of both session models as one line each on standard output, asks a computer for a
// session with `--connect <ID>`, and stops cleanly on SIGTERM / SIGINT or the line "quit" on
// standard input. Incoming requests wait for the line "accept" (or "decline"), unless they come
// from the one Computer ID the person named with `--accept-from <ID>`: a headless copy never lets
// anyone in that its person did not name. One copy runs per profile, with a window or without: a
// headless launch of a profile that runs already hands over to it and ends (exit code 0), and the
// running headless copy prints "handed-over".
//
// Lines on standard input: "connect <ID>", "accept", "decline", "stop" (stop sharing),
// "disconnect", "copy <text>" (puts text on the local clipboard), "move <x> <y>" (sends a pointer
// move while controlling), "quit".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/composition/program.h"
#include "app/composition/startup.h"

namespace quelma {

struct HeadlessOptions {
  std::optional<std::string> profile;
  std::optional<std::string> connectTo;
  std::optional<std::string> acceptFrom;
  bool help = false;
  // Links named on the command line (the launch opens them).
  std::vector<std::string> links;
};

// Nothing when the arguments do not ask for headless mode; `error` is set for a bad or unknown
// argument.
std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string& error);

const char* headlessUsage();

// Changes the program's options before it starts (test drivers swap capture and sinks here).
using HeadlessCustomisation = std::function<void(ProgramOptions&, const QuelmaNative&)>;

// Runs start-up and the event loop until asked to stop; returns the exit code. Needs a
// QApplication.
int runHeadless(const QuelmaNative& native, StartupInputs inputs, HeadlessOptions options,
                const HeadlessCustomisation& customise = {});

}  // namespace quelma
