#pragma once
// The one failure type of every backend call: a kind with a fixed message, and what was caught.
// Repositories run each call inside guardBackend, so callers only ever see BackendException.

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quelma {

enum class BackendFailure {
  notAvailable,
  rateLimited,
  expired,
  notPending,
  forbidden,
  notFound,
  invalidInput,
  network,
  accountRequired,
  accountSessionGone,
  linkInUse,
  linkExpired,
  linkRevoked,
  linkUsed,
  hostOffline,
  unknown,
};

std::string_view backendFailureName(BackendFailure failure);
// The lower-case code a procedure raises for this kind; nothing for network and unknown.
std::optional<std::string_view> refusalCode(BackendFailure failure);
// The kind a procedure's refusal code stands for.
std::optional<BackendFailure> failureForRefusal(std::string_view code);
// The message as written, with its {host} / {Host} placeholders.
std::string_view rawMessage(BackendFailure failure);
// What a screen shows: the message with the placeholders filled in.
std::string messageFor(BackendFailure failure);

class BackendException : public std::exception {
public:
  BackendException(BackendFailure failure, std::exception_ptr cause);
  BackendException(BackendFailure failure, std::string cause);

  BackendFailure failure() const { return _failure; }
  // The error that was caught, when there was one.
  const std::exception_ptr& cause() const { return _cause; }
  const std::string& causeText() const { return _causeText; }
  // "BackendException(<name>): <cause>"
  const char* what() const noexcept override { return _text.c_str(); }

private:
  BackendFailure _failure;
  std::exception_ptr _cause;
  std::string _causeText;
  std::string _text;
};

// A row or answer that does not have the shape its reader expects.
class RowFormatError : public std::runtime_error {
public:
  explicit RowFormatError(const std::string& message) : std::runtime_error(message) {}
};

// Classifies whatever a backend call threw.
BackendException toBackendException(std::exception_ptr error);

// Awaits the action; whatever it throws comes out as a BackendException.
template <typename T>
QCoro::Task<T> guardBackend(QCoro::Task<T> action) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  throw toBackendException(failure);
}

inline QCoro::Task<void> guardBackend(QCoro::Task<void> action) {
  std::exception_ptr failure;
  try {
    co_await std::move(action);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  throw toBackendException(failure);
}

}  // namespace quelma
