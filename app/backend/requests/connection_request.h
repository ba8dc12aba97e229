#pragma once
// The connection request row as the application reads it, and the small functions around it: its
// channel names, how long a pending request is shown or awaited, and the parameters of an answer.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/common/session_mode.h"

namespace quelma {

enum class RequestStatus { pending, accepted, rejected, cancelled, expired };
std::string_view requestStatusName(RequestStatus status);
std::optional<RequestStatus> requestStatusFromWire(std::string_view text);

struct ConnectionRequest {
  std::string id;
  std::string requesterDeviceId;
  std::string requesterComputerId;
  std::string requesterName;
  std::string targetDeviceId;
  RequestStatus status = RequestStatus::pending;
  WallTime createdAt;
  WallTime expiresAt;
  std::optional<std::string> requesterAccountId;
  std::optional<std::string> requesterAccountName;
  std::optional<std::string> requesterAccountEmail;
  SessionMode requestedMode = SessionMode::control;
  std::optional<std::string> inviteId;
  bool declinedBusy = false;
  bool unattended = false;

  bool operator==(const ConnectionRequest&) const = default;

  std::string formattedRequesterId() const;
  // The requester's account name, else the local part of its e-mail (the whole e-mail when it
  // begins with its "@"), else nothing.
  std::optional<std::string> viewerLabel() const;

  // Reads a row of "connection_requests" or a procedure's answer; throws RowFormatError when it is
  // not a request.
  static ConnectionRequest fromJson(const nlohmann::json& row);
};

std::string requestChannelName(std::string_view requestId);  // "db-request:" + id
std::string incomingChannelName(std::string_view deviceId);  // "db-incoming:" + device id
std::string sessionChannelName(std::string_view sessionId);  // "db-session:" + id

// expiresAt - now, at least zero and at most 60 seconds: no request is shown or awaited longer than
// a minute, whatever the backend's expiry says.
Duration deadlineFrom(WallTime expiresAt, WallTime now);

struct RespondOptions {
  bool busy = false;
  std::optional<SessionMode> mode = std::nullopt;
  std::optional<std::string> resumeSessionId = std::nullopt;
};

// The named parameters of "respond_to_connection_request".
nlohmann::json respondParams(const std::string& requestId, bool accept, const RespondOptions& options = {});

}  // namespace quelma
