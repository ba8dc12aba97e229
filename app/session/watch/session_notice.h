#pragma once
// The one-line notice a screen shows when a session ends, for each end reason.
#include <optional>
#include <string>
#include <string_view>

namespace quelma {

struct NoticeOptions {
  bool asHost = false;
  // True when this side decided the end (it sent the reason), false when it heard it.
  bool endedHere = false;
  // The noun for the peer ("The other device left."). Neither side learns the other's platform
  // before it is in a session, so both say "device".
  std::string other = "device";
  std::optional<std::string> hostName;
  std::optional<std::string> viewerName;
};

// Nothing for a reason that needs no words (or one this version does not know).
std::optional<std::string> noticeFor(const std::optional<std::string>& reason, const NoticeOptions& options = {});
// True for the notice of a session someone ended on purpose (left, disconnected, ended, signed
// out): news, not a fault.
bool isOrdinaryEnding(const std::string& notice);

}  // namespace quelma
