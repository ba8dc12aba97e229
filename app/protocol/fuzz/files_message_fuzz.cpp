// Any bytes as a "files" text message: a decoded message writes back to a text that decodes to
// the same message; a malformed one carries only a valid identifier.
#include "app/protocol/files_message.h"
#include "app/protocol/fuzz/fuzz_input.h"
#include "app/protocol/transfer_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto result = decodeFilesMessage(fuzz::text(data, size));
  if (const auto* malformed = std::get_if<FilesMalformed>(&result)) {
    fuzz::require(!malformed->id || isTransferId(*malformed->id));
    return 0;
  }
  if (const auto* decoded = std::get_if<FilesDecoded>(&result)) {
    const auto again = decodeFilesMessage(encodeFilesMessage(decoded->message));
    const auto* redecoded = std::get_if<FilesDecoded>(&again);
    fuzz::require(redecoded != nullptr && redecoded->message == decoded->message);
  }
  return 0;
}
