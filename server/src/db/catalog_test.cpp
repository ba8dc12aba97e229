#include "server/src/db/catalog.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

FunctionInfo function(std::vector<std::string> names, int defaults) {
  FunctionInfo info;
  // Moved-in temporaries: assigning short literals trips a GCC 12 -O3 -Wrestrict false alarm.
  info.schema = std::string("public");
  info.name = std::string("f");
  for (auto& name : names) {
    FunctionArgument argument;
    argument.name = std::move(name);
    argument.type = "text";
    info.inputs.push_back(std::move(argument));
  }
  info.defaults = defaults;
  return info;
}

TEST(Catalog, ChoosesTheOverloadByArgumentNames) {
  const std::vector<FunctionInfo> overloads = {function({"p_a"}, 0), function({"p_a", "p_b", "p_c"}, 2),
                                               function({"p_x", "p_y"}, 0)};
  struct Case {
    std::set<std::string> names;
    FunctionChoice::Kind kind;
    int index;
  };
  const Case cases[] = {
      {{"p_a"}, FunctionChoice::Kind::found, 0},  // exact beats the one with defaults
      {{"p_a", "p_b"}, FunctionChoice::Kind::found, 1}, {{"p_a", "p_c"}, FunctionChoice::Kind::found, 1},
      {{"p_b"}, FunctionChoice::Kind::notFound, -1},    {{"p_x"}, FunctionChoice::Kind::notFound, -1},
      {{"p_x", "p_y"}, FunctionChoice::Kind::found, 2}, {{}, FunctionChoice::Kind::notFound, -1},
  };
  for (const auto& c : cases) {
    const FunctionChoice choice = chooseFunction(overloads, c.names);
    EXPECT_EQ(choice.kind, c.kind);
    if (c.index >= 0) {
      EXPECT_EQ(choice.function, &overloads[static_cast<std::size_t>(c.index)]);
    }
  }
  EXPECT_EQ(chooseFunction({function({}, 0)}, {}).kind, FunctionChoice::Kind::found);
  EXPECT_EQ(chooseFunction({function({"p_a", "p_b"}, 1), function({"p_a", "p_c"}, 1)}, {"p_a"}).kind,
            FunctionChoice::Kind::ambiguous);
  FunctionInfo whole = function({""}, 0);
  whole.inputs[0].isJson = true;
  EXPECT_EQ(chooseFunction({whole}, {"anything"}).kind, FunctionChoice::Kind::wholeBody);
  EXPECT_EQ(functionSignature(overloads[1]), "public.f(p_a, p_b, p_c)");
  EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace quelma::server
