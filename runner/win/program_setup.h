#pragma once
// What the runner's entry does on Windows before the UI toolkit starts, in this order: the console
// (attached to the parent's, or a new one under a debugger), then COM for the main thread,
// apartment-threaded (the toolkit's OLE, drag and drop and the file dialogs need a single-threaded
// apartment). Undone in reverse when the program ends.

#include <functional>
#include <string>
#include <vector>

#include "runner/win/console.h"

namespace quelma::runner {

class WindowsProgramSetup {
public:
  explicit WindowsProgramSetup(const std::function<void()>& resynchroniseEngineOutput = {});
  ~WindowsProgramSetup();
  WindowsProgramSetup(const WindowsProgramSetup&) = delete;
  WindowsProgramSetup& operator=(const WindowsProgramSetup&) = delete;

  ConsoleAttachment console() const { return _console; }
  // False when COM could not be set up for this thread (it was already in another apartment).
  bool comReady() const { return _comReady; }

private:
  ConsoleAttachment _console = ConsoleAttachment::none;
  bool _comReady = false;
  bool _uninitialise = false;
};

// The entry point's arguments: this process's command line after the program, each as UTF-8
// (main's own argv is in the ANSI code page), and a link launch reduced to its link.
std::vector<std::string> programArguments();

}  // namespace quelma::runner
