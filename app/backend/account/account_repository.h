#pragma once
// The backend's side of the account: which account this device is linked to, linking it (the
// device login asks for a one-time code, the account login hands it back), unlinking, and deleting
// the signed-in account.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/supabase/supabase_client.h"

namespace quelma {

struct LinkedAccount {
  std::string accountId;
  bool operator==(const LinkedAccount&) const = default;
  // The answer of "my_account": none when it is not a map with an "account_id".
  static std::optional<LinkedAccount> fromAnswer(const nlohmann::json& answer);
};

class AccountBackend {
public:
  virtual ~AccountBackend() = default;
  // BackendException on failure.
  virtual QCoro::Task<std::optional<LinkedAccount>> myAccount() = 0;
  virtual QCoro::Task<std::string> beginLink() = 0;
  // AccountFailure (sessionGone) or BackendException.
  virtual QCoro::Task<void> completeLink(std::string code) = 0;
  virtual QCoro::Task<void> unlink() = 0;
  // AccountFailure or BackendException.
  virtual QCoro::Task<void> deleteAccount() = 0;
};

class SupabaseAccountRepository final : public AccountBackend {
public:
  // The device client for the device's calls, the account client (its token is the account's)
  // for completing a link and deleting the account.
  SupabaseAccountRepository(std::shared_ptr<supabase::SupabaseClient> deviceClient,
                            std::shared_ptr<supabase::SupabaseClient> accountClient);

  QCoro::Task<std::optional<LinkedAccount>> myAccount() override;
  QCoro::Task<std::string> beginLink() override;
  QCoro::Task<void> completeLink(std::string code) override;
  QCoro::Task<void> unlink() override;
  QCoro::Task<void> deleteAccount() override;

private:
  std::shared_ptr<supabase::SupabaseClient> _device;
  std::shared_ptr<supabase::SupabaseClient> _account;
};

}  // namespace quelma
