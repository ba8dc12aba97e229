#include "app/session/webrtc/gst/frame_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quelma {
namespace {

// A 4:2:0 picture of one colour, or with its left half in one colour and its right in another.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  Picture(int w, int h, std::uint8_t Y, std::uint8_t U, std::uint8_t V)
      : width(w), height(h), y(static_cast<std::size_t>(w) * h, Y), u(static_cast<std::size_t>(w / 2) * (h / 2), U),
        v(static_cast<std::size_t>(w / 2) * (h / 2), V) {}
  void leftLuma(std::uint8_t Y) {
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width / 2; ++x) y[static_cast<std::size_t>(row) * width + x] = Y;
  }
  DecodedPlanes planes() const { return {y.data(), u.data(), v.data(), width, width / 2, width / 2, width, height}; }
};

void expectNear(QRgb pixel, int r, int g, int b) {
  EXPECT_NEAR(qRed(pixel), r, 3);
  EXPECT_NEAR(qGreen(pixel), g, 3);
  EXPECT_NEAR(qBlue(pixel), b, 3);
  EXPECT_EQ(qAlpha(pixel), 255);
}

TEST(FrameConverter, ConvertsEachMatrixAndRange) {
  struct Case {
    YuvMatrix matrix;
    std::uint8_t y, u, v;
    int r, g, b;
  };
  const Case cases[] = {
      {YuvMatrix::bt709, 16, 128, 128, 0, 0, 0},
      {YuvMatrix::bt709, 235, 128, 128, 255, 255, 255},
      {YuvMatrix::bt709, 63, 102, 240, 255, 0, 0},
      {YuvMatrix::bt601, 81, 90, 240, 255, 0, 0},
      {YuvMatrix::bt601Full, 76, 85, 255, 255, 0, 0},
      {YuvMatrix::bt709Full, 0, 128, 128, 0, 0, 0},
      {YuvMatrix::bt709Full, 255, 128, 128, 255, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.matrix) << " " << int(c.y) << "," << int(c.u) << "," << int(c.v));
    FrameConverter converter;
    const Picture picture(16, 8, c.y, c.u, c.v);
    const QImage image = converter.convert(picture.planes(), c.matrix, QSize());
    ASSERT_EQ(image.size(), QSize(16, 8));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    expectNear(image.pixel(5, 3), c.r, c.g, c.b);
  }
}

TEST(FrameConverter, ScalesToTheSizeAskedForAndKeepsTheDecodedOneForNonsense) {
  FrameConverter converter;
  Picture picture(64, 32, 16, 128, 128);
  picture.leftLuma(235);
  const QImage half = converter.convert(picture.planes(), YuvMatrix::bt709, QSize(32, 16));
  ASSERT_EQ(half.size(), QSize(32, 16));
  expectNear(half.pixel(4, 8), 255, 255, 255);
  expectNear(half.pixel(28, 8), 0, 0, 0);
  EXPECT_EQ(converter.convert(picture.planes(), YuvMatrix::bt709, QSize(1, 100000)).size(), QSize(64, 32));
  DecodedPlanes missing = picture.planes();
  missing.u = nullptr;
  EXPECT_TRUE(converter.convert(missing, YuvMatrix::bt709, QSize()).isNull());
}

TEST(FrameConverter, NeverWritesIntoAPictureSomeoneStillHolds) {
  FrameConverter converter;
  const Picture black(32, 16, 16, 128, 128);
  const Picture white(32, 16, 235, 128, 128);
  QImage first = converter.convert(black.planes(), YuvMatrix::bt709, QSize());
  const uchar* firstPixels = first.constBits();
  first = QImage();
  const QImage shown = converter.convert(white.planes(), YuvMatrix::bt709, QSize());
  EXPECT_NE(shown.constBits(), firstPixels);
  // The first picture is free again and serves instead of a fresh allocation; the one shown stays.
  const QImage next = converter.convert(black.planes(), YuvMatrix::bt709, QSize());
  EXPECT_EQ(next.constBits(), firstPixels);
  expectNear(shown.pixel(3, 3), 255, 255, 255);
  expectNear(next.pixel(3, 3), 0, 0, 0);
}

