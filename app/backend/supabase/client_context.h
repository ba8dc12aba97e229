#pragma once
// What every part of the backend client shares: the project address, the API key, the clock and
// the transport.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/backend/supabase/transport.h"
#include "app/base/clock.h"

namespace quelma::supabase {

struct ClientContext {
  std::string url;  // the project address, without a trailing "/"
  std::string apiKey;
  Clock* clock = nullptr;
  std::shared_ptr<Transport> transport;

  std::string endpoint(std::string_view path) const { return url + std::string(path); }
};

// The project address with one trailing "/" removed.
std::string trimTrailingSlash(std::string url);

// Parses an answer's body through the bounded reader; a body that is not JSON, or too large or too
// deeply nested, gives a discarded value.
nlohmann::json parseBody(const std::string& body);

// Percent-encodes a text for a URL's query (every byte but the unreserved ones).
std::string encodeQueryValue(std::string_view text);

}  // namespace quelma::supabase
