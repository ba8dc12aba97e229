#include "app/backend/account/account_store.h"

#include <stdexcept>

namespace quelma {

PreferencesAccountStore::PreferencesAccountStore(std::shared_ptr<PreferenceStore> store, const std::string& profile)
    : _store(std::move(store)), _sessionKey(accountStorageKey(profile)), _pendingKey(pendingUnlinkKey(profile)) {}

std::string PreferencesAccountStore::accountStorageKey(const std::string& profile) {
  return profile.empty() ? "quelma-account" : "quelma-account-" + profile;
}

std::string PreferencesAccountStore::pendingUnlinkKey(const std::string& profile) {
  return profile.empty() ? "quelma-account-pending-unlink" : "quelma-account-pending-unlink-" + profile;
}

std::optional<std::string> PreferencesAccountStore::readSession() { return _store->readString(_sessionKey); }

void PreferencesAccountStore::writeSession(const std::string& text) {
  if (!_store->writeString(_sessionKey, text)) throw std::runtime_error("the preference store cannot be written");
}

void PreferencesAccountStore::removeSession() {
  if (!_store->remove(_sessionKey)) throw std::runtime_error("the preference store cannot be written");
}

bool PreferencesAccountStore::readPendingUnlink() { return _store->readBool(_pendingKey).value_or(false); }

void PreferencesAccountStore::writePendingUnlink(bool pending) {
  const bool written = pending ? _store->writeBool(_pendingKey, true) : _store->remove(_pendingKey);
  if (!written) throw std::runtime_error("the preference store cannot be written");
}

}  // namespace quelma
