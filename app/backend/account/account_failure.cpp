#include "app/backend/account/account_failure.h"

#include <QRegularExpression>
#include <QString>

#include "app/backend/account/password_rules.h"
#include "app/backend/supabase/errors.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

using supabase::AuthApiError;
using supabase::AuthRetryableFetchError;
using supabase::AuthSessionMissingError;

AccountFailure weakPasswordFailure(const std::optional<std::string>& password) {
  if (password) {
    if (auto message = PasswordCheck(*password).weakMessage())
      return AccountFailure(AccountFailureKind::weakPassword, *message);
  }
  std::string labels;
  for (const auto rule : {PasswordRule::length, PasswordRule::letter, PasswordRule::digit}) {
    if (!labels.empty()) labels += ", ";
    labels += QString::fromStdString(passwordRuleLabel(rule)).toLower().toStdString();
  }
  return AccountFailure(AccountFailureKind::weakPassword, "Choose a stronger password: " + labels + ".");
}

AccountFailure rateLimitFailure(const std::string& message) {
  static const QRegularExpression after(QStringLiteral("after (\\d+) seconds?"));
  const auto match = after.match(QString::fromStdString(message));
  if (match.hasMatch()) {
    bool ok = false;
    const long long seconds = match.captured(1).toLongLong(&ok);
    if (ok && seconds >= 0 && seconds < 1'000'000) {
      return AccountFailure(AccountFailureKind::rateLimited,
                            "Too many attempts. Try again in " + match.captured(1).toStdString() + " seconds.",
                            std::chrono::seconds(seconds));
    }
  }
  return AccountFailure(AccountFailureKind::rateLimited, "Too many attempts. Try again later.");
}

AccountFailure byCode(const AuthApiError& error, const std::optional<std::string>& password) {
  const std::string& code = error.code();
  using K = AccountFailureKind;
  if (code == "invalid_credentials")
    return AccountFailure(K::invalidCredentials, "That email and password don't match.");
  if (code == "email_not_confirmed") return AccountFailure(K::emailNotConfirmed);
  if (code == "user_already_exists" || code == "email_exists") {
    return AccountFailure(K::alreadyExists, "An account with this email already exists.");
  }
  if (code == "weak_password") return weakPasswordFailure(password);
  if (code == "same_password") {
    return AccountFailure(K::samePassword, "Your new password must be different from the old one.");
  }
  if (code == "reauthentication_needed") return AccountFailure(K::reauthenticationNeeded);
  if (code == "current_password_required" || code == "current_password_mismatch") {
    return AccountFailure(K::settingsMisconfigured,
                          "Quelma can't change the password with the current settings. Ask the administrator.");
  }
  if (code == "over_email_send_rate_limit" || code == "over_request_rate_limit")
    return rateLimitFailure(error.message());
  // A wrong or expired re-authentication code is the same mistake as a wrong sign-up code.
  if (code == "otp_expired" || code == "reauthentication_not_valid") {
    return AccountFailure(K::codeExpired, "That code isn't right or has run out. Check it, or send a new one.");
  }
  if (code == "validation_failed") return AccountFailure(K::validationFailed, "Check the highlighted fields.");
  if (code == "session_not_found" || code == "refresh_token_not_found" || code == "user_not_found") {
    return AccountFailure(K::signedOut);
  }
  return AccountFailure(K::unknown, std::string(kSomethingWrongMessage));
}

AccountFailure classify(std::exception_ptr error, const std::optional<std::string>& password, std::string& logCode) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountFailure& failure) {
    logCode = "AccountFailure";
    return failure;
  } catch (const AuthRetryableFetchError& fetch) {
    logCode = "AuthRetryableFetchError";
    bool ok = false;
    const int status = QString::fromStdString(fetch.status()).toInt(&ok);
    if (ok && status >= 500) {
      static const QRegularExpression sending(QStringLiteral("sending .*email"),
                                              QRegularExpression::CaseInsensitiveOption);
      if (sending.match(QString::fromStdString(fetch.message())).hasMatch()) {
        return AccountFailure(AccountFailureKind::network,
                              "We couldn't send your code email right now. Try again later.");
      }
      return AccountFailure(AccountFailureKind::network,
                            "Quelma's server couldn't finish that. Try again in a few minutes.");
    }
    return AccountFailure(AccountFailureKind::network, std::string(kNoConnectionMessage));
  } catch (const supabase::TransportError&) {
    logCode = "TransportError";
    return AccountFailure(AccountFailureKind::network, std::string(kNoConnectionMessage));
  } catch (const supabase::RequestTimeoutError&) {
    logCode = "RequestTimeoutError";
    return AccountFailure(AccountFailureKind::network, std::string(kNoConnectionMessage));
  } catch (const AuthSessionMissingError&) {
    logCode = "AuthSessionMissingError";
    return AccountFailure(AccountFailureKind::signedOut);
  } catch (const AuthApiError& api) {
    logCode = api.code();
    return byCode(api, password);
  } catch (...) {
    logCode = describe(std::current_exception());
    return AccountFailure(AccountFailureKind::unknown, std::string(kSomethingWrongMessage));
  }
}

}  // namespace

std::string_view accountFailureKindName(AccountFailureKind kind) {
  switch (kind) {
    case AccountFailureKind::invalidCredentials: return "invalidCredentials";
    case AccountFailureKind::emailNotConfirmed: return "emailNotConfirmed";
    case AccountFailureKind::alreadyExists: return "alreadyExists";
    case AccountFailureKind::weakPassword: return "weakPassword";
    case AccountFailureKind::samePassword: return "samePassword";
    case AccountFailureKind::reauthenticationNeeded: return "reauthenticationNeeded";
    case AccountFailureKind::settingsMisconfigured: return "settingsMisconfigured";
    case AccountFailureKind::rateLimited: return "rateLimited";
    case AccountFailureKind::codeExpired: return "codeExpired";
    case AccountFailureKind::validationFailed: return "validationFailed";
    case AccountFailureKind::signedOut: return "signedOut";
    case AccountFailureKind::sessionGone: return "sessionGone";
    case AccountFailureKind::recentLoginRequired: return "recentLoginRequired";
    case AccountFailureKind::network: return "network";
    case AccountFailureKind::unknown: return "unknown";
  }
  return "unknown";
}

AccountFailure::AccountFailure(AccountFailureKind kind, std::string message,
                               std::optional<std::chrono::seconds> retryAfter)
    : _kind(kind), _message(std::move(message)),
      _retryAfter(kind == AccountFailureKind::rateLimited ? retryAfter : std::nullopt),
      _text("AccountFailure(" + std::string(accountFailureKindName(kind)) + ")") {}

AccountFailure toAccountFailure(std::exception_ptr error, const std::optional<std::string>& password) {
  std::string logCode;
  AccountFailure failure = classify(std::move(error), password, logCode);
  if (failure.kind() == AccountFailureKind::unknown || failure.kind() == AccountFailureKind::settingsMisconfigured) {
    appLog("account: failure " + std::string(accountFailureKindName(failure.kind())) + " code=" + logCode);
  }
  return failure;
}

}  // namespace quelma
