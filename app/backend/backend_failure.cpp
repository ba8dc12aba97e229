#include "app/backend/backend_failure.h"

#include <array>

#include "app/backend/supabase/errors.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

struct FailureText {
  BackendFailure failure;
  std::string_view name;
  std::string_view code;  // empty: never a refusal
  std::string_view message;
};

constexpr std::array<FailureText, 16> texts{{
    {BackendFailure::notAvailable, "notAvailable", "not_available",
     "This computer is offline or the ID does not exist."},
    {BackendFailure::rateLimited, "rateLimited", "rate_limited", "Too many requests. Wait a minute and try again."},
    {BackendFailure::expired, "expired", "expired", "The request expired."},
    {BackendFailure::notPending, "notPending", "not_pending", "This request was already answered."},
    {BackendFailure::forbidden, "forbidden", "forbidden", "You are not allowed to do that."},
    {BackendFailure::notFound, "notFound", "not_found", "Not found."},
    {BackendFailure::invalidInput, "invalidInput", "invalid_input", "Invalid input."},
    {BackendFailure::network, "network", "", "No connection to the Quelma server."},
    {BackendFailure::accountRequired, "accountRequired", "account_required",
     "Log in to view or control another computer."},
    {BackendFailure::accountSessionGone, "accountSessionGone", "account_session_gone",
     "Log in to view or control another computer."},
    {BackendFailure::linkInUse, "linkInUse", "link_in_use",
     "Someone else is using this link right now. Try again in a minute."},
    {BackendFailure::linkExpired, "linkExpired", "link_expired", "This link has expired. Ask {host} for a new one."},
    {BackendFailure::linkRevoked, "linkRevoked", "link_revoked", "{Host} cancelled this link."},
    {BackendFailure::linkUsed, "linkUsed", "link_used", "This link was already used."},
    {BackendFailure::hostOffline, "hostOffline", "host_offline", "{Host}'s computer is offline."},
    {BackendFailure::unknown, "unknown", "", "Something went wrong."},
}};

const FailureText& textOf(BackendFailure failure) { return texts[static_cast<std::size_t>(failure)]; }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string_view backendFailureName(BackendFailure failure) { return textOf(failure).name; }

std::optional<std::string_view> refusalCode(BackendFailure failure) {
  const auto code = textOf(failure).code;
  return code.empty() ? std::nullopt : std::optional<std::string_view>(code);
}

std::optional<BackendFailure> failureForRefusal(std::string_view code) {
  for (const auto& text : texts) {
    if (!text.code.empty() && text.code == code) return text.failure;
  }
  return std::nullopt;
}

std::string_view rawMessage(BackendFailure failure) { return textOf(failure).message; }

std::string messageFor(BackendFailure failure) {
  std::string message(rawMessage(failure));
  replaceAll(message, "{host}", "the other computer");
  replaceAll(message, "{Host}", "The other computer");
  return message;
}

BackendException::BackendException(BackendFailure failure, std::exception_ptr cause)
    : _failure(failure), _cause(std::move(cause)), _causeText(describe(_cause)) {
  _text = "BackendException(" + std::string(backendFailureName(_failure)) + "): " + _causeText;
}

BackendException::BackendException(BackendFailure failure, std::string cause)
    : _failure(failure), _causeText(std::move(cause)) {
  _text = "BackendException(" + std::string(backendFailureName(_failure)) + "): " + _causeText;
}

BackendException toBackendException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackendException& already) {
    return already;
  } catch (const supabase::PostgrestError& refusal) {
    if (const auto failure = failureForRefusal(refusal.message())) return BackendException(*failure, error);
    if (refusal.code() == "42501") return BackendException(BackendFailure::forbidden, error);
    return BackendException(BackendFailure::unknown, error);
  } catch (const supabase::AuthRetryableFetchError&) {
    return BackendException(BackendFailure::network, error);
  } catch (const supabase::TransportError&) {
    return BackendException(BackendFailure::network, error);
  } catch (const supabase::RequestTimeoutError&) {
    return BackendException(BackendFailure::network, error);
  } catch (...) {
    return BackendException(BackendFailure::unknown, error);
  }
}

}  // namespace quelma
