#pragma once
// Start-up step 10: the device client, the backend client every repository uses unless stated.
// Its login lives in the launch's auth storage (in memory in a one-shot launch), its PKCE verifiers
// in the given PKCE storage or, when none is given, in the preference store.

#include <QCoro/QCoroTask>
#include <memory>

#include "app/backend/supabase/supabase_client.h"
#include "app/composition/startup.h"
#include "app/config/auth_storage.h"
#include "app/config/preference_store.h"

namespace quelma {

// PKCE verifiers kept in the platform's preference store: the client's persistent default.
class PreferencePkceStorage final : public PkceStorage {
public:
  explicit PreferencePkceStorage(std::shared_ptr<PreferenceStore> store) : _store(std::move(store)) {}
  std::optional<std::string> getItem(const std::string& key) override { return _store->readString(key); }
  void setItem(const std::string& key, const std::string& value) override { _store->writeString(key, value); }
  void removeItem(const std::string& key) override { _store->remove(key); }

private:
  std::shared_ptr<PreferenceStore> _store;
};

// The device client's options for this launch: PKCE flow, automatic refresh on, no session detection
// in incoming links.
supabase::ClientOptions deviceClientOptions(const LaunchContext& launch);

// Creates the device client on the given transport (not yet initialised).
std::shared_ptr<supabase::SupabaseClient> createDeviceClient(const LaunchContext& launch, Clock& clock,
                                                             std::shared_ptr<supabase::Transport> transport);

// Creates the device client on the live transport and waits until its stored login is restored.
// Everything it needs is read from `launch` before the first suspension.
QCoro::Task<std::shared_ptr<supabase::SupabaseClient>> initialiseDeviceClient(const LaunchContext& launch,
                                                                              Clock& clock);

}  // namespace quelma
