// The console attachment of a GUI program, seen from outside: a probe program (testing/) attaches
// as the runner does and reports through its exit code.
#include "runner/win/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quelma::runner {
namespace {

constexpr DWORD kOutputWritten = 0x4;
constexpr DWORD kErrorWritten = 0x8;
constexpr DWORD kEngineResynchronised = 0x10;
constexpr DWORD kHasConsole = 0x20;
constexpr DWORD kRedirectionKept = 0x40;

// Wine's C runtime cannot re-open a stream that started without a handle (freopen answers EBADF),
// which Windows' can: there the output checks only hold on Windows.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DWORD written() { return underWine() ? 0 : kOutputWritten | kErrorWritten; }

// Starts the probe's launcher detached from this test's console and returns the probe's report.
DWORD runProbe(const wchar_t* mode) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self);
  program.resize(program.find_last_of(L"\\/") + 1);
  program += QUELMA_CONSOLE_PROBE;
  std::wstring commandLine = L"\"" + program + L"\" " + mode;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the probe: " << GetLastError();
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(ConsoleTest, WithoutAConsoleOrADebuggerNoneIsCreated) {
  const DWORD report = runProbe(L"launch-without-console");
  EXPECT_EQ(report & 0x3, static_cast<DWORD>(ConsoleAttachment::none));
  EXPECT_EQ(report & (kHasConsole | kEngineResynchronised), 0u) << report;
}

TEST(ConsoleTest, UnderADebuggerANewConsoleTakesTheOutput) {
  const DWORD report = runProbe(L"launch-debugged");
  EXPECT_EQ(report & 0x3, static_cast<DWORD>(ConsoleAttachment::created)) << report;
  EXPECT_EQ(report & (kEngineResynchronised | kHasConsole), kEngineResynchronised | kHasConsole) << report;
  EXPECT_EQ(report & written(), written()) << report;
}

TEST(ConsoleTest, StartedFromAConsoleTheOutputGoesThere) {
  const DWORD report = runProbe(L"launch-with-console");
  EXPECT_EQ(report & 0x3, static_cast<DWORD>(ConsoleAttachment::parent)) << report;
  EXPECT_EQ(report & kHasConsole, kHasConsole) << report;
  EXPECT_EQ(report & written(), written()) << report;
  EXPECT_EQ(report & kEngineResynchronised, 0u) << "only a new console needs the engine to resynchronise";
}

TEST(ConsoleTest, OutputTheParentRedirectedStaysRedirected) {
  const DWORD report = runProbe(L"launch-with-console-redirected");
  EXPECT_EQ(report & 0x3, static_cast<DWORD>(ConsoleAttachment::parent)) << report;
  EXPECT_EQ(report & (kOutputWritten | kErrorWritten | kRedirectionKept),
            kOutputWritten | kErrorWritten | kRedirectionKept)
      << report;
}

}  // namespace
}  // namespace quelma::runner
