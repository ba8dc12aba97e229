// Any bytes as a "files" binary message: a decoded chunk names a valid identifier and encodes back
// to the same bytes.
#include <vector>

#include "app/protocol/files_message.h"
#include "app/protocol/fuzz/fuzz_input.h"
#include "app/protocol/transfer_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto chunk = decodeChunk(bytes);
  if (!chunk) {
    fuzz::require(size < chunkHeaderSize || data[0] != chunkKindFileData);
    return 0;
  }
  fuzz::require(isTransferId(chunk->id));
  fuzz::require(chunk->payload.size() == size - chunkHeaderSize);
  const auto encoded = encodeChunk(chunk->id, chunk->payload);
  fuzz::require(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == encoded);
  return 0;
}
