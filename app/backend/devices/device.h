#pragma once
// This installation as a device of the backend, and the repository that signs it in and keeps its
// registration alive.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/backend/supabase/supabase_client.h"
#include "app/base/clock.h"
#include "app/common/platform.h"

namespace quelma {

struct Device {
  std::string id;          // the backend's identifier
  std::string computerId;  // nine digits
  std::string name;
  WallTime lastSeenAt;

  bool operator==(const Device&) const = default;
  std::string formattedComputerId() const;

  // Reads the row "register_device" answers; throws RowFormatError when it is not one.
  static Device fromJson(const nlohmann::json& row);
};

class DeviceBackend {
public:
  virtual ~DeviceBackend() = default;
  // Signs in anonymously when there is no login yet.
  virtual QCoro::Task<void> ensureSignedIn() = 0;
  virtual QCoro::Task<Device> registerDevice(std::string name) = 0;
  // The time the backend recorded for this device.
  virtual QCoro::Task<WallTime> heartbeat() = 0;
  // Tells the backend this device goes away now ("end_presence"): it counts as offline at once
  // instead of after its heartbeats stop.
  virtual QCoro::Task<void> signOff() = 0;
};

// What a registration tells the backend about the software: the platform, and the build number
// when this build knows it. A registration with a higher build than before counts as an upgrade.
struct DeviceSoftware {
  QuelmaPlatform platform = currentPlatform();
  std::optional<std::int64_t> build;
  bool operator==(const DeviceSoftware&) const = default;
};

// Every operation fails with BackendException only.
class SupabaseDeviceRepository final : public DeviceBackend {
public:
  explicit SupabaseDeviceRepository(std::shared_ptr<supabase::SupabaseClient> client,
                                    std::optional<DeviceSoftware> software = std::nullopt)
      : _client(std::move(client)), _software(std::move(software)) {}

  QCoro::Task<void> ensureSignedIn() override;
  QCoro::Task<Device> registerDevice(std::string name) override;
  QCoro::Task<WallTime> heartbeat() override;
  QCoro::Task<void> signOff() override;

private:
  static QCoro::Task<void> signIn(std::shared_ptr<supabase::SupabaseClient> client);
  static QCoro::Task<Device> doRegister(std::shared_ptr<supabase::SupabaseClient> client, std::string name,
                                        std::optional<DeviceSoftware> software);
  static QCoro::Task<WallTime> doHeartbeat(std::shared_ptr<supabase::SupabaseClient> client);
  static QCoro::Task<void> doSignOff(std::shared_ptr<supabase::SupabaseClient> client);

  std::shared_ptr<supabase::SupabaseClient> _client;
  std::optional<DeviceSoftware> _software;
};

}  // namespace quelma
