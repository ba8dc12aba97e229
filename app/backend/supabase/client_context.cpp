#include "app/backend/supabase/client_context.h"

#include <cctype>

#include "app/backend/supabase/wire/answer_body.h"

namespace quelma::supabase {

std::string trimTrailingSlash(std::string url) {
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

nlohmann::json parseBody(const std::string& body) { return parseAnswerBody(body); }

std::string encodeQueryValue(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace quelma::supabase