// A picture in which only a band changed gives the same image as converting it from scratch:
// the band's rows, and the scaled rows its filter reaches, are redone, nothing else is stale.
TEST(FrameConverter, ConvertingOnlyTheChangedRowsMatchesAWholeConversion) {
  const Picture before(64, 48, 40, 110, 150);
  Picture after = before;
  for (int row = 21; row < 26; ++row)
    for (int x = 8; x < 40; ++x) after.y[static_cast<std::size_t>(row) * after.width + x] = 200;
  after.u[static_cast<std::size_t>(11) * 32 + 6] = 60;
  for (const QSize size : {QSize(), QSize(40, 30), QSize(150, 111)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    FrameConverter incremental;
    const QImage old = incremental.convert(before.planes(), YuvMatrix::bt709, size);
    const QImage changed = incremental.convert(after.planes(), YuvMatrix::bt709, size);
    FrameConverter whole;
    const QImage expected = whole.convert(after.planes(), YuvMatrix::bt709, size);
    ASSERT_EQ(changed.size(), expected.size());
    EXPECT_TRUE(changed == expected);
    EXPECT_FALSE(changed == old);
    // Nothing changed: the same image again, nothing converted.
    EXPECT_EQ(incremental.convert(after.planes(), YuvMatrix::bt709, size).constBits(), changed.constBits());
  }
}

// Reused pictures are brought up to date with only the rows changed since they were last written:
// frames that change different bands in turn, while the view holds some images and lets others go
// (so pictures of every age come back), each match a whole conversion; changed() names the band.
TEST(FrameConverter, AReusedPictureCatchesUpOnEveryBandItMissed) {
  for (const QSize size : {QSize(), QSize(40, 30)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    FrameConverter incremental;
    Picture picture(64, 48, 40, 110, 150);
    std::vector<QImage> held;
    incremental.convert(picture.planes(), YuvMatrix::bt709, size);
    for (int frame = 0; frame < 24; ++frame) {
      const int top = (frame * 14) % 44;  // even rows: a band and its chroma row change together
      for (int row = top; row < top + 4; ++row)
        for (int x = 0; x < picture.width; ++x)
          picture.y[static_cast<std::size_t>(row) * picture.width + x] = static_cast<std::uint8_t>(60 + frame * 7);
      const QImage image = incremental.convert(picture.planes(), YuvMatrix::bt709, size);
      FrameConverter whole;
      ASSERT_TRUE(image == whole.convert(picture.planes(), YuvMatrix::bt709, size)) << "frame " << frame;
      const QRect changed = incremental.changed();
      const double scale = static_cast<double>(image.height()) / picture.height;
      EXPECT_LE(changed.top(), top * scale);
      EXPECT_GE(changed.bottom() + 1, (top + 4) * scale);
      EXPECT_LT(changed.height(), image.height()) << "frame " << frame;
      EXPECT_EQ(changed.width(), image.width());
      // The view keeps up to three images a while, then lets them all go.
      held.push_back(image);
      if (frame % 5 == 4) held.clear();
      if (held.size() > 3) held.erase(held.begin());
    }
    // The same picture again: nothing changed.
    incremental.convert(picture.planes(), YuvMatrix::bt709, size);
    EXPECT_TRUE(incremental.changed().isEmpty());
  }
}

// Pictures at the decoded size are converted straight into the image, and the full-size conversion
// the scaler reads from waits until something is scaled: changes made while nothing was scaled are
// all there when the view asks for another size, and again when it goes back.
TEST(FrameConverter, SwitchingBetweenTheDecodedSizeAndAScaledOneLosesNoChange) {
  FrameConverter incremental;
  Picture picture(64, 48, 40, 110, 150);
  int step = 0;
  for (const QSize size : {QSize(), QSize(), QSize(40, 30), QSize(40, 30), QSize(), QSize(96, 72), QSize()}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const int top = (step * 10) % 40;
    for (int row = top; row < top + 6; ++row)
      for (int x = 0; x < picture.width; ++x)
        picture.y[static_cast<std::size_t>(row) * picture.width + x] = static_cast<std::uint8_t>(70 + step * 20);
    const QImage image = incremental.convert(picture.planes(), YuvMatrix::bt709, size);
    FrameConverter whole;
    EXPECT_TRUE(image == whole.convert(picture.planes(), YuvMatrix::bt709, size));
    ++step;
  }
}

}  // namespace
}  // namespace quelma
