#pragma once
// What every server fuzz target shares: the input as a text, and a hard stop for a broken promise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace quelma::server::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A finding: libFuzzer keeps the input that got here.
inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace quelma::server::fuzz
