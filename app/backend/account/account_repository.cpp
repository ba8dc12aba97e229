#include "app/backend/account/account_repository.h"

#include "app/backend/account/account_failure.h"
#include "app/backend/backend_failure.h"
#include "app/backend/supabase/errors.h"
#include "app/base/log.h"

namespace quelma {

namespace {

using supabase::PostgrestError;

const char* const kDeleteFailedMessage = "Quelma's server couldn't delete your account. Try again in a few minutes.";

bool textOrNull(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  return found == answer.end() || found->is_null() || found->is_string();
}

QCoro::Task<nlohmann::json> call(std::shared_ptr<supabase::SupabaseClient> client, std::string function,
                                 nlohmann::json params = nlohmann::json::object()) {
  co_return co_await client->rpc(std::move(function), std::move(params));
}

bool isAuthError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const supabase::AuthApiError&) {
    return true;
  } catch (const supabase::AuthRetryableFetchError&) {
    return true;
  } catch (const supabase::AuthSessionMissingError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<LinkedAccount> LinkedAccount::fromAnswer(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("account_id");
  if (id == answer.end() || id->is_null()) return std::nullopt;
  if (!id->is_string() || !textOrNull(answer, "name") || !textOrNull(answer, "email")) {
    throw RowFormatError("my_account answered an account of the wrong shape");
  }
  return LinkedAccount{id->get<std::string>()};
}

SupabaseAccountRepository::SupabaseAccountRepository(std::shared_ptr<supabase::SupabaseClient> deviceClient,
                                                     std::shared_ptr<supabase::SupabaseClient> accountClient)
    : _device(std::move(deviceClient)), _account(std::move(accountClient)) {}

QCoro::Task<std::optional<LinkedAccount>> SupabaseAccountRepository::myAccount() {
  const nlohmann::json answer = co_await guardBackend(call(_device, "my_account"));
  std::optional<LinkedAccount> account;
  try {
    account = LinkedAccount::fromAnswer(answer);
  } catch (...) {
    throw toBackendException(std::current_exception());
  }
  co_return account;
}

QCoro::Task<std::string> SupabaseAccountRepository::beginLink() {
  const nlohmann::json answer = co_await guardBackend(call(_device, "begin_account_link"));
  if (!answer.is_string() || answer.get<std::string>().empty() || answer.get<std::string>().size() > 256) {
    throw BackendException(BackendFailure::unknown, "begin_account_link answered no code");
  }
  co_return answer.get<std::string>();
}

QCoro::Task<void> SupabaseAccountRepository::completeLink(std::string code) {
  std::exception_ptr failure;
  try {
    nlohmann::json params = nlohmann::json::object();
    params["p_code"] = code;
    co_await call(_account, "complete_account_link", std::move(params));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const PostgrestError& refusal) {
    if (refusal.message() == "account_session_gone" || refusal.message() == "forbidden") {
      throw AccountFailure(AccountFailureKind::sessionGone);
    }
    throw toBackendException(failure);
  } catch (const AccountFailure& account) {
    if (account.kind() == AccountFailureKind::network) throw BackendException(BackendFailure::network, failure);
    throw AccountFailure(AccountFailureKind::sessionGone);
  } catch (const BackendException&) {
    throw;
  } catch (...) {
    if (isAuthError(failure)) {
      if (toAccountFailure(failure).kind() == AccountFailureKind::network) {
        throw BackendException(BackendFailure::network, failure);
      }
      throw AccountFailure(AccountFailureKind::sessionGone);
    }
    throw toBackendException(failure);
  }
}

QCoro::Task<void> SupabaseAccountRepository::unlink() { co_await guardBackend(call(_device, "unlink_account")); }

QCoro::Task<void> SupabaseAccountRepository::deleteAccount() {
  std::exception_ptr failure;
  try {
    co_await call(_account, "delete_my_account");
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  using K = AccountFailureKind;
  try {
    std::rethrow_exception(failure);
  } catch (const PostgrestError& refusal) {
    const std::string& text = refusal.message();
    if (text == "forbidden") throw AccountFailure(K::signedOut);
    if (text == "account_session_gone") throw AccountFailure(K::sessionGone);
    if (text == "recent_login_required") {
      throw AccountFailure(K::recentLoginRequired, "For your security, enter your password again.");
    }
    if (refusal.code() == "42501") throw AccountFailure(K::sessionGone);
    appLog("[account] delete_my_account failed: " + refusal.code());
    throw AccountFailure(K::unknown, kDeleteFailedMessage);
  } catch (const AccountFailure& account) {
    if (account.kind() == K::network) throw;
    throw AccountFailure(K::sessionGone);
  } catch (...) {
    if (isAuthError(failure)) {
      AccountFailure mapped = toAccountFailure(failure);
      if (mapped.kind() == K::network) throw mapped;
      throw AccountFailure(K::sessionGone);
    }
    if (toBackendException(failure).failure() == BackendFailure::network) {
      throw AccountFailure(K::network, std::string(kNoConnectionMessage));
    }
    throw AccountFailure(K::unknown, kDeleteFailedMessage);
  }
}

}  // namespace quelma
