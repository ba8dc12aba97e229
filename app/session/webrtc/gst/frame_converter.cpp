#include "app/session/webrtc/gst/frame_converter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quelma {

namespace {

constexpr std::size_t kPoolSize = 6;
constexpr int kLargest = 8192;

const libyuv::YuvConstants* constantsFor(YuvMatrix matrix) {
  switch (matrix) {
    case YuvMatrix::bt601: return &libyuv::kYuvI601Constants;
    case YuvMatrix::bt709: return &libyuv::kYuvH709Constants;
    case YuvMatrix::bt601Full: return &libyuv::kYuvJPEGConstants;
    case YuvMatrix::bt709Full: return &libyuv::kYuvF709Constants;
  }
  return &libyuv::kYuvH709Constants;
}

}  // namespace

QImage FrameConverter::take(QSize size, Picture*& taken) {
  std::shared_ptr<Picture> picture;
  for (auto& pooled : _pool) {
    if (pooled->size == size && !pooled->held.load(std::memory_order_acquire)) {
      picture = pooled;
      break;
    }
  }
  if (!picture) {
    picture = std::make_shared<Picture>();
    picture->size = size;
    picture->stride = size.width() * 4;
    picture->pixels.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(picture->stride) * size.height()]);
    if (!picture->pixels) return {};
    // A picture of another size, or the oldest, makes room: it lives on while an image holds it.
    if (_pool.size() >= kPoolSize) _pool.erase(_pool.begin());
    _pool.push_back(picture);
  }
  picture->held.store(true, std::memory_order_relaxed);
  taken = picture.get();
  // The image's last copy, wherever it goes, hands the pixels back.
  return QImage(
      picture->pixels.get(), size.width(), size.height(), picture->stride, QImage::Format_RGB32,
      [](void* data) {
        auto* owner = static_cast<std::shared_ptr<Picture>*>(data);
        (*owner)->held.store(false, std::memory_order_release);
        delete owner;
      },
      new std::shared_ptr<Picture>(picture));
}

bool FrameConverter::toArgb(int top, int bottom, std::uint8_t* target, int stride, int targetRow) const {
  const int w = _decoded.width();
  const int cw = (w + 1) / 2;
  const std::size_t offset = static_cast<std::size_t>(top) * w;
  const std::size_t chromaOffset = static_cast<std::size_t>(top / 2) * cw;
  return libyuv::I420ToARGBMatrix(&_y[offset], w, &_u[chromaOffset], cw, &_v[chromaOffset], cw,
                                  target + static_cast<std::ptrdiff_t>(targetRow) * stride, stride,
                                  constantsFor(_matrix), w, bottom - top) == 0;
}

void FrameConverter::catchUp(std::uint8_t* target, int stride, std::uint64_t generation) const {
  const int height = _last.height();
  int top = 0;
  int bottom = height;
  if (generation >= _wholeSince && generation > 0 && generation <= _generation && _generation - generation < kBands) {
    top = height;
    bottom = 0;
    for (std::uint64_t g = generation + 1; g <= _generation; ++g) {
      const auto [from, to] = _bands[g % kBands];
      if (from >= to) continue;
      top = std::min(top, from);
      bottom = std::max(bottom, to);
    }
  }
  if (top >= bottom) return;
  std::memcpy(target + static_cast<std::ptrdiff_t>(top) * stride,
              _last.constBits() + static_cast<std::ptrdiff_t>(top) * _last.bytesPerLine(),
              static_cast<std::size_t>(stride) * (bottom - top));
}

std::pair<int, int> FrameConverter::takeChangedRows(const DecodedPlanes& in) {
  const int w = in.width;
  const int h = in.height;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  const auto copyRows = [&](int top, int bottom) {
    for (int row = top; row < bottom; ++row) {
      std::memcpy(&_y[static_cast<std::size_t>(row) * w], in.y + static_cast<std::ptrdiff_t>(row) * in.yStride,
                  static_cast<std::size_t>(w));
    }
    for (int row = top / 2; row < (bottom + 1) / 2; ++row) {
      std::memcpy(&_u[static_cast<std::size_t>(row) * cw], in.u + static_cast<std::ptrdiff_t>(row) * in.uStride,
                  static_cast<std::size_t>(cw));
      std::memcpy(&_v[static_cast<std::size_t>(row) * cw], in.v + static_cast<std::ptrdiff_t>(row) * in.vStride,
                  static_cast<std::size_t>(cw));
    }
  };
  if (_decoded != QSize(w, h)) {
    _decoded = QSize(w, h);
    _y.resize(static_cast<std::size_t>(w) * h);
    _u.resize(static_cast<std::size_t>(cw) * ch);
    _v.resize(static_cast<std::size_t>(cw) * ch);
    copyRows(0, h);
    return {0, h};
  }
  // A pair of luma rows and the chroma row they share change together.
  const auto same = [&](int pair) {
    for (int row = pair * 2; row < std::min(pair * 2 + 2, h); ++row) {
      if (std::memcmp(&_y[static_cast<std::size_t>(row) * w], in.y + static_cast<std::ptrdiff_t>(row) * in.yStride,
                      static_cast<std::size_t>(w)) != 0) {
        return false;
      }
    }
    return std::memcmp(&_u[static_cast<std::size_t>(pair) * cw], in.u + static_cast<std::ptrdiff_t>(pair) * in.uStride,
                       static_cast<std::size_t>(cw)) == 0 &&
           std::memcmp(&_v[static_cast<std::size_t>(pair) * cw], in.v + static_cast<std::ptrdiff_t>(pair) * in.vStride,
                       static_cast<std::size_t>(cw)) == 0;
  };
  int first = 0;
  while (first < ch && same(first)) ++first;
  if (first == ch) return {0, 0};
  int last = ch - 1;
  while (last > first && same(last)) --last;
  const int top = first * 2;
  const int bottom = std::min(last * 2 + 2, h);
  copyRows(top, bottom);
  return {top, bottom};
}

