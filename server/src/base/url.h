#pragma once
// Percent-decoding and the split of a request target into path and query.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelma::server {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes, and "+" as a blank when `plusIsSpace`; nothing for a broken escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
std::string percentEncode(std::string_view text);

struct Target {
  std::string path;       // decoded
  QueryParameters query;  // decoded, in order, repeated names kept
};

// Splits a request target into its decoded path and query; nothing when an escape is broken.
std::optional<Target> parseTarget(std::string_view target);

// The first value of the named parameter.
std::optional<std::string> queryValue(const QueryParameters& query, std::string_view name);

}  // namespace quelma::server
