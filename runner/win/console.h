#pragma once
// The runner is a GUI program: it has no console of its own. Started from a console it writes to
// that console; run under a debugger without one, it opens a console of its own.

#include <functional>

namespace quelma::runner {

enum class ConsoleAttachment {
  none,     // no console: output goes wherever the standard handles already pointed
  parent,   // the console of the process that started this one
  created,  // a new console, because a debugger is attached and there was none to join
};

// Attaches to the parent's console, or with a debugger present creates one, and points standard
// output and standard error at it. `resynchroniseEngineOutput` is called after a new console was
// created, for the engine to pick up the new streams.
ConsoleAttachment attachConsole(const std::function<void()>& resynchroniseEngineOutput = {});

}  // namespace quelma::runner
