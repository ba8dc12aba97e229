#pragma once
// The failure type of the account login and of the account's backend calls: a kind, the text shown
// to the person (empty: the screen words it) and, for rate limits, how long to wait.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"

namespace quelma {

enum class AccountFailureKind {
  invalidCredentials,
  emailNotConfirmed,
  alreadyExists,
  weakPassword,
  samePassword,
  reauthenticationNeeded,
  settingsMisconfigured,
  rateLimited,
  codeExpired,
  validationFailed,
  signedOut,
  sessionGone,
  recentLoginRequired,
  network,
  unknown,
};

std::string_view accountFailureKindName(AccountFailureKind kind);

class AccountFailure : public std::exception {
public:
  AccountFailure(AccountFailureKind kind, std::string message = {},
                 std::optional<std::chrono::seconds> retryAfter = std::nullopt);

  AccountFailureKind kind() const { return _kind; }
  const std::string& message() const { return _message; }
  const std::optional<std::chrono::seconds>& retryAfter() const { return _retryAfter; }
  // Raised when a sign-up code was accepted but storing the password afterwards failed.
  bool passwordNotSet() const { return _passwordNotSet; }
  // "AccountFailure(<kind>)"
  const char* what() const noexcept override { return _text.c_str(); }

  bool operator==(const AccountFailure& other) const {
    return _kind == other._kind && _message == other._message && _retryAfter == other._retryAfter &&
           _passwordNotSet == other._passwordNotSet;
  }

protected:
  bool _passwordNotSet = false;

private:
  AccountFailureKind _kind;
  std::string _message;
  std::optional<std::chrono::seconds> _retryAfter;
  std::string _text;
};

// The same failure, raised when a sign-up code was accepted but storing the password failed.
class PasswordNotSet : public AccountFailure {
public:
  explicit PasswordNotSet(const AccountFailure& failure)
      : AccountFailure(failure.kind(), failure.message(), failure.retryAfter()) {
    _passwordNotSet = true;
  }
};

inline constexpr std::string_view kNoConnectionMessage = "No connection. Check your internet and try again.";
inline constexpr std::string_view kSomethingWrongMessage = "Something went wrong. Try again.";

// Classifies whatever an auth-service call threw. `password` (when given) lets a weak-password
// refusal name the first rule the password misses; it is never logged.
AccountFailure toAccountFailure(std::exception_ptr error, const std::optional<std::string>& password = std::nullopt);

}  // namespace quelma
