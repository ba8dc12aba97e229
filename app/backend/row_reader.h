#pragma once
// Strict reading of one backend row: each accessor checks its member's type and throws
// RowFormatError naming the row and the member when it is wrong.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/backend/backend_failure.h"
#include "app/base/clock.h"

namespace quelma {

class RowReader {
public:
  // `what` names the row in errors ("connection request").
  RowReader(const nlohmann::json& row, std::string what);

  // A text that must be there.
  std::string text(const char* key) const;
  // A text or null (absent counts as null).
  std::optional<std::string> textOrNull(const char* key) const;
  // A timestamp text that must be there.
  WallTime timestamp(const char* key) const;
  // A timestamp when the member is a text (which must then parse), else nothing.
  std::optional<WallTime> timestampIfText(const char* key) const;
  // True only when the member is the JSON value true.
  bool isTrue(const char* key) const;
  bool has(const char* key) const;
  const nlohmann::json* find(const char* key) const;

  [[noreturn]] void fail(const std::string& problem) const;

private:
  const nlohmann::json& _row;
  std::string _what;
};

}  // namespace quelma
