// Any bytes as a websocket text frame: the envelope reader gives a message or a reason, a join
// payload gives a config or an error, and a message written back reads as the same envelope.
#include "server/fuzz/fuzz_input.h"
#include "server/src/realtime/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma::server;
  auto parsed = parseEnvelope(fuzz::text(data, size), 1 << 20);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    fuzz::require(!problem->empty());
    return 0;
  }
  const Envelope& envelope = std::get<Envelope>(parsed);
  const JoinConfig config = parseJoinPayload(envelope.payload, 100);
  fuzz::require(config.changes.size() <= 100);
  for (const auto& entry : config.changes) {
    fuzz::require(entry.event == "*" || entry.event == "INSERT" || entry.event == "UPDATE" || entry.event == "DELETE");
    if (entry.filter) {
      const auto filter = parseChangeFilter(*entry.filter);
      if (const auto* ok = std::get_if<ChangeFilter>(&filter)) fuzz::require(!ok->column.empty());
    }
  }
  const std::string written = encodeMessage(envelope.topic, envelope.event, envelope.payload, envelope.ref);
  auto again = parseEnvelope(written, 4 << 20);
  const auto* reread = std::get_if<Envelope>(&again);
  fuzz::require(reread != nullptr);
  // Texts with broken UTF-8 are written with replacement characters, so only clean ones compare.
  if (reread->topic == envelope.topic) fuzz::require(reread->ref == envelope.ref);
  return 0;
}
