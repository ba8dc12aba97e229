#pragma once
// Transfer identifiers: random version-4 UUIDs, lower-case text on the wire and 16 bytes in chunks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelma {

using TransferIdBytes = std::array<std::uint8_t, 16>;

// From a cryptographically secure source; throws std::runtime_error when none is available.
std::string newTransferId();
// 8-4-4-4-12 lower-case hexadecimal digits (the version digits are not tested).
bool isTransferId(std::string_view text);
std::optional<TransferIdBytes> transferIdBytes(std::string_view text);
std::string transferIdFromBytes(std::span<const std::uint8_t, 16> bytes);

}  // namespace quelma
