#pragma once
// Decoded 4:2:0 pictures into the 32-bit pictures the remote view paints (QImage::Format_RGB32,
// bytes B, G, R, 0xff), scaled to the size it paints at, so that painting stays a copy. libyuv's
// SIMD rows convert a 1080p picture in about half a millisecond. A remote desktop mostly changes a
// few lines: only the rows that differ from the previous picture are converted and scaled, and a
// reused image is brought up to date by copying only the rows that changed since it was last
// written. Streaming thread only: one converter per receiving chain.

#include <QImage>
#include <QRect>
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
  // The part of the image convert() last returned that differs from the one it returned before
  // (all of it after a whole conversion, empty when it returned the same image again), so that
  // the view repaints only that.
  QRect changed() const { return _changed; }

private:
  // Pictures are reused once nobody else holds them (the view keeps one or two): a fresh 8 MB
  // picture per frame costs more in page faults than the conversion itself.
  struct Picture {
    QSize size;
    int stride = 0;
    std::unique_ptr<std::uint8_t[]> pixels;
    std::atomic<bool> held{false};  // an image over these pixels is alive
    std::uint64_t generation = 0;   // the conversion whose image it holds (0: nothing yet)
  };
  // An image over a free picture of that size (a fresh one when none is free); null when out of memory.
  QImage take(QSize size, Picture*& picture);
  // Converts the rows [top, bottom) of the last planes (top even) to `target`'s row `targetRow` on.
  bool toArgb(int top, int bottom, std::uint8_t* target, int stride, int targetRow) const;
  // Copies into `target` (of the last image's size) the rows of the last image that `target` is
  // missing: those changed since `generation`, or all of them.
  void catchUp(std::uint8_t* target, int stride, std::uint64_t generation) const;

  // The rows [top, bottom) of `in` that differ from the last picture, copied into it; the whole
  // picture when there is no last one of that size. Empty when nothing changed.
  std::pair<int, int> takeChangedRows(const DecodedPlanes& in);

  std::vector<std::shared_ptr<Picture>> _pool;
  // The last picture: its planes (tightly packed), its conversion at full size (for scaling), the
  // image made from it and how.
  std::vector<std::uint8_t> _y, _u, _v;
  QSize _decoded;
  std::vector<std::uint32_t> _argb;
  std::pair<int, int> _argbBehind{0, 0};  // rows of _argb older than the planes
  YuvMatrix _matrix = YuvMatrix::bt709;
  QImage _last;
  QRect _changed;
  // Output rows [top, bottom) each conversion changed, by generation (the last few), and the first
  // generation of the current size: pictures written before it are stale throughout.
  static constexpr std::size_t kBands = 8;
  std::pair<int, int> _bands[kBands] = {};
  std::uint64_t _generation = 0;
  std::uint64_t _wholeSince = 0;
};

}  // namespace quelma
