#include "runner/win/command_line.h"

#include <gtest/gtest.h>

namespace quelma::runner {
namespace {

TEST(CommandLineTest, ArgumentsAfterTheProgramArriveAsUtf8) {
  struct Case {
    const wchar_t* commandLine;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {L"quelma.exe", {}},
      {L"\"C:\\Program Files\\Quelma\\quelma.exe\" --one-shot", {"--one-shot"}},
      {L"quelma.exe --invite=Zo\u00EB \"two words\" \"\"", {"--invite=Zoë", "two words", ""}},
      {L"quelma.exe \u65E5\u672C \U0001F642", {"日本", "🙂"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argumentsFromCommandLine(c.commandLine), c.arguments);
  }
  // An argument that is not well-formed UTF-16 (a lone surrogate) becomes empty; its neighbours
  // are untouched.
  const std::wstring broken = std::wstring(L"quelma.exe ok ") + wchar_t(0xD800) + L"broken after";
  EXPECT_EQ(argumentsFromCommandLine(broken.c_str()), (std::vector<std::string>{"ok", "", "after"}));
  EXPECT_TRUE(argumentsFromCommandLine(nullptr).empty());
}

TEST(CommandLineTest, TheProcessCommandLineSkipsTheProgram) {
  const auto arguments = commandLineArguments();
  for (const auto& argument : arguments) EXPECT_EQ(argument.find("runner_win_test"), std::string::npos);
}

}  // namespace
}  // namespace quelma::runner
