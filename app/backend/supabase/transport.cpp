#include "app/backend/supabase/transport.h"

#include <algorithm>
#include <cctype>

namespace quelma::supabase {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> find(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const { return find(headers, name); }
std::optional<std::string> HttpResponse::header(std::string_view name) const { return find(headers, name); }

}  // namespace quelma::supabase
