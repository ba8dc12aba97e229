#pragma once
// Decoded 4:2:0 pictures into the 32-bit pictures the remote view paints (QImage::Format_RGB32,
// bytes B, G, R, 0xff), scaled to the size it paints at, so that painting stays a copy. libyuv's
// SIMD rows convert a 1080p picture in about half a millisecond. A remote desktop mostly changes a
// few lines: only the rows that differ from the previous picture are converted and scaled, the
// rest is copied from the previous image. Streaming thread only: one converter per receiving chain.

#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quelma {

struct DecodedPlanes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
  int width = 0;
  int height = 0;
};

enum class YuvMatrix { bt601, bt709, bt601Full, bt709Full };

class FrameConverter {
public:
  // `size`: the size to paint at; an invalid one keeps the decoded size. A null image when the
  // planes or the size make no sense.
  QImage convert(const DecodedPlanes& in, YuvMatrix matrix, QSize size);

private:
  // Pictures are reused once nobody else holds them (the view keeps one or two): a fresh 8 MB
  // picture per frame costs more in page faults than the conversion itself.
  struct Picture {
    QSize size;
    int stride = 0;
    std::unique_ptr<std::uint8_t[]> pixels;
    std::atomic<bool> held{false};  // an image over these pixels is alive
  };
  // An image over a free picture of that size (a fresh one when none is free); null when out of memory.
  QImage take(QSize size);

  // The rows [top, bottom) of `in` that differ from the last picture, copied into it; the whole
  // picture when there is no last one of that size. Empty when nothing changed.
  std::pair<int, int> takeChangedRows(const DecodedPlanes& in);

  std::vector<std::shared_ptr<Picture>> _pool;
  // The last picture: its planes (tightly packed), its conversion at full size, the image made
  // from it and how.
  std::vector<std::uint8_t> _y, _u, _v;
  QSize _decoded;
  std::vector<std::uint32_t> _argb;
  YuvMatrix _matrix = YuvMatrix::bt709;
  QImage _last;
};

}  // namespace quelma
