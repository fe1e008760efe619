// The five output conversions from the display copy. Each chroma sample
// serves a 2 x 2 block of pixels; rows are written in pairs.
#include <cstdint>

#include "encboard/early/decoder/dsp.h"
#include "encboard/early/decoder/tables.h"

namespace earlydec::plain {

namespace {

inline uint8_t clip8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pixel's colour, with blue first as the RGB formats store it; y is the pixel's luma alone,
// scaled and clipped like the channels.
struct Rgb {
  uint8_t b, g, r, y;
};

// The tables count in units of 1/64, so each sum is shifted down by 6, without rounding, and then
// clipped: luma 235 with neutral chroma gives 16315 >> 6 = 254. The sums must stay int, because
// luma 255 with Cb 255 reaches 17805 + 16402 = 34207, more than int16_t holds.
inline Rgb rgb(const ColourTables& t, int y, int blue, int green, int red) {
  const int ly = t.y[y];
  return {clip8((ly + blue) >> 6), clip8((ly + green) >> 6), clip8((ly + red) >> 6),
          clip8(ly >> 6)};
}

// Low byte first, whatever the byte order of the host.
inline void store16(uint8_t* d, unsigned v) {
  d[0] = static_cast<uint8_t>(v);
  d[1] = static_cast<uint8_t>(v >> 8);
}

// Calls put(dst pixel, colour) for every pixel, two rows per pass.
template <int B, typename Put>
void convert_rgb(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride, Put put) {
  const ColourTables& t = colour_tables();
  const int cw = p.width / 2;
  for (int y = 0; y < p.height; y += 2) {
    const uint8_t* cb = p.cb + (y / 2) * cw;
    const uint8_t* cr = p.cr + (y / 2) * cw;
    // The second test leaves out the partner row below the picture when the height is odd.
    for (int r = 0; r < 2 && y + r < p.height; ++r) {
      const uint8_t* ly = p.y + (y + r) * p.width;
      uint8_t* d = dst + (y + r) * stride;
      for (int x = 0; x < p.width; ++x) {
        const int u = cb[x / 2], v = cr[x / 2];
        put(d + B * x, rgb(t, ly[x], t.cb_blue[u], t.cb_green[u] + t.cr_green[v], t.cr_red[v]));
      }
    }
  }
}

void to_yuy2(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride) {
  const int cw = p.width / 2;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* ly = p.y + y * p.width;
    const uint8_t* cb = p.cb + (y / 2) * cw;
    const uint8_t* cr = p.cr + (y / 2) * cw;
    uint8_t* d = dst + y * stride;
    for (int x = 0; x < cw; ++x) {
      d[4 * x] = ly[2 * x];
      d[4 * x + 1] = cb[x];
      d[4 * x + 2] = ly[2 * x + 1];
      d[4 * x + 3] = cr[x];
    }
  }
}

void to_rgb32(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride) {
  convert_rgb<4>(p, dst, stride, [](uint8_t* d, Rgb c) {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
    // The fourth byte carries the scaled luma, so it varies from pixel to pixel.
    d[3] = c.y;
  });
}

void to_rgb24(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride) {
  convert_rgb<3>(p, dst, stride, [](uint8_t* d, Rgb c) {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  });
}

void to_rgb565(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride) {
  convert_rgb<2>(p, dst, stride, [](uint8_t* d, Rgb c) {
    // Red 254, green 128 and blue 0 become 31 << 11 | 32 << 5 | 0 = 0xFC00, stored as 00 FC.
    store16(d, static_cast<unsigned>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3)));
  });
}

void to_rgb555(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride) {
  convert_rgb<2>(p, dst, stride, [](uint8_t* d, Rgb c) {
    // Five bits per channel leave bit 15 zero.
    store16(d, static_cast<unsigned>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3)));
  });
}

}  // namespace

// The routines share one signature, so a changed slot order would still compile and give callers
// another format.
void fill_convert_routines(ConvertFn (&t)[5]) {
  t[0] = to_yuy2;
  t[1] = to_rgb32;
  t[2] = to_rgb24;
  t[3] = to_rgb565;
  t[4] = to_rgb555;
}

}  // namespace earlydec::plain
