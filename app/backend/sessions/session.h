#pragma once
// A session row as the application reads it, and the session guard's answer.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/common/session_mode.h"

namespace quelma {

enum class SessionStatus { connecting, active, ended };
std::string_view sessionStatusName(SessionStatus status);
std::optional<SessionStatus> sessionStatusFromWire(std::string_view text);

struct Session {
  std::string id;
  std::string requestId;
  std::string controllerDeviceId;
  SessionStatus status = SessionStatus::connecting;
  WallTime createdAt;
  std::optional<WallTime> connectedAt;
  std::optional<std::string> endReason;
  SessionMode mode = SessionMode::control;
  std::optional<std::string> controllerAccountId;

  bool operator==(const Session&) const = default;

  // Reads a row of "sessions" or a procedure's answer; throws RowFormatError when it is not one.
  static Session fromJson(const nlohmann::json& row);
};

// What "session_guard" answers about one session: enough to notice its end when the row watch is
// silent. Other members of the answer are ignored.
struct SessionGuard {
  SessionStatus status = SessionStatus::connecting;
  std::optional<std::string> endReason;

  bool operator==(const SessionGuard&) const = default;

  static SessionGuard fromJson(const nlohmann::json& answer);
};

}  // namespace quelma
