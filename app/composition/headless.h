#pragma once
// `quelma --headless`: the application without a window. It prints its Computer ID and every state
// change of both session models as one line each on standard output, dials a computer with
// `--connect <ID>`, accepts incoming requests on its own with `--accept` (a test flag), and stops
// cleanly on SIGTERM / SIGINT or the line "quit" on standard input.
//
// Lines on standard input: "connect <ID>", "accept", "stop" (stop sharing), "disconnect",
// "copy <text>" (puts text on the local clipboard), "move <x> <y>" (sends a pointer move while
// controlling), "quit".
#include <optional>
#include <string>
#include <vector>

#include "app/config/startup.h"

namespace quelma {

struct HeadlessOptions {
  std::optional<std::string> profile;
  std::optional<std::string> connectTo;
  bool autoAccept = false;
  // Capture a synthetic moving pattern instead of the X11 screen.
  bool synthetic = false;
  // Also print what is injected on this computer and what arrives on its clipboard.
  bool trace = false;
};

// Nothing when the arguments do not ask for headless mode; `error` is set for a bad argument.
std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string& error);

// Runs start-up and the event loop until asked to stop; returns the exit code. Needs a
// QApplication.
int runHeadless(const QuelmaNative& native, StartupInputs inputs, HeadlessOptions options);

}  // namespace quelma
