#include "app/backend/requests/connection_request.h"

#include <algorithm>

#include "app/backend/devices/computer_id.h"
#include "app/backend/row_reader.h"
#include "app/common/text.h"

namespace quelma {

std::string_view requestStatusName(RequestStatus status) {
  switch (status) {
    case RequestStatus::pending: return "pending";
    case RequestStatus::accepted: return "accepted";
    case RequestStatus::rejected: return "rejected";
    case RequestStatus::cancelled: return "cancelled";
    case RequestStatus::expired: return "expired";
  }
  return "pending";
}

std::optional<RequestStatus> requestStatusFromWire(std::string_view text) {
  for (const auto status : {RequestStatus::pending, RequestStatus::accepted, RequestStatus::rejected,
                            RequestStatus::cancelled, RequestStatus::expired}) {
    if (requestStatusName(status) == text) return status;
  }
  return std::nullopt;
}

std::string ConnectionRequest::formattedRequesterId() const { return formatComputerId(requesterComputerId); }

std::optional<std::string> ConnectionRequest::viewerLabel() const {
  if (requesterAccountName) {
    const std::string name = trimWhiteSpace(*requesterAccountName);
    if (!name.empty()) return name;
  }
  if (requesterAccountEmail) {
    const std::string email = trimWhiteSpace(*requesterAccountEmail);
    if (!email.empty()) {
      const auto at = email.find('@');
      return at != std::string::npos && at >= 1 ? email.substr(0, at) : email;
    }
  }
  return std::nullopt;
}

ConnectionRequest ConnectionRequest::fromJson(const nlohmann::json& row) {
  const RowReader read(row, "connection request");
  ConnectionRequest request;
  request.id = read.text("id");
  read.text("requester_user_id");
  request.requesterDeviceId = read.text("requester_device_id");
  request.requesterComputerId = read.text("requester_computer_id");
  request.requesterName = read.text("requester_name");
  request.targetDeviceId = read.text("target_device_id");
  const auto status = requestStatusFromWire(read.text("status"));
  if (!status) read.fail("has an unknown \"status\"");
  request.status = *status;
  request.createdAt = read.timestamp("created_at");
  request.expiresAt = read.timestamp("expires_at");
  read.timestampIfText("responded_at");
  request.requesterAccountId = read.textOrNull("requester_account_id");
  request.requesterAccountName = read.textOrNull("requester_account_name");
  request.requesterAccountEmail = read.textOrNull("requester_account_email");
  // Absent means a row from before view-only requests: control. Present, only "control" is.
  if (const auto* mode = read.find("requested_mode")) {
    request.requestedMode = sessionModeFromWire(mode->is_string() ? mode->get<std::string>() : std::string());
  }
  request.inviteId = read.textOrNull("invite_id");
  request.declinedBusy = read.isTrue("declined_busy");
  request.unattended = read.isTrue("unattended");
  return request;
}

std::string requestChannelName(std::string_view requestId) { return "db-request:" + std::string(requestId); }
std::string incomingChannelName(std::string_view deviceId) { return "db-incoming:" + std::string(deviceId); }
std::string sessionChannelName(std::string_view sessionId) { return "db-session:" + std::string(sessionId); }

Duration deadlineFrom(WallTime expiresAt, WallTime now) {
  const Duration left = std::chrono::duration_cast<Duration>(expiresAt - now);
  return std::clamp<Duration>(left, Duration::zero(), std::chrono::seconds(60));
}

nlohmann::json respondParams(const std::string& requestId, bool accept, const RespondOptions& options) {
  nlohmann::json params = nlohmann::json::object();
  params["p_request_id"] = requestId;
  params["p_accept"] = accept;
  if (options.mode) params["p_mode"] = std::string(sessionModeName(*options.mode));
  if (options.resumeSessionId) params["p_resume_session_id"] = *options.resumeSessionId;
  if (options.busy) params["p_busy"] = true;
  return params;
}

}  // namespace quelma
