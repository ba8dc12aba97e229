#include "runner/win/program_setup.h"

#include <windows.h>
#include <objbase.h>

#include "runner/scheme_launch.h"
#include "runner/win/command_line.h"

namespace quelma::runner {

WindowsProgramSetup::WindowsProgramSetup(const std::function<void()>& resynchroniseEngineOutput) {
  _console = attachConsole(resynchroniseEngineOutput);
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: already initialised the same way; it still wants its CoUninitialize.
  _comReady = SUCCEEDED(result);
  _uninitialise = _comReady;
}

WindowsProgramSetup::~WindowsProgramSetup() {
  if (_uninitialise) CoUninitialize();
}

std::vector<std::string> programArguments() { return schemeLaunchArguments(commandLineArguments()); }

}  // namespace quelma::runner
