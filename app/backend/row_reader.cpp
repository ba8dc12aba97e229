#include "app/backend/row_reader.h"

#include "app/backend/timestamp.h"

namespace quelma {

RowReader::RowReader(const nlohmann::json& row, std::string what) : _row(row), _what(std::move(what)) {
  if (!_row.is_object()) fail("is not an object");
}

void RowReader::fail(const std::string& problem) const { throw RowFormatError(_what + " " + problem); }

const nlohmann::json* RowReader::find(const char* key) const {
  const auto found = _row.find(key);
  return found == _row.end() ? nullptr : &*found;
}

bool RowReader::has(const char* key) const { return find(key) != nullptr; }

std::string RowReader::text(const char* key) const {
  const auto* value = find(key);
  if (!value || !value->is_string()) fail(std::string("needs a text \"") + key + "\"");
  return value->get<std::string>();
}

std::optional<std::string> RowReader::textOrNull(const char* key) const {
  const auto* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(std::string("has a \"") + key + "\" that is neither text nor null");
  return value->get<std::string>();
}

WallTime RowReader::timestamp(const char* key) const {
  const std::string value = text(key);
  const auto parsed = parseTimestamp(value);
  if (!parsed) fail(std::string("has a \"") + key + "\" that is not a timestamp");
  return *parsed;
}

std::optional<WallTime> RowReader::timestampIfText(const char* key) const {
  const auto* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto parsed = parseTimestamp(value->get<std::string>());
  if (!parsed) fail(std::string("has a \"") + key + "\" that is not a timestamp");
  return parsed;
}

bool RowReader::isTrue(const char* key) const {
  const auto* value = find(key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace quelma
