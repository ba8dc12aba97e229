#pragma once
// What the screens see of a transfer, and the list they read it from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/change_notifier.h"

namespace quelma {

enum class FilesAvailability { waitingForHello, ready, unavailable };
enum class TransferDirection { outgoing, incoming };
enum class TransferState { waiting, moving, sent, received, failed };
enum class TransferFailure {
  tooLarge,
  declined,
  noSpace,
  notIntact,
  cancelled,
  peerStopped,
  timedOut,
  sessionEnded,
  unreadable,
  notSaved
};

inline bool isFinal(TransferState state) {
  return state == TransferState::sent || state == TransferState::received || state == TransferState::failed;
}

struct TransferView {
  std::string id;
  TransferDirection direction = TransferDirection::outgoing;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t done = 0;
  TransferState state = TransferState::waiting;
  std::optional<TransferFailure> failure;
  std::optional<std::string> savedPath;  // incoming and received only

  // done / size; an empty file counts as whole once it is final.
  double fraction() const {
    if (size == 0) return isFinal(state) ? 1.0 : 0.0;
    return static_cast<double>(done) / static_cast<double>(size);
  }
  bool operator==(const TransferView&) const = default;
};

// The transfers of one session as the screens use them; the live one is FileTransfers.
class FileTransfersModel : public ChangeNotifier {
public:
  virtual bool canSend() const = 0;
  // Why nothing can be sent although files work in this session (the other side takes none now),
  // for the person; none otherwise.
  virtual std::optional<std::string> whyNotSend() const { return std::nullopt; }
  // The number of files queued (0 when nothing can be sent now).
  virtual int send(const std::vector<std::string>& paths) = 0;
  virtual void cancel(const std::string& id) = 0;
  // In the order the transfers were added.
  virtual std::vector<TransferView> transfers() const = 0;
  // The peer's name from its hello, or none.
  virtual std::optional<std::string> peerName() const = 0;
};

}  // namespace quelma
