#include "app/backend/invites/invite.h"

#include <algorithm>

#include "app/backend/row_reader.h"

namespace quelma {

namespace {

std::string linkCode(const RowReader& reader, const char* key) {
  std::string value = reader.text(key);
  if (!isInviteCode(value)) reader.fail(std::string("has a \"") + key + "\" that is not a link code");
  return value;
}

// Trimmed text when the member is a text that is not blank, else nothing.
std::optional<std::string> trimmedText(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto begin = std::find_if_not(text.begin(), text.end(), blank);
  auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
  if (begin >= end) return std::nullopt;
  return std::string(begin, end);
}

bool isNonEmptyText(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  return found != answer.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

bool isText(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  return found != answer.end() && found->is_string();
}

std::chrono::seconds clampedSeconds(WallTime expiresAt, WallTime now, std::chrono::seconds limit) {
  if (expiresAt <= now) return std::chrono::seconds(0);
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(expiresAt - now);
  return std::min(left, limit);
}

}  // namespace

bool isInviteCode(std::string_view text) {
  return text.size() == inviteCodeLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return inviteAlphabet.find(c) != std::string_view::npos; });
}

Invite Invite::fromJson(const nlohmann::json& row) {
  const RowReader reader(row, "invite");
  return Invite{reader.text("invite_id"), linkCode(reader, "code"), reader.timestamp("expires_at")};
}

InviteRow InviteRow::fromJson(const nlohmann::json& row) {
  const RowReader reader(row, "invite row");
  return InviteRow{reader.text("id"), reader.textOrNull("session_id")};
}

std::optional<InvitePeek> InvitePeek::fromJson(const nlohmann::json& answer) {
  if (!answer.is_object() || !isNonEmptyText(answer, "controller_computer_id") || !isText(answer, "controller_name")) {
    return std::nullopt;
  }
  return InvitePeek{answer["controller_computer_id"].get<std::string>(), answer["controller_name"].get<std::string>(),
                    trimmedText(answer, "creator_account_name"), trimmedText(answer, "creator_account_email")};
}

std::optional<ClaimedInvite> ClaimedInvite::fromJson(const nlohmann::json& answer) {
  if (!answer.is_object() || !isNonEmptyText(answer, "session_id") ||
      !isNonEmptyText(answer, "controller_computer_id") || !isText(answer, "controller_name")) {
    return std::nullopt;
  }
  return ClaimedInvite{answer["session_id"].get<std::string>(), answer["controller_computer_id"].get<std::string>(),
                       answer["controller_name"].get<std::string>()};
}

std::string ClaimedInvite::text() const {
  return "ClaimedInvite(session: " + sessionId + ", controller: " + controllerComputerId + ")";
}

ShareLink ShareLink::fromJson(const nlohmann::json& row) {
  const RowReader reader(row, "share link");
  const auto mode = reader.textOrNull("mode");
  return ShareLink{reader.text("invite_id"), linkCode(reader, "code"), reader.timestamp("expires_at"),
                   sessionModeFromWire(mode.value_or(""))};
}

ShareLinkPeek ShareLinkPeek::fromJson(const nlohmann::json& answer) {
  const RowReader reader(answer, "share link peek");
  // Only "control" grants control: anything else reads as the smaller mode.
  return ShareLinkPeek{
      reader.textOrNull("mode") == std::optional<std::string>("control") ? SessionMode::control : SessionMode::view,
      reader.timestampIfText("expires_at")};
}

ShareLinkRow ShareLinkRow::fromJson(const nlohmann::json& row) {
  const RowReader reader(row, "share link row");
  return ShareLinkRow{reader.text("id"), reader.textOrNull("status").value_or("pending")};
}

std::chrono::seconds inviteDeadlineFrom(WallTime expiresAt, WallTime now) {
  return clampedSeconds(expiresAt, now, inviteDeadlineLimit);
}

std::chrono::seconds shareLinkDeadlineFrom(WallTime expiresAt, WallTime now) {
  return clampedSeconds(expiresAt, now, shareLinkDeadlineLimit);
}

std::string inviteClaimNotice(BackendFailure failure) {
  if (failure == BackendFailure::network || failure == BackendFailure::rateLimited) return messageFor(failure);
  return "This link has expired or was already used.";
}

std::string shareLinkNotice(BackendFailure failure) {
  if (failure == BackendFailure::hostOffline || failure == BackendFailure::linkInUse) return messageFor(failure);
  return inviteClaimNotice(failure);
}

std::string inviteChannelName(std::string_view inviteId) { return "db-invite:" + std::string(inviteId); }

}  // namespace quelma
