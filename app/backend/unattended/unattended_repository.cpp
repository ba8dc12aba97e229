#include "app/backend/unattended/unattended_repository.h"

#include <algorithm>

#include "app/backend/backend_failure.h"
#include "app/backend/backend_query.h"
#include "app/backend/supabase/errors.h"
#include "app/backend/timestamp.h"
#include "app/base/tasks.h"
#include "app/common/text.h"

namespace quelma {

namespace {

using Client = std::shared_ptr<supabase::SupabaseClient>;

constexpr std::size_t shortestPassword = 8;
constexpr std::size_t longestPassword = 128;

// Runs the call; whatever it throws comes out as an UnattendedFailure.
template <typename T>
QCoro::Task<T> guardUnattended(QCoro::Task<T> action) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  throw toUnattendedFailure(failure);
}

std::string_view jsonTypeName(const nlohmann::json& value) {
  if (value.is_discarded()) return "nothing";
  return value.type_name();
}

UnattendedStatus readStatus(const std::string& procedure, const nlohmann::json& answer) {
  if (!answer.is_object()) {
    throw UnattendedFailure(UnattendedFailureKind::unknown,
                            procedure + " answered " + std::string(jsonTypeName(answer)));
  }
  UnattendedStatus status;
  const auto enabled = answer.find("enabled");
  status.enabled = enabled != answer.end() && enabled->is_boolean() && enabled->get<bool>();
  // The refusal members are read one by one: a member of the wrong type, or a count out of range,
  // reads as none rather than failing the whole status.
  const auto refusals = answer.find("refusals");
  if (refusals != answer.end() && refusals->is_number_integer()) {
    const auto count =
        refusals->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(refusals->get<std::uint64_t>(), maxUnattendedRefusals))
            : refusals->get<std::int64_t>();
    status.refusals = std::clamp<std::int64_t>(count, 0, maxUnattendedRefusals);
  }
  const auto last = answer.find("last_refused_at");
  if (last != answer.end() && last->is_string()) {
    const auto& text = last->get_ref<const std::string&>();
    if (text.size() <= 64) status.lastRefusedAt = parseTimestamp(text);
  }
  const auto paced = answer.find("paced");
  status.paced = paced != answer.end() && paced->is_boolean() && paced->get<bool>();
  // "mode" and "updated_at" come along; nothing here needs them.
  return status;
}

QCoro::Task<UnattendedStatus> callStatus(Client client, std::string procedure, nlohmann::json params) {
  const nlohmann::json answer = co_await client->rpc(procedure, std::move(params));
  co_return readStatus(procedure, answer);
}

QCoro::Task<ConnectionRequest> request(Client client, std::string computerId, std::string password) {
  nlohmann::json params = nlohmann::json::object();
  params["p_computer_id"] = std::move(computerId);
  params["p_password"] = std::move(password);
  const nlohmann::json answer = co_await client->rpc("request_unattended_connection", std::move(params));
  // One row, or a list holding exactly one.
  const nlohmann::json* single = &answer;
  if (answer.is_array() && answer.size() == 1) single = &answer.front();
  const auto row = rpcRow(*single);
  if (!row) throw UnattendedFailure(UnattendedFailureKind::refused, "request_unattended_connection answered no row");
  co_return ConnectionRequest::fromJson(*row);
}

}  // namespace

std::string_view unattendedFailureName(UnattendedFailureKind kind) {
  switch (kind) {
    case UnattendedFailureKind::refused: return "refused";
    case UnattendedFailureKind::weakPassword: return "weakPassword";
    case UnattendedFailureKind::rateLimited: return "rateLimited";
    case UnattendedFailureKind::accountRequired: return "accountRequired";
    case UnattendedFailureKind::network: return "network";
    case UnattendedFailureKind::notAvailable: return "notAvailable";
    case UnattendedFailureKind::unknown: break;
  }
  return "unknown";
}

std::string unattendedFailureMessage(UnattendedFailureKind kind) {
  switch (kind) {
    case UnattendedFailureKind::refused: return "That password didn\u2019t work for this computer.";
    case UnattendedFailureKind::weakPassword:
      return "Use at least 8 characters, not all the same, and not this computer\u2019s ID.";
    case UnattendedFailureKind::rateLimited: return "Too many tries. Wait a few minutes and try again.";
    case UnattendedFailureKind::accountRequired: return messageFor(BackendFailure::accountRequired);
    case UnattendedFailureKind::network: {
      static const std::string network = messageFor(BackendFailure::network);
      return network;
    }
    case UnattendedFailureKind::notAvailable: return messageFor(BackendFailure::notAvailable);
    case UnattendedFailureKind::unknown: break;
  }
  return "Something went wrong. Try again.";
}

std::optional<UnattendedFailure> checkUnattendedPassword(std::string_view password,
                                                         std::optional<std::string_view> computerId) {
  const std::u32string points = toCodePoints(password);
  const auto weak = [] {
    return std::optional<UnattendedFailure>(
        UnattendedFailure(UnattendedFailureKind::weakPassword, "the password breaks the local rule"));
  };
  if (points.size() < shortestPassword || points.size() > longestPassword) return weak();
  if (std::all_of(points.begin(), points.end(), [&](char32_t point) { return point == points.front(); })) {
    return weak();
  }
  if (computerId) {
    std::u32string compact;
    std::copy_if(points.begin(), points.end(), std::back_inserter(compact),
                 [](char32_t point) { return !isWhiteSpace(point); });
    if (toUtf8(compact) == *computerId) return weak();
  }
  return std::nullopt;
}

UnattendedFailure toUnattendedFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const UnattendedFailure& already) {
    return already;
  } catch (const supabase::PostgrestError& refusal) {
    const std::string& code = refusal.message();
    UnattendedFailureKind kind = UnattendedFailureKind::unknown;
    if (code == "unattended_refused") kind = UnattendedFailureKind::refused;
    if (code == "weak_password") kind = UnattendedFailureKind::weakPassword;
    if (code == "rate_limited") kind = UnattendedFailureKind::rateLimited;
    if (code == "account_required") kind = UnattendedFailureKind::accountRequired;
    if (code == "not_available") kind = UnattendedFailureKind::notAvailable;
    return UnattendedFailure(kind, describe(error));
  } catch (...) {
    const bool network = toBackendException(error).failure() == BackendFailure::network;
    return UnattendedFailure(network ? UnattendedFailureKind::network : UnattendedFailureKind::unknown,
                             describe(error));
  }
}

QCoro::Task<UnattendedStatus> SupabaseUnattendedRepository::status() {
  return guardUnattended(callStatus(_client, "unattended_status", nlohmann::json::object()));
}

QCoro::Task<UnattendedStatus> SupabaseUnattendedRepository::enable(std::string password, SessionMode mode) {
  nlohmann::json params = nlohmann::json::object();
  params["p_password"] = std::move(password);
  params["p_mode"] = std::string(sessionModeName(mode));
  return guardUnattended(callStatus(_client, "set_unattended_access", std::move(params)));
}

QCoro::Task<UnattendedStatus> SupabaseUnattendedRepository::disable() {
  return guardUnattended(callStatus(_client, "disable_unattended_access", nlohmann::json::object()));
}

QCoro::Task<ConnectionRequest> SupabaseUnattendedRepository::requestConnection(std::string computerId,
                                                                               std::string password) {
  return guardUnattended(request(_client, std::move(computerId), std::move(password)));
}

}  // namespace quelma
