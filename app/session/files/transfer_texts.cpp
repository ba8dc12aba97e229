#include "app/session/files/transfer_texts.h"

#include "app/protocol/files_message.h"
#include "app/session/files/file_names.h"

namespace quelma {

TransferLines transferLines(const TransferView& view, const std::string& peerName) {
  switch (view.state) {
    case TransferState::waiting: return {view.name + " · Waiting", false, std::nullopt};
    case TransferState::moving:
      return {view.name + " · " + formatFileSize(view.done) + " of " + formatFileSize(view.size), true, std::nullopt};
    case TransferState::sent: return {view.name, false, "Sent to " + peerName};
    case TransferState::received: return {view.name, false, "Saved to Downloads › Quelma"};
    case TransferState::failed: break;
  }
  return {view.name, false, failureText(view, peerName)};
}

std::string failureText(const TransferView& view, const std::string& peerName) {
  if (!view.failure) return "Cancelled";
  switch (*view.failure) {
    case TransferFailure::tooLarge:
      return "Too big for " + peerName + " (the limit is " + (view.size <= largestIncomingFile ? "2" : "4") + " GB)";
    case TransferFailure::declined: return peerName + " only allowed viewing";
    case TransferFailure::noSpace: return "Not enough space on " + peerName;
    case TransferFailure::notIntact: return "Didn’t arrive intact. Try again.";
    case TransferFailure::cancelled: return "Cancelled";
    case TransferFailure::peerStopped: return peerName + " stopped it";
    case TransferFailure::timedOut: return "Stopped: no data for 30 seconds";
    case TransferFailure::sessionEnded: return "Stopped: the session ended";
    case TransferFailure::unreadable: return "Couldn’t read this file";
    case TransferFailure::notSaved: return "Couldn’t be saved here";
  }
  return "Cancelled";
}

}  // namespace quelma
