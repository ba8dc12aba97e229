// Any bytes as a bearer token: the reader answers one problem or verified claims, never accepts a
// token it did not sign, and accepts what it signs itself.
#include "server/fuzz/fuzz_input.h"
#include "server/src/gateway/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma::server;
  constexpr std::string_view secret = "fuzz-secret-fuzz-secret-fuzz-secret-fuzz";
  constexpr std::int64_t now = 1700000000;
  const auto token = fuzz::text(data, size);
  const JwtCheck check = verifyJwt(token, secret, now);
  if (check.ok()) {
    fuzz::require(check.claims.is_object() && check.claims["role"].is_string());
    fuzz::require(looksLikeJwt(token));
  }
  // The input's claims, signed here, verify (unless they lack a role or have expired).
  const JwtCheck foreign = verifyJwt(token, "another-secret-another-secret-another-s", now);
  if (foreign.problem == JwtProblem::none || foreign.problem == JwtProblem::expired) {
    fuzz::require(check.problem == JwtProblem::badSignature);
  }
  if (check.claims.is_object()) {
    const JwtCheck resigned = verifyJwt(signJwt(check.claims, secret), secret, now);
    fuzz::require(resigned.problem == check.problem);
  }
  return 0;
}
