// Any bytes as a ping-protocol message: a ping's stamp is echoed in a pong that reads back as a
// pong, and nothing else is taken for a ping or pong.
#include "app/protocol/channel_message.h"
#include "app/protocol/fuzz/fuzz_input.h"
#include "app/protocol/ping_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto input = fuzz::text(data, size);
  const auto message = decodePingMessage(input);
  if (!message) return 0;
  const auto type = channelMessageType(input);
  fuzz::require(type == "ping" || type == "pong");
  if (const auto* ping = std::get_if<PingMessage>(&*message); ping && ping->ts) {
    for (const bool files : {false, true}) {
      const auto pong = decodePingMessage(encodePong(*ping->ts, files));
      fuzz::require(pong && std::get_if<PongMessage>(&*pong) && std::get<PongMessage>(*pong).files == files);
    }
  }
  return 0;
}
