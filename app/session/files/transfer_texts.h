#pragma once
// How a transfer is described to the person: a title, whether a progress bar shows, a status line.

#include <optional>
#include <string>

#include "app/session/files/transfer_view.h"

namespace quelma {

struct TransferLines {
  std::string title;
  bool showsProgress = false;
  std::optional<std::string> status;
  bool operator==(const TransferLines&) const = default;
};

TransferLines transferLines(const TransferView& view, const std::string& peerName);
std::string failureText(const TransferView& view, const std::string& peerName);

}  // namespace quelma
