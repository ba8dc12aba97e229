#include "app/session/webrtc/i420_frame.h"

namespace quelma {

namespace {

// BT.709 limited range in 8.8 fixed point. Plain loops over rows, so that the compiler can turn
// them into vector code.
void lumaRow(const std::uint8_t* bgrx, std::uint8_t* out, int width) {
  for (int i = 0; i < width; ++i) {
    const std::uint8_t* p = bgrx + 4 * i;
    out[i] = static_cast<std::uint8_t>(((47u * p[2] + 157u * p[1] + 16u * p[0] + 128u) >> 8) + 16u);
  }
}

// Sums of four pixels: the shift by 10 takes their average too.
inline std::uint8_t blue(int r, int g, int b) {
  return static_cast<std::uint8_t>(((-26 * r - 87 * g + 113 * b + 512) >> 10) + 128);
}
inline std::uint8_t red(int r, int g, int b) {
  return static_cast<std::uint8_t>(((113 * r - 103 * g - 10 * b + 512) >> 10) + 128);
}

void chromaRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u, std::uint8_t* v, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t* a = top + 8 * i;
    const std::uint8_t* b = bottom + 8 * i;
    const int r = a[2] + a[6] + b[2] + b[6];
    const int g = a[1] + a[5] + b[1] + b[5];
    const int bl = a[0] + a[4] + b[0] + b[4];
    u[i] = blue(r, g, bl);
    v[i] = red(r, g, bl);
  }
}

}  // namespace

void convertBgrxToI420(const std::uint8_t* bgrx, int bgrxStride, int width, int height, const I420Planes& planes, int x,
                       int y) {
  const int pairs = width / 2;
  for (int row = 0; row < height; row += 2) {
    const std::uint8_t* top = bgrx + static_cast<long>(row) * bgrxStride;
    const bool twoRows = row + 1 < height;
    const std::uint8_t* bottom = twoRows ? top + bgrxStride : top;
    std::uint8_t* yTop = planes.y + static_cast<long>(y + row) * planes.yStride + x;
    lumaRow(top, yTop, width);
    if (twoRows) lumaRow(bottom, yTop + planes.yStride, width);
    std::uint8_t* u = planes.u + static_cast<long>((y + row) / 2) * planes.uStride + x / 2;
    std::uint8_t* v = planes.v + static_cast<long>((y + row) / 2) * planes.vStride + x / 2;
    chromaRow(top, bottom, u, v, pairs);
    if (width % 2 != 0) {
      // The picture's odd last column shares its colour sample with nothing.
      const std::uint8_t* a = top + 4 * (width - 1);
      const std::uint8_t* b = bottom + 4 * (width - 1);
      const int r = 2 * (a[2] + b[2]);
      const int g = 2 * (a[1] + b[1]);
      const int bl = 2 * (a[0] + b[0]);
      u[pairs] = blue(r, g, bl);
      v[pairs] = red(r, g, bl);
    }
  }
}

}  // namespace quelma
