// The imaging kit: image headers and the fixed-point bilinear zoom.
#include "outside/bilinearM6/bilinear_kit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Where a destination index falls in the source: the left (or upper)
// neighbour, the right (or lower) one and the weight of the second in 1/65,536.
struct Tap {
  int a;
  int b;
  int w;
};

// Destination pixel centre i maps to source position (i + 1/2) * s / d - 1/2,
// in 1/65,536 of a pixel, clamped to the picture. Same size gives i exactly.
std::vector<Tap> taps(int out_count, int src_count, int d, int s, bool linear) {
  std::vector<Tap> t(static_cast<size_t>(out_count));
  // 128 bits are needed below: 2 * i + 1, s and 65,536 multiplied together can pass the range of
  // 64 bits.
  const __int128 last = __int128(src_count - 1) << 16;
  for (int i = 0; i < out_count; ++i) {
    // Doubling 4 pixels to 8 gives i = 0 the position -16384, clamped to 0, and i = 1 the position
    // 16384, a quarter of the way from pixel 0 to pixel 1.
    __int128 pos = ((__int128(2) * i + 1) * s * 65536 - __int128(d) * 65536) / (__int128(2) * d);
    pos = std::clamp<__int128>(pos, 0, last);
    if (!linear) {
      // Adding half a pixel before the shift rounds to the nearest one. Equal neighbours with
      // weight 0 let the blending loop in iplZoom serve this mode unchanged.
      const int n = int(std::min<__int128>((pos + 32768) >> 16, src_count - 1));
      t[size_t(i)] = Tap{n, n, 0};
      continue;
    }
    const int a = int(pos >> 16);
    const int w = int(pos & 0xFFFF);
    // At the last pixel the right neighbour would lie outside the picture, so it falls back to the
    // pixel itself; the clamp has already made the weight 0 there.
    t[size_t(i)] = Tap{a, std::min(a + 1, src_count - 1), w};
  }
  return t;
}

// The row check is done in 64 bits so that a large width cannot overflow, and it also turns away
// negative row steps.
bool usable(const IplImage* im) {
  return im != nullptr && im->imageData != nullptr && im->depth == IPL_DEPTH_8U && im->nChannels >= 1 &&
         im->nChannels <= 4 && im->width > 0 && im->height > 0 &&
         int64_t(im->widthStep) >= int64_t(im->width) * im->nChannels;
}

}  // namespace

BILINEARM6_API IplImage* iplCreateImageHeader(int nChannels, int alphaChannel, int depth, const char* colorModel,
                                              const char* channelSeq, int dataOrder, int origin, int align,
                                              int width, int height, void* roi, void* maskROI, void* imageId,
                                              void* tileInfo) {
  if (nChannels < 1 || nChannels > 4 || alphaChannel != 0 || depth != IPL_DEPTH_8U) return nullptr;
  if (dataOrder != IPL_DATA_ORDER_PIXEL || (origin != IPL_ORIGIN_TL && origin != IPL_ORIGIN_BL)) return nullptr;
  if (align != 4 && align != 8) return nullptr;
  if (width <= 0 || height <= 0 || roi != nullptr || maskROI != nullptr || tileInfo != nullptr) return nullptr;
  // Rounds the row up to the alignment: 175 pixels of 3 channels are 525 bytes, stored as 528 when
  // align is 4.
  const int64_t row = (int64_t(width) * nChannels + align - 1) / align * align;
  if (row > INT_MAX || row * height > INT_MAX) return nullptr;
  // Value initialisation zeroes the record. That leaves imageData null until the caller sets it,
  // and ends both names below, since at most 3 of their 4 characters are copied.
  auto* im = new (std::nothrow) IplImage{};
  if (!im) return nullptr;
  im->nSize = int(sizeof(IplImage));
  im->nChannels = nChannels;
  im->depth = depth;
  if (colorModel) std::strncpy(im->colorModel, colorModel, 3);
  if (channelSeq) std::strncpy(im->channelSeq, channelSeq, 3);
  im->dataOrder = dataOrder;
  im->origin = origin;
  im->align = align;
  im->width = width;
  im->height = height;
  im->imageId = imageId;
  im->widthStep = int(row);
  im->imageSize = int(row * height);
  return im;
}

BILINEARM6_API void iplZoom(const IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc,
                            int interpolate) {
  if (!usable(src) || !usable(dst) || src->nChannels != dst->nChannels) return;
  if (xDst <= 0 || xSrc <= 0 || yDst <= 0 || ySrc <= 0) return;
  // The scaled size is rounded down and cut to the destination. Pixels of dst beyond this area
  // keep their old values.
  const int aw = int(std::min<int64_t>(dst->width, int64_t(src->width) * xDst / xSrc));
  const int ah = int(std::min<int64_t>(dst->height, int64_t(src->height) * yDst / ySrc));
  if (aw <= 0 || ah <= 0) return;
  const bool linear = interpolate == IPL_INTER_LINEAR;
  const std::vector<Tap> cols = taps(aw, src->width, xDst, xSrc, linear);
  const std::vector<Tap> rows = taps(ah, src->height, yDst, ySrc, linear);
  const int ch = src->nChannels;
  const bool flip = src->origin != dst->origin;
  const auto* s = reinterpret_cast<const uint8_t*>(src->imageData);
  auto* d = reinterpret_cast<uint8_t*>(dst->imageData);
  for (int y = 0; y < ah; ++y) {
    Tap r = rows[size_t(y)];
    // When the origins differ the rows run in opposite directions. Both neighbours are mirrored,
    // so the weight stays with the second: in a picture 4 high, rows 0 and 1 become 3 and 2.
    if (flip) r = Tap{src->height - 1 - r.a, src->height - 1 - r.b, r.w};
    const uint8_t* top = s + size_t(r.a) * size_t(src->widthStep);
    const uint8_t* bottom = s + size_t(r.b) * size_t(src->widthStep);
    uint8_t* out = d + size_t(y) * size_t(dst->widthStep);
    const uint64_t wy = uint64_t(r.w), vy = 65536 - wy;
    for (int x = 0; x < aw; ++x) {
      const Tap c = cols[size_t(x)];
      const uint64_t wx = uint64_t(c.w), vx = 65536 - wx;
      const size_t ia = size_t(c.a) * size_t(ch), ib = size_t(c.b) * size_t(ch);
      for (int k = 0; k < ch; ++k) {
        const uint64_t t = top[ia + size_t(k)] * vx + top[ib + size_t(k)] * wx;
        const uint64_t b = bottom[ia + size_t(k)] * vx + bottom[ib + size_t(k)] * wx;
        // Each pair of weights adds up to 65,536, so the sum is at most 255 * 2^32 and fits 64
        // bits. Adding 2^31 rounds to nearest before the shift removes both scales.
        out[size_t(x) * size_t(ch) + size_t(k)] = uint8_t((t * vy + b * wy + (uint64_t(1) << 31)) >> 32);
      }
    }
  }
}

BILINEARM6_API void iplDeallocate(IplImage* image, int flag) {
  if (image && (flag & IPL_IMAGE_HEADER)) delete image;
}
