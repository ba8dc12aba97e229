#pragma once
// The settings both data channels ("input" and "files") are made with: ordered, fully reliable,
// announced in band, sub-protocol "sctp".

#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

inline DataChannelInit reliableChannel() {
  DataChannelInit init;
  init.ordered = true;
  init.protocol = "sctp";
  init.negotiated = false;
  return init;
}

}  // namespace quelma
