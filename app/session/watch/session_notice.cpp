#include "app/session/watch/session_notice.h"

#include <QString>

namespace quelma {
namespace {

// A name counts when something is left after trimming.
std::optional<std::string> usable(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const QString trimmed = QString::fromStdString(*name).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.toStdString();
}

}  // namespace

std::optional<std::string> noticeFor(const std::optional<std::string>& reason, const NoticeOptions& options) {
  if (!reason) return std::nullopt;
  const std::string& r = *reason;
  const std::string theOther = "The other " + options.other;
  if (r == "viewer_signed_out") {
    if (!options.asHost) return "You were signed out.";
    return usable(options.viewerName).value_or(theOther) + " signed out.";
  }
  if (r == "host_revoked") {
    if (options.asHost) return std::nullopt;
    return usable(options.hostName).value_or("The other computer") + " ended the session.";
  }
  if (r == "viewer_left") {
    if (!options.asHost) return std::nullopt;
    return usable(options.viewerName).value_or(theOther) + " left.";
  }
  if (r == "upgrade") return "Quelma was updated. Connect again.";
  if (r == "user") {
    if (options.endedHere) return std::nullopt;
    return theOther + " disconnected.";
  }
  if (r == "connect_timeout" || r == "connection_failed") return "Could not connect.";
  if (r == "app_restarted") return theOther + " restarted.";
  if (r == "network_lost") return "Connection lost.";
  if (r == "capture_failed") return "Screen sharing could not start.";
  if (r == "relay_unavailable") {
    if (options.endedHere) return "Force relay is on, but the relay is unavailable.";
    return theOther + "'s relay is unavailable.";
  }
  return std::nullopt;
}

bool isOrdinaryEnding(const std::string& notice) {
  auto endsWith = [&](std::string_view tail) {
    return notice.size() >= tail.size() && notice.compare(notice.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(" ended the session.") || endsWith(" disconnected.") || endsWith(" left.") ||
         endsWith(" signed out.");
}

}  // namespace quelma
