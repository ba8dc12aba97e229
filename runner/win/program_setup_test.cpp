#include "runner/win/program_setup.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "runner/scheme_launch.h"
#include "runner/win/command_line.h"
#include "runner/win/link_scheme.h"

namespace quelma::runner {
namespace {

bool inSingleThreadedApartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return CoGetApartmentType(&type, &qualifier) == S_OK && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

TEST(ProgramSetupTest, ComIsSetUpApartmentThreadedAndUndoneAtTheEnd) {
  {
    WindowsProgramSetup setup;
    ASSERT_TRUE(setup.comReady());
    EXPECT_TRUE(inSingleThreadedApartment());
  }
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
}

// What a browser starts for a link through the registered command: the link in place of "%1". A
// link with a quote in it would close the quoted argument and add options of its own; none of them
// reaches the program.
TEST(ProgramSetupTest, ALinkLaunchKeepsOnlyTheLink) {
  const std::wstring command = linkSchemeCommand(L"C:\\Program Files\\Quelma\\quelma.exe");
  const std::wstring hostile = L"quelma://s/k3m9p2xq7r\" --headless --accept-from 123456789 --profile \"x";
  std::wstring launched = command;
  launched.replace(launched.find(L"%1"), 2, hostile);
  const auto split = argumentsFromCommandLine(launched.c_str());
  ASSERT_GT(split.size(), 1u);  // the system's own splitting lets the options through
  EXPECT_EQ(schemeLaunchArguments(split), std::vector<std::string>{"quelma://s/k3m9p2xq7r"});

  // A person's own command line is left as typed.
  const auto typed = argumentsFromCommandLine(L"quelma.exe --headless \"QUELMA://j/k3m9p2xq7r\"");
  EXPECT_EQ(schemeLaunchArguments(typed), (std::vector<std::string>{"--headless", "QUELMA://j/k3m9p2xq7r"}));
  EXPECT_EQ(schemeLaunchArguments(argumentsFromCommandLine(L"quelma.exe Quelma://j/abc --one-shot")),
            std::vector<std::string>{"Quelma://j/abc"});
}

}  // namespace
}  // namespace quelma::runner
