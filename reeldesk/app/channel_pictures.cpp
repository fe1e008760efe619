/*
 * Keeps the newest picture of four channels as B G R A rows from the top, and writes such rows out
 * as BMP files. Two sources fill the same slots: display pictures are converted first, engine
 * pictures only lose their row padding. One mutex guards all slots, so a picture can be stored on
 * one thread while another takes its own copy with get. Each stored picture raises its slot's
 * count; clear puts the slot back to its defaults, count included.
 */
#include "reeldesk/app/channel_pictures.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace reeldesk {

namespace {
// A picture of the player library's display formats as B G R A rows from the
// top: kind 1 is U Y V Y, kind 7 is B G R 0 with the bottom row first.
bool to_bgra(const uint8_t* d, int32_t size, int32_t w, int32_t h, int32_t kind, ChannelPicture& out) {
  if (!d || w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
  out.width = w, out.height = h;
  out.bgra.resize(size_t(w) * h * 4);
  if (kind == 7) {
    if (int64_t(size) < int64_t(w) * h * 4) return false;
    for (int y = 0; y < h; ++y)
      std::memcpy(&out.bgra[size_t(y) * w * 4], d + size_t(h - 1 - y) * w * 4, size_t(w) * 4);
    for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
    return true;
  }
  if (kind != 1 || int64_t(size) < int64_t(w) * h * 2) return false;
  auto clip = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; x += 2) {
      // Two neighbouring pixels share one U and one V, so four source bytes, U Y V Y, make two
      // output pixels.
      const uint8_t* p = d + (size_t(y) * w + x) * 2;
      const int u = p[0] - 128, y0 = p[1] - 16, v = p[2] - 128, y1 = p[3] - 16;
      for (int k = 0; k < 2; ++k) {
        // Fixed-point conversion scaled by 256, where + 128 rounds: Y 235 with neutral colour
        // gives 298 * 219 + 128 = 65390, shifted down to 255.
        const int yy = 298 * (k ? y1 : y0);
        uint8_t* o = &out.bgra[(size_t(y) * w + x + k) * 4];
        o[0] = clip((yy + 516 * u + 128) >> 8);
        o[1] = clip((yy - 100 * u - 208 * v + 128) >> 8);
        o[2] = clip((yy + 409 * v + 128) >> 8);
        o[3] = 255;
      }
    }
  return true;
}
}  // namespace

bool WriteBmp(const std::string& path, int w, int h, const uint8_t* bgra) {
  if (w <= 0 || h <= 0 || !bgra) return false;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels need 15 and take 16.
  const uint32_t row = uint32_t((w * 3 + 3) & ~3), data = row * uint32_t(h);
  std::string b(54 + data, '\0');
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i)); };
  auto put16 = [&](size_t at, uint16_t v) { b[at] = char(v), b[at + 1] = char(v >> 8); };
  b[0] = 'B', b[1] = 'M';
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  put16(26, 1);
  put16(28, 24);
  put32(34, data);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bgra + size_t(h - 1 - y) * w * 4;
    char* dst = &b[54 + size_t(y) * row];
    for (int x = 0; x < w; ++x) dst[x * 3] = char(src[x * 4]), dst[x * 3 + 1] = char(src[x * 4 + 1]), dst[x * 3 + 2] = char(src[x * 4 + 2]);
  }
  return plat::replace_file_atomic(path, b);
}

ChannelPicture ChannelPictures::get(int c) const {
  std::lock_guard lk(m_);
  return c >= 1 && c <= 4 ? pictures_[size_t(c)] : ChannelPicture{};
}

void ChannelPictures::clear(int c) {
  std::lock_guard lk(m_);
  if (c >= 1 && c <= 4) pictures_[size_t(c)] = ChannelPicture{};
}

bool ChannelPictures::store_display(int c, const uint8_t* data, int32_t size, int32_t w, int32_t h, int32_t kind) {
  if (c < 1 || c > 4) return false;
  std::lock_guard lk(m_);
  ChannelPicture& p = pictures_[size_t(c)];
  if (!to_bgra(data, size, w, h, kind, p)) return false;
  ++p.count;
  // These pictures come without a position, so one left by store_engine must not stay.
  p.frame = -1;
  return true;
}

bool ChannelPictures::store_engine(int c, const mediaengine::Picture& pic) {
  if (c < 1 || c > 4 || !pic.bgra || pic.width <= 0 || pic.height <= 0) return false;
  std::lock_guard lk(m_);
  ChannelPicture& p = pictures_[size_t(c)];
  p.width = pic.width, p.height = pic.height;
  p.bgra.resize(size_t(pic.width) * pic.height * 4);
  // The source stride may be wider than the picture, so rows are copied one by one.
  for (int y = 0; y < pic.height; ++y)
    std::memcpy(&p.bgra[size_t(y) * pic.width * 4], pic.bgra + size_t(y) * pic.stride, size_t(pic.width) * 4);
  ++p.count;
  p.frame = pic.frame;
  return true;
}

}  // namespace reeldesk
