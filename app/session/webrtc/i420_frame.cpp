#include "app/session/webrtc/i420_frame.h"

namespace quelma {

namespace {

// BT.709 limited range in 8.8 fixed point.
inline std::uint8_t luma(int r, int g, int b) { return static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16); }

}  // namespace

void convertBgrxToI420(const std::uint8_t* bgrx, int bgrxStride, int width, int height, const I420Planes& planes, int x,
                       int y) {
  for (int row = 0; row < height; row += 2) {
    const std::uint8_t* top = bgrx + static_cast<long>(row) * bgrxStride;
    const bool pair = row + 1 < height;
    const std::uint8_t* bottom = pair ? top + bgrxStride : top;
    std::uint8_t* yTop = planes.y + static_cast<long>(y + row) * planes.yStride + x;
    std::uint8_t* yBottom = yTop + planes.yStride;
    std::uint8_t* u = planes.u + static_cast<long>((y + row) / 2) * planes.uStride + x / 2;
    std::uint8_t* v = planes.v + static_cast<long>((y + row) / 2) * planes.vStride + x / 2;
    for (int column = 0; column < width; column += 2) {
      const int second = column + 1 < width ? 4 : 0;
      const std::uint8_t* a = top + column * 4;
      const std::uint8_t* b = bottom + column * 4;
      yTop[column] = luma(a[2], a[1], a[0]);
      if (second) yTop[column + 1] = luma(a[6], a[5], a[4]);
      if (pair) {
        yBottom[column] = luma(b[2], b[1], b[0]);
        if (second) yBottom[column + 1] = luma(b[6], b[5], b[4]);
      }
      const int red = a[2] + a[2 + second] + b[2] + b[2 + second];
      const int green = a[1] + a[1 + second] + b[1] + b[1 + second];
      const int blue = a[0] + a[0 + second] + b[0] + b[0 + second];
      // Sums of four: the shift takes the average too.
      u[column / 2] = static_cast<std::uint8_t>(((-26 * red - 87 * green + 113 * blue + 512) >> 10) + 128);
      v[column / 2] = static_cast<std::uint8_t>(((113 * red - 103 * green - 10 * blue + 512) >> 10) + 128);
    }
  }
}

}  // namespace quelma
