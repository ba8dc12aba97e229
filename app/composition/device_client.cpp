#include "app/composition/device_client.h"

#include "app/backend/supabase/qt_transport.h"

namespace quelma {

namespace {
QCoro::Task<std::shared_ptr<supabase::SupabaseClient>> initialised(std::shared_ptr<supabase::SupabaseClient> client) {
  co_await client->initialize();
  co_return client;
}
}  // namespace

supabase::ClientOptions deviceClientOptions(const LaunchContext& launch) {
  supabase::ClientOptions options;
  options.url = launch.config.backendUrl;
  options.publishableKey = launch.config.publishableKey;
  options.auth.storage = launch.authStorage ? launch.authStorage : std::make_shared<MemoryLocalStorage>();
  if (launch.pkceStorage) {
    options.auth.pkceStorage = launch.pkceStorage;
  } else if (launch.preferenceStore) {
    options.auth.pkceStorage = std::make_shared<PreferencePkceStorage>(launch.preferenceStore);
  }
  options.auth.storageKey = launch.config.authStorageKey();
  options.auth.flow = supabase::AuthFlow::pkce;
  options.auth.autoRefreshToken = true;
  options.auth.detectSessionInUri = false;
  return options;
}

std::shared_ptr<supabase::SupabaseClient> createDeviceClient(const LaunchContext& launch, Clock& clock,
                                                             std::shared_ptr<supabase::Transport> transport) {
  return supabase::SupabaseClient::create(deviceClientOptions(launch), clock, std::move(transport));
}

QCoro::Task<std::shared_ptr<supabase::SupabaseClient>> initialiseDeviceClient(const LaunchContext& launch,
                                                                              Clock& clock) {
  return initialised(createDeviceClient(launch, clock, std::make_shared<supabase::QtTransport>(clock)));
}

}  // namespace quelma
