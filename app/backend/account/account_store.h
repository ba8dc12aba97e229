#pragma once
// Where the account login lives between launches (its own preference key per profile), and the
// flag of an unlink that still has to reach the backend.

#include <memory>
#include <optional>
#include <string>

#include "app/config/preference_store.h"

namespace quelma {

class AccountStore {
public:
  virtual ~AccountStore() = default;
  // Each may throw when the store cannot be read or written.
  virtual std::optional<std::string> readSession() = 0;
  virtual void writeSession(const std::string& text) = 0;
  virtual void removeSession() = 0;
  virtual bool readPendingUnlink() = 0;
  // True writes true; false removes the key.
  virtual void writePendingUnlink(bool pending) = 0;
};

class PreferencesAccountStore final : public AccountStore {
public:
  PreferencesAccountStore(std::shared_ptr<PreferenceStore> store, const std::string& profile);

  static std::string accountStorageKey(const std::string& profile);
  static std::string pendingUnlinkKey(const std::string& profile);

  std::optional<std::string> readSession() override;
  void writeSession(const std::string& text) override;
  void removeSession() override;
  bool readPendingUnlink() override;
  void writePendingUnlink(bool pending) override;

private:
  std::shared_ptr<PreferenceStore> _store;
  std::string _sessionKey;
  std::string _pendingKey;
};

}  // namespace quelma
