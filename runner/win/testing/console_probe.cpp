// Started by console_test.cpp. "probe" attaches a console as the runner does and reports through
// its exit code; the "launch-…" modes first set up what the probe's parent has (no console, a
// console of its own, a debugger) and then pass the probe's exit code on.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "runner/win/console.h"

namespace {

// Exit-code bits of the probe.
constexpr DWORD kAttachmentMask = 0x3;  // the ConsoleAttachment value
constexpr DWORD kOutputWritten = 0x4;
constexpr DWORD kErrorWritten = 0x8;
constexpr DWORD kEngineResynchronised = 0x10;
constexpr DWORD kHasConsole = 0x20;
constexpr DWORD kRedirectionKept = 0x40;  // the probe's lines arrived where the launcher sent them
constexpr DWORD kLaunchFailed = 0x100;

bool write(FILE* stream, const char* text) { return std::fputs(text, stream) >= 0 && std::fflush(stream) == 0; }

DWORD probe() {
  bool resynchronised = false;
  const auto attachment = quelma::runner::attachConsole([&] { resynchronised = true; });
  DWORD code = static_cast<DWORD>(attachment) & kAttachmentMask;
  if (write(stdout, "console probe: standard output\n")) code |= kOutputWritten;
  if (write(stderr, "console probe: standard error\n")) code |= kErrorWritten;
  if (resynchronised) code |= kEngineResynchronised;
  if (GetConsoleWindow() != nullptr) code |= kHasConsole;
  return code;
}

// Waits for a debugged child, as a debugger would, and hands back its exit code.
DWORD debugUntilExit() {
  DEBUG_EVENT event{};
  while (WaitForDebugEvent(&event, 30000)) {
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT: {
        const DWORD code = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return code;
      }
      default: break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  return kLaunchFailed;
}

DWORD launchProbe(DWORD flags, HANDLE output = nullptr) {
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(program) + L"\" probe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, output != nullptr, flags, nullptr, nullptr,
                      &startup, &process)) {
    return kLaunchFailed;
  }
  DWORD code = kLaunchFailed;
  if (flags & DEBUG_ONLY_THIS_PROCESS) {
    code = debugUntilExit();
  } else if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::wstring mode = arguments != nullptr && count > 1 ? arguments[1] : L"";
  LocalFree(arguments);

  if (mode == L"probe") return static_cast<int>(probe());
  // This launcher is a GUI program itself: it starts without a console.
  if (mode == L"launch-without-console") return static_cast<int>(launchProbe(0));
  if (mode == L"launch-debugged") return static_cast<int>(launchProbe(DEBUG_ONLY_THIS_PROCESS));
  if (mode == L"launch-with-console") {
    AllocConsole();
    // Detached, the probe starts without a console as a GUI program does on Windows (Wine would
    // otherwise hand it this one at once) and has to attach to it.
    return static_cast<int>(launchProbe(DETACHED_PROCESS));
  }
  if (mode == L"launch-with-console-redirected") {
    AllocConsole();
    wchar_t folder[MAX_PATH] = {};
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"qcp", 0, path);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(kLaunchFailed);
    DWORD code = launchProbe(DETACHED_PROCESS, file);
    char text[256] = {};
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    const std::string lines(text, read);
    if (lines.find("console probe: standard output") != std::string::npos &&
        lines.find("console probe: standard error") != std::string::npos) {
      code |= kRedirectionKept;
    }
    CloseHandle(file);
    return static_cast<int>(code);
  }
  return static_cast<int>(kLaunchFailed);
}
