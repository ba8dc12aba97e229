// Any bytes as an answer of the REST or auth service: the body, its error members, and a login
// session read from it (with the access token's expiry when the answer gives none).
#include <cstdlib>

#include "app/backend/supabase/wire/answer_body.h"
#include "app/backend/supabase/wire/auth_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma::supabase;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto body = parseAnswerBody(text);
  (void)readPostgrestErrorBody(body);
  (void)readAuthErrorBody(body);
  if (const auto session = AuthSession::fromTokenAnswer(body, 1700000000)) {
    // What is stored reads back as the same session.
    if (AuthSession::fromJson(session->toJson(), 1700000000) != session) std::abort();
  }
  // The same bytes as a token: its middle segment is the claims.
  (void)jwtExpiry(std::string(text));
  return 0;
}
