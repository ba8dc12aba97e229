#include "app/backend/devices/device.h"

#include <limits>

#include "app/backend/backend_failure.h"
#include "app/backend/devices/computer_id.h"
#include "app/backend/row_reader.h"
#include "app/backend/timestamp.h"

namespace quelma {

std::string Device::formattedComputerId() const { return formatComputerId(computerId); }

Device Device::fromJson(const nlohmann::json& row) {
  const RowReader read(row, "device");
  return Device{read.text("id"), read.text("computer_id"), read.text("name"), read.timestamp("last_seen_at")};
}

QCoro::Task<void> SupabaseDeviceRepository::ensureSignedIn() { return guardBackend(signIn(_client)); }

QCoro::Task<Device> SupabaseDeviceRepository::registerDevice(std::string name) {
  return guardBackend(doRegister(_client, std::move(name), _software));
}

QCoro::Task<WallTime> SupabaseDeviceRepository::heartbeat() { return guardBackend(doHeartbeat(_client)); }

QCoro::Task<void> SupabaseDeviceRepository::signOff() { return guardBackend(doSignOff(_client)); }

QCoro::Task<void> SupabaseDeviceRepository::signIn(std::shared_ptr<supabase::SupabaseClient> client) {
  auto* auth = client->auth();
  if (!auth) throw std::logic_error("the device client has no login of its own");
  if (auth->currentSession()) co_return;
  co_await auth->signInAnonymously();
}

QCoro::Task<Device> SupabaseDeviceRepository::doRegister(std::shared_ptr<supabase::SupabaseClient> client,
                                                         std::string name, std::optional<DeviceSoftware> software) {
  nlohmann::json params = nlohmann::json::object();
  params["p_name"] = name;
  if (software) {
    params["p_platform"] = platformLabel(software->platform);
    // The backend keeps build numbers as 32-bit integers; a larger one is left out rather than
    // making every registration fail.
    if (software->build && *software->build >= 0 && *software->build <= std::numeric_limits<std::int32_t>::max()) {
      params["p_build"] = *software->build;
    }
  }
  const nlohmann::json answer = co_await client->rpc("register_device", std::move(params));
  co_return Device::fromJson(answer);
}

QCoro::Task<WallTime> SupabaseDeviceRepository::doHeartbeat(std::shared_ptr<supabase::SupabaseClient> client) {
  const nlohmann::json answer = co_await client->rpc("heartbeat");
  const auto seen = answer.is_string() ? parseTimestamp(answer.get<std::string>()) : std::nullopt;
  if (!seen) throw RowFormatError("heartbeat answered " + std::string(answer.type_name()) + " instead of a timestamp");
  co_return *seen;
}

QCoro::Task<void> SupabaseDeviceRepository::doSignOff(std::shared_ptr<supabase::SupabaseClient> client) {
  co_await client->rpc("end_presence");
}

}  // namespace quelma
