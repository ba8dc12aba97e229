#include "app/backend/sessions/session.h"

#include "app/backend/row_reader.h"

namespace quelma {

std::string_view sessionStatusName(SessionStatus status) {
  switch (status) {
    case SessionStatus::connecting: return "connecting";
    case SessionStatus::active: return "active";
    case SessionStatus::ended: return "ended";
  }
  return "connecting";
}

std::optional<SessionStatus> sessionStatusFromWire(std::string_view text) {
  for (const auto status : {SessionStatus::connecting, SessionStatus::active, SessionStatus::ended}) {
    if (sessionStatusName(status) == text) return status;
  }
  return std::nullopt;
}

Session Session::fromJson(const nlohmann::json& row) {
  const RowReader read(row, "session");
  Session session;
  session.id = read.text("id");
  session.requestId = read.text("request_id");
  read.text("host_user_id");
  read.text("host_device_id");
  read.text("controller_user_id");
  session.controllerDeviceId = read.text("controller_device_id");
  const auto status = sessionStatusFromWire(read.text("status"));
  if (!status) read.fail("has an unknown \"status\"");
  session.status = *status;
  session.createdAt = read.timestamp("created_at");
  session.connectedAt = read.timestampIfText("connected_at");
  read.timestampIfText("ended_at");
  session.endReason = read.textOrNull("end_reason");
  // Absent means an old row from before view-only sessions: control. Present, only "control" is.
  if (const auto* mode = read.find("mode")) {
    session.mode = sessionModeFromWire(mode->is_string() ? mode->get<std::string>() : std::string());
  }
  session.controllerAccountId = read.textOrNull("controller_account_id");
  read.textOrNull("resumed_from");
  return session;
}

SessionGuard SessionGuard::fromJson(const nlohmann::json& answer) {
  const RowReader read(answer, "session guard");
  const auto status = sessionStatusFromWire(read.text("status"));
  if (!status) read.fail("has an unknown \"status\"");
  SessionGuard guard;
  guard.status = *status;
  if (const auto* reason = read.find("end_reason"); reason && reason->is_string()) {
    guard.endReason = reason->get<std::string>();
  }
  return guard;
}

}  // namespace quelma
