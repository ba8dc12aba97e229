#pragma once
// Colour conversion for the change-driven capture: a rectangle of a 32-bit BGRx picture into the
// same rectangle of a 4:2:0 picture (BT.709, limited range, what the encoder is told), so that only
// what changed is converted. The rectangle's edges must be even, except where it ends at the
// picture's own odd edge.

#include <cstdint>

namespace quelma {

struct I420Planes {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
};

// `bgrx` points at the rectangle's first pixel (stride in bytes); the output rectangle starts at
// (x, y) of `planes`.
void convertBgrxToI420(const std::uint8_t* bgrx, int bgrxStride, int width, int height, const I420Planes& planes, int x,
                       int y);

}  // namespace quelma
