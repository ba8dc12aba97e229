#pragma once
// The rows behind invites and share links (both live in the backend's "invites" table) and the
// small functions around them: deadlines, the notice for a failed claim, the row channel's name.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/backend/backend_failure.h"
#include "app/base/clock.h"
#include "app/common/session_mode.h"

namespace quelma {

inline constexpr std::string_view inviteAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::size_t inviteCodeLength = 10;

// Exactly ten characters of the invite alphabet (case-sensitive): the only codes that go anywhere.
bool isInviteCode(std::string_view text);

// An invite this device made (answer of "create_invite").
struct Invite {
  std::string inviteId;
  std::string code;
  WallTime expiresAt;
  bool operator==(const Invite&) const = default;
  // Throws RowFormatError when the answer is not an invite.
  static Invite fromJson(const nlohmann::json& row);
};

// The invite's row as read back: the session appears once someone claimed it.
struct InviteRow {
  std::string id;
  std::optional<std::string> sessionId;
  bool operator==(const InviteRow&) const = default;
  static InviteRow fromJson(const nlohmann::json& row);
};

// Who made an invite another computer's user opened (answer of "peek_invite").
struct InvitePeek {
  std::string controllerComputerId;
  std::string controllerName;
  std::optional<std::string> creatorAccountName;
  std::optional<std::string> creatorAccountEmail;
  bool operator==(const InvitePeek&) const = default;
  // Nothing when the answer is not a valid peek.
  static std::optional<InvitePeek> fromJson(const nlohmann::json& answer);
};

// The session an invite claim created, with this computer as host (answer of "claim_invite").
struct ClaimedInvite {
  std::string sessionId;
  std::string controllerComputerId;
  std::string controllerName;
  bool operator==(const ClaimedInvite&) const = default;
  static std::optional<ClaimedInvite> fromJson(const nlohmann::json& answer);
  // "ClaimedInvite(session: <id>, controller: <Computer ID>)"
  std::string text() const;
};

// A share link this device made (answer of "create_share_invite").
struct ShareLink {
  std::string inviteId;
  std::string code;
  WallTime expiresAt;
  SessionMode mode = SessionMode::view;
  bool operator==(const ShareLink&) const = default;
  static ShareLink fromJson(const nlohmann::json& row);
};

// What another device's share link tells before it is used (answer of "peek_share_link"): the
// mode its maker chose and when it runs out (none when the answer gives no time).
struct ShareLinkPeek {
  SessionMode mode = SessionMode::view;
  std::optional<WallTime> expiresAt;
  bool operator==(const ShareLinkPeek&) const = default;
  static ShareLinkPeek fromJson(const nlohmann::json& answer);
};

// The share link's row as read back; a null status reads as "pending".
struct ShareLinkRow {
  std::string id;
  std::string status = "pending";
  bool isUsed() const { return status == "claimed"; }
  bool isRevoked() const { return status == "cancelled"; }
  bool isExpired() const { return status == "expired"; }
  bool operator==(const ShareLinkRow&) const = default;
  static ShareLinkRow fromJson(const nlohmann::json& row);
};

inline constexpr std::chrono::seconds inviteDeadlineLimit{600};
inline constexpr std::chrono::seconds shareLinkDeadlineLimit{1800};

// expiresAt - now, at least zero and at most 600 seconds.
std::chrono::seconds inviteDeadlineFrom(WallTime expiresAt, WallTime now);
// expiresAt - now, at least zero and at most 1800 seconds.
std::chrono::seconds shareLinkDeadlineFrom(WallTime expiresAt, WallTime now);

// The line shown when using a link fails: the network and rate-limit messages as they are, one
// line for everything else.
std::string inviteClaimNotice(BackendFailure failure);
// A refused share link as the browser viewer words it: an offline host or a link someone else is
// using say so; the rest read as for an invite.
std::string shareLinkNotice(BackendFailure failure);

// "db-invite:" + invite id
std::string inviteChannelName(std::string_view inviteId);

}  // namespace quelma
