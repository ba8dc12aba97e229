#include "app/session/webrtc/i420_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelma {
namespace {

// A 5×3 picture (odd both ways) of one colour, converted into a larger 4:2:0 picture at (2, 2).
struct Converted {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(8 * 6, 0);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(4 * 3, 0);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(4 * 3, 0);
  explicit Converted(std::uint32_t bgrx) {
    std::vector<std::uint32_t> picture(5 * 3, bgrx);
    convertBgrxToI420(reinterpret_cast<const std::uint8_t*>(picture.data()), 5 * 4, 5, 3,
                      I420Planes{y.data(), u.data(), v.data(), 8, 4, 4}, 2, 2);
  }
};

TEST(I420Frame, ConvertsOnlyTheRectangleWithLimitedRangeBt709) {
  struct Case {
    const char* what;
    std::uint32_t bgrx;
    int y, u, v;
  };
  const Case cases[] = {
      {"white", 0x00FFFFFF, 235, 128, 128},
      {"black", 0x00000000, 16, 128, 128},
      {"red", 0x00FF0000, 63, 102, 240},
      {"blue", 0x000000FF, 32, 240, 118},
  };
  for (const auto& c : cases) {
    const Converted out(c.bgrx);
    for (int row = 0; row < 6; ++row) {
      for (int column = 0; column < 8; ++column) {
        const bool inside = row >= 2 && row < 5 && column >= 2 && column < 7;
        EXPECT_NEAR(out.y[row * 8 + column], inside ? c.y : 0, 1) << c.what << " at " << column << "," << row;
      }
    }
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 4; ++column) {
        const bool inside = row >= 1 && column >= 1;  // the odd edges get a sample of their own
        EXPECT_NEAR(out.u[row * 4 + column], inside ? c.u : 0, 1) << c.what;
        EXPECT_NEAR(out.v[row * 4 + column], inside ? c.v : 0, 1) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace quelma
