#include "runner/win/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

namespace quelma::runner {

namespace {

// A stream the C runtime set up without a handle (a GUI program started without redirection).
bool unconnected(FILE* stream) { return _get_osfhandle(_fileno(stream)) < 0; }

// Re-opens the stream on the console; when that fails, standard output's descriptor stands in.
void reopenOnConsole(FILE* stream, int descriptor) {
  if (std::freopen("CONOUT$", "w", stream) == nullptr) _dup2(_fileno(stdout), descriptor);
}

}  // namespace

ConsoleAttachment attachConsole(const std::function<void()>& resynchroniseEngineOutput) {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Output redirected by the parent (to a file or a pipe) stays where it was sent; only streams
    // with nowhere to go are pointed at the console.
    const bool outputUnconnected = unconnected(stdout);
    const bool errorUnconnected = unconnected(stderr);
    if (outputUnconnected) reopenOnConsole(stdout, 1);
    if (errorUnconnected) reopenOnConsole(stderr, 2);
    if (outputUnconnected || errorUnconnected) std::ios::sync_with_stdio();
    return ConsoleAttachment::parent;
  }
  if (!IsDebuggerPresent() || !AllocConsole()) return ConsoleAttachment::none;
  reopenOnConsole(stdout, 1);
  reopenOnConsole(stderr, 2);
  std::ios::sync_with_stdio();
  if (resynchroniseEngineOutput) resynchroniseEngineOutput();
  return ConsoleAttachment::created;
}

}  // namespace quelma::runner
