#pragma once
// The e-mailed six-digit codes and their links: sign-up, recovery, sign-in and address-change
// codes, their resend windows and wrong-try counts, and verifying them.

#include "server/src/auth/auth_call.h"

namespace quelma::server {

class OneTimeCodes : public AuthCall {
public:
  explicit OneTimeCodes(const AuthCall& call) : AuthCall(call) {}

  // Replaces the user's pending code for `purpose` with a new one and mails it, unless one was sent
  // within the resend window. Without `deliver` the code is kept but goes nowhere (an address that
  // must not get it, answered as if it had). Runs inside the caller's transaction.
  void sendCode(const std::string& userId, const std::string& purpose, const std::string& recipient,
                bool deliver = true);

  // Counts a wrong try against the user's pending codes for `purposes`; a code that has had its
  // tries no longer works. It stays until a new one replaces it, so the resend window still holds
  // (a new code at once would make the limit useless). Runs inside the caller's transaction, which
  // must commit for this to count.
  void countWrongCode(const std::string& userId, const std::string& purposes);

  // The resend window of an address, whether or not it has an account: a second request for the
  // same kind of mail within the window is refused alike for every address. Inside the caller's
  // transaction.
  void takeAddressWindow(const std::string& email, const std::string& purpose);

  // One bcrypt run whose result nobody needs: paths that would otherwise answer faster than a
  // sign-up (and so tell that an address is taken) take as long.
  void equalHashWork(const std::string& password);

  // A code for moving the user to `address`. An address another user holds gets no mail, but the
  // answer and the pending change look the same as for a free one, so the change tells nobody
  // which addresses have accounts (the change could never be confirmed there anyway). Inside the
  // caller's transaction.
  void sendAddressChange(const std::string& userId, const std::string& address);

  // The one pending address change a guess at `address` is tried against: the caller's own when
  // the request carries the caller's login, else the newest one for that address (never every
  // pending change at once, which would multiply the odds of a guess).
  std::optional<std::string> addressChangeOwner(const std::string& address);

  // True when `code` is the user's live code for `purpose`; the code is used up.
  bool consumeCode(const std::string& userId, const std::string& purpose, const std::string& code,
                   const std::optional<std::string>& recipient = std::nullopt);

  // Starts a PKCE flow when the request asked for one (both fields or neither).
  void maybeStartFlow(const nlohmann::json& body, const std::string& userId, const std::string& purpose);

  // Applies what a verified code does; answers the method that goes into "amr".
  std::string applyCode(const std::string& userId, const std::string& purpose, const std::string& recipient);

  HttpResponse signup(const nlohmann::json& body);

  HttpResponse verify(const nlohmann::json& body);

  // The e-mail link: verifies, then sends the browser on with the session or a PKCE auth code.
  HttpResponse verifyLink();

  std::string redirectTarget(const std::string& requested) const;

  HttpResponse resend(const nlohmann::json& body);

  HttpResponse recover(const nlohmann::json& body);

  HttpResponse otp(const nlohmann::json& body);
};

}  // namespace quelma::server
