// Any bytes as a frame from the realtime service, through everything the client reads of one: the
// frame, a join's reply, a row change and, for a broadcast, the signal in it.
#include <cstdlib>

#include "app/backend/supabase/wire/realtime_frame.h"
#include "app/protocol/signal_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto frame = supabase::readRealtimeFrame({reinterpret_cast<const char*>(data), size});
  if (!frame) return 0;
  if (!frame->payload.is_object()) std::abort();
  const auto reply = supabase::readJoinReply(frame->payload);
  const auto change = supabase::readRowChange(frame->payload);
  if (!change.data.is_object()) std::abort();
  const auto signal = readSignal(frame->payload);
  if (const auto* failure = std::get_if<SignalReadFailure>(&signal); failure && failure->text().empty()) std::abort();
  (void)reply;
  return 0;
}