QImage FrameConverter::convert(const DecodedPlanes& in, YuvMatrix matrix, QSize size) {
  if (in.y == nullptr || in.u == nullptr || in.v == nullptr || in.width < 2 || in.height < 2 || in.width > kLargest ||
      in.height > kLargest || in.yStride < in.width || in.uStride < (in.width + 1) / 2 ||
      in.vStride < (in.width + 1) / 2) {
    return {};
  }
  const QSize decoded(in.width, in.height);
  if (!size.isValid() || size.width() < 2 || size.height() < 2 || size.width() > kLargest || size.height() > kLargest) {
    size = decoded;
  }
  if (matrix != _matrix) {
    _matrix = matrix;
    _decoded = QSize();  // everything again
  }
  const bool sameDecoded = _decoded == decoded;
  auto [top, bottom] = takeChangedRows(in);
  // At the decoded size the rows are converted straight into the picture; the full-size conversion
  // the scaler reads from is only brought up to date when something is scaled.
  const bool direct = size == decoded;
  if (!sameDecoded) {
    _argb.clear();
    _argbBehind = {0, in.height};
  } else if (top < bottom) {
    _argbBehind = _argbBehind.first < _argbBehind.second
                      ? std::pair{std::min(_argbBehind.first, top), std::max(_argbBehind.second, bottom)}
                      : std::pair{top, bottom};
  }
  if (!direct && _argbBehind.first < _argbBehind.second) {
    _argb.resize(static_cast<std::size_t>(in.width) * in.height);
    if (!toArgb(_argbBehind.first, _argbBehind.second, reinterpret_cast<std::uint8_t*>(_argb.data()), in.width * 4,
                _argbBehind.first)) {
      _decoded = QSize();
      return {};
    }
    _argbBehind = {0, 0};
  }
  // Only the rows that changed are written into a picture that holds an earlier image; anything
  // else (the first picture, another size) is made whole.
  const bool partial = sameDecoded && !_last.isNull() && _last.size() == size;
  if (partial && top == bottom) {
    _changed = QRect();
    return _last;
  }
  Picture* picture = nullptr;
  QImage out = take(size, picture);
  // Whatever fails from here on leaves the cached planes ahead of the last image: all again next time.
  const auto fail = [this] {
    _decoded = QSize();
    return QImage();
  };
  if (out.isNull()) return fail();
  const auto* source = reinterpret_cast<const std::uint8_t*>(_argb.data());
  const int sourceStride = in.width * 4;
  // The image is the only one over its pixels yet: writing through it copies nothing.
  std::uint8_t* target = out.bits();
  const int targetStride = static_cast<int>(out.bytesPerLine());
  if (partial) catchUp(target, targetStride, picture->generation);
  int from = 0;
  int to = size.height();
  if (direct) {
    if (partial) {
      from = top;
      to = bottom;
    }
    if (!toArgb(from, to, target, targetStride, from)) return fail();
  } else if (partial) {
    // The output rows whose filter reaches into the changed rows, with a margin.
    const double ratio = static_cast<double>(size.height()) / in.height;
    from = std::max(0, static_cast<int>(std::floor((top - 1) * ratio)) - 2);
    to = std::min(size.height(), static_cast<int>(std::ceil((bottom + 1) * ratio)) + 2);
    if (libyuv::ARGBScaleClip(source, sourceStride, in.width, in.height, target, targetStride, size.width(),
                              size.height(), 0, from, size.width(), to - from, libyuv::kFilterBilinear) != 0) {
      return fail();
    }
  } else if (libyuv::ARGBScale(source, sourceStride, in.width, in.height, target, targetStride, size.width(),
                               size.height(), libyuv::kFilterBilinear) != 0) {
    return fail();
  }
  ++_generation;
  if (!partial) _wholeSince = _generation;
  _bands[_generation % kBands] = {from, to};
  picture->generation = _generation;
  _changed = QRect(0, from, size.width(), to - from);
  _last = out;
  return out;
}

}  // namespace quelma
