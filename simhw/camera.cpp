// The simulated cameras. A picture is a cached static background for its size
// (colour bars with a fine texture and the dark band the object moves in), the
// moving square, and the burnt-in box. The box uses a seven-segment digit
// font of 8x16 cells with strokes two font pixels wide, drawn at 1, 2 or 4
// pixels per font pixel and aligned to 16-pixel blocks, so that it survives
// lossy coding and can be read back by sampling the middle of each segment.
#include "simhw/camera.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace simhw {
namespace {

// ---- the burnt-in box -----------------------------------------------------

// Seven segments a..g as rectangles in font pixels (x0, y0, x1, y1 inclusive).
struct FontRect {
  int x0, y0, x1, y1;
};
constexpr std::array<FontRect, 7> kSegments{{
    {1, 1, 6, 2},    // a: top
    {5, 1, 6, 8},    // b: upper right
    {5, 7, 6, 14},   // c: lower right
    {1, 13, 6, 14},  // d: bottom
    {1, 7, 2, 14},   // e: lower left
    {1, 1, 2, 8},    // f: upper left
    {1, 7, 6, 8},    // g: middle
}};
// Areas that belong to one segment only, sampled when reading.
constexpr std::array<FontRect, 7> kSegmentSamples{{
    {3, 1, 4, 2},
    {5, 4, 6, 5},
    {5, 10, 6, 11},
    {3, 13, 4, 14},
    {1, 10, 2, 11},
    {1, 4, 2, 5},
    {3, 7, 4, 8},
}};
// Areas inside the digit loops that are never lit.
constexpr std::array<FontRect, 2> kHoles{{{3, 4, 4, 5}, {3, 10, 4, 11}}};
// Segment bits (a = bit 0 ... g = bit 6) of the digits 0-9.
constexpr std::array<std::uint8_t, 10> kDigitSegments{
    0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

constexpr int kCellsPerRow = 11;  // "CC NNNNNNNN" and "   HH:MM:SS"
constexpr int kCellRows = 2;
constexpr int kBoxPad = 4;       // font pixels of border around the cells
constexpr std::uint8_t kBoxY = 16, kInkY = 235;
constexpr int kCounterDigits = 8;

// Drawing and reading both take their cell positions from here, so a picture must be read at the
// size it was rendered at. At scale 2 the box is (11*8 + 2*4)*2 = 192 pixels wide and (2*16 +
// 2*4)*2 = 80 high.
struct BoxLayout {
  int x0 = 0, y0 = 0;  // top-left of the box
  int scale = 0;       // 0: no box
  int cell_x(int col) const { return x0 + (kBoxPad + col * 8) * scale; }
  int cell_y(int row) const { return y0 + (kBoxPad + row * 16) * scale; }
  int box_w() const { return (kCellsPerRow * 8 + 2 * kBoxPad) * scale; }
  int box_h() const { return (kCellRows * 16 + 2 * kBoxPad) * scale; }
};

// Takes a scale from the shorter side and halves it until the box plus 16 pixels fits both ways.
// At 352x288 the scale is 2 and the corner is 352-192-16 = 144, 288-80-16 = 192. A 200x200 picture
// starts at 2, would need 208 pixels across, and falls to 1.
BoxLayout box_layout(int w, int h) {
  BoxLayout l;
  const int m = std::min(w, h);
  int s = m >= 480 ? 4 : m >= 200 ? 2 : 1;
  for (; s >= 1; s /= 2) {
    l.scale = s;
    const int margin = 16;
    if (l.box_w() + margin <= w && l.box_h() + margin <= h) {
      // Rounding down can only move the box left or up, so it stays inside the picture with at
      // least 16 pixels to the right and bottom edges.
      l.x0 = (w - l.box_w() - margin) & ~15;
      l.y0 = (h - l.box_h() - margin) & ~15;
      return l;
    }
  }
  // l still carries scale 1 at this point, so a fresh layout is returned; callers test for its
  // scale 0.
  return BoxLayout{};
}

// Right and bottom are exclusive and nothing is clipped: the rectangle must lie inside the plane
// with x1 >= x0, because a negative width would become a huge memset size.
void fill_luma(std::uint8_t* y, int w, int x0, int y0, int x1, int y1, std::uint8_t value) {
  for (int r = y0; r < y1; ++r) std::memset(y + static_cast<std::size_t>(r) * w + x0, value, x1 - x0);
}

void draw_font_rect(std::uint8_t* y, int w, int cx, int cy, int s, const FontRect& fr) {
  // Adding 1 turns the inclusive font edges into exclusive pixel edges: the top stroke (1,1)-(6,2)
  // at scale 2 covers x 2 to 13 and y 2 to 5 within its cell.
  fill_luma(y, w, cx + fr.x0 * s, cy + fr.y0 * s, cx + (fr.x1 + 1) * s, cy + (fr.y1 + 1) * s, kInkY);
}

// digit indexes the table unchecked and must be 0 to 9. Only lit strokes are painted, so the cell
// must already be dark. Digit 1 is 0x06, bits 1 and 2: the two right-hand strokes.
void draw_digit(std::uint8_t* y, int w, int cx, int cy, int s, int digit) {
  const std::uint8_t bits = kDigitSegments[digit];
  for (int i = 0; i < 7; ++i)
    if (bits & (1u << i)) draw_font_rect(y, w, cx, cy, s, kSegments[i]);
}

// The dots sit in the areas that digits leave dark, so read_digit() gives -1 for a colon cell and
// the clock reader has to step over those columns.
void draw_colon(std::uint8_t* y, int w, int cx, int cy, int s) {
  for (const auto& h : kHoles) draw_font_rect(y, w, cx, cy, s, h);
}

void draw_box(std::uint8_t* pic, int w, int h, int channel, std::uint64_t frame, int clock) {
  const BoxLayout l = box_layout(w, h);
  if (l.scale == 0) return;
  std::uint8_t* y = pic;
  std::uint8_t* u = pic + static_cast<std::size_t>(w) * h;
  std::uint8_t* v = u + static_cast<std::size_t>(w / 2) * (h / 2);
  fill_luma(y, w, l.x0, l.y0, l.x0 + l.box_w(), l.y0 + l.box_h(), kBoxY);
  // Neutral chroma removes the picture's colour under the box. The box edges are even at every
  // scale, so halving them loses nothing.
  for (int r = l.y0 / 2; r < (l.y0 + l.box_h()) / 2; ++r) {
    std::memset(u + static_cast<std::size_t>(r) * (w / 2) + l.x0 / 2, 128, l.box_w() / 2);
    std::memset(v + static_cast<std::size_t>(r) * (w / 2) + l.x0 / 2, 128, l.box_w() / 2);
  }
  const int s = l.scale;
  // The second modulo brings negative channels into range: -3 is shown as 97.
  const int ch = ((channel % 100) + 100) % 100;
  draw_digit(y, w, l.cell_x(0), l.cell_y(0), s, ch / 10);
  draw_digit(y, w, l.cell_x(1), l.cell_y(0), s, ch % 10);
  // The counter wraps to zero after 99999999. Digits come out lowest first, so the loop fills the
  // cells from the right, and frame 42 shows as 00000042.
  std::uint64_t n = frame % 100000000ull;
  for (int i = kCounterDigits - 1; i >= 0; --i) {
    draw_digit(y, w, l.cell_x(3 + i), l.cell_y(0), s, static_cast<int>(n % 10));
    n /= 10;
  }
  const int hh = clock / 3600, mm = clock / 60 % 60, ss = clock % 60;
  const int parts[3] = {hh, mm, ss};
  // Each part takes two digit cells, followed by a colon cell except after the seconds, so the
  // parts start at columns 3, 6 and 9. A clock of 3725 shows 01:02:05. The clock must be 0 to
  // 86399 to keep each digit index in range.
  for (int p = 0; p < 3; ++p) {
    draw_digit(y, w, l.cell_x(3 + p * 3), l.cell_y(1), s, parts[p] / 10);
    draw_digit(y, w, l.cell_x(4 + p * 3), l.cell_y(1), s, parts[p] % 10);
    if (p < 2) draw_colon(y, w, l.cell_x(5 + p * 3), l.cell_y(1), s);
  }
}

// Averaging evens out single-pixel errors from lossy coding. A two by two font-pixel sample covers
// 4 pixels at scale 1 and 64 at scale 4.
int mean_luma(const std::uint8_t* y, int w, int cx, int cy, int s, const FontRect& fr) {
  int sum = 0, n = 0;
  for (int r = cy + fr.y0 * s; r < cy + (fr.y1 + 1) * s; ++r)
    for (int c = cx + fr.x0 * s; c < cx + (fr.x1 + 1) * s; ++c) {
      sum += y[static_cast<std::size_t>(r) * w + c];
      ++n;
    }
  return n ? sum / n : 0;
}

// The digit in the cell at (cx, cy), -1 when the cell holds no digit.
int read_digit(const std::uint8_t* y, int w, int cx, int cy, int s) {
  constexpr int kThreshold = (kBoxY + kInkY) / 2;
  // Without this test a uniformly bright area would light all seven samples and read as an 8.
  for (const auto& h : kHoles)
    if (mean_luma(y, w, cx, cy, s, h) >= kThreshold) return -1;
  std::uint8_t bits = 0;
  for (int i = 0; i < 7; ++i)
    if (mean_luma(y, w, cx, cy, s, kSegmentSamples[i]) >= kThreshold) bits |= 1u << i;
  // The match must be exact: one misjudged segment gives another digit or, for a pattern not in
  // the table, -1.
  for (int d = 0; d < 10; ++d)
    if (kDigitSegments[d] == bits) return d;
  return -1;
}

// Reads `count` digits of row `row` from column `col` as one number.
std::int64_t read_number(const std::uint8_t* y, int w, int h, int row, int col, int count) {
  if (!y || w <= 0 || h <= 0) return -1;
  const BoxLayout l = box_layout(w, h);
  if (l.scale == 0) return -1;
  std::int64_t n = 0;
  for (int i = 0; i < count; ++i) {
    const int d = read_digit(y, w, l.cell_x(col + i), l.cell_y(row), l.scale);
    // One unreadable cell voids the whole number, so a partly damaged counter is not returned as a
    // smaller value.
    if (d < 0) return -1;
    n = n * 10 + d;
  }
  return n;
}

// ---- the static background -------------------------------------------------

// Colour bars at 75 %: white, yellow, cyan, green, magenta, red, blue, black.
struct Yuv {
  std::uint8_t y, u, v;
};
constexpr std::array<Yuv, 8> kBars{{{180, 128, 128},
                                    {162, 44, 142},
                                    {131, 156, 44},
                                    {112, 72, 58},
                                    {84, 184, 198},
                                    {65, 100, 212},
                                    {35, 212, 114},
                                    {16, 128, 128}}};
constexpr std::uint8_t kBandY = 40, kObjectY = 235;

struct Geometry {
  int obj = 0;      // side of the square
  int step = 0;     // pixels per picture
  int band_y0 = 0;  // top of the dark band
  int band_h = 0;
  int margin = 0;
};

// Derives the moving scene from the picture size alone, so background and square agree without
// shared state. At 352x288 the square is 32, the step 8, the margin 8, and the band runs from row
// 72 for 48 rows. The masks keep values even so that they fall on whole chroma samples.
Geometry geometry(int w, int h) {
  Geometry g;
  g.obj = std::max(4, (std::min(w, h) / 9) & ~1);
  g.step = std::max(2, (w / 44) & ~1);
  g.margin = std::max(2, (g.obj / 4) & ~1);
  g.band_y0 = (h / 4) & ~1;
  g.band_h = g.obj + 2 * g.margin;
  // In a very low picture the band moves to the top and is cut to the height: at height 8 it would
  // run from 2 to 10, so it becomes 0 to 8.
  if (g.band_y0 + g.band_h > h) {
    g.band_y0 = 0;
    g.band_h = std::min(h, g.band_h);
  }
  return g;
}

Rect object_at(std::uint64_t frame, int w, int h) {
  const Geometry g = geometry(w, h);
  if (g.obj > w || g.obj > h) return {};
  const int range = w - g.obj;
  // The square jumps back to the left edge on reaching the range. At 352x288 the range is 320 and
  // the step 8, so frame 39 is at 312, frame 40 at 0 and frame 41 at 8.
  const int x = range > 0 ? static_cast<int>((frame * static_cast<std::uint64_t>(g.step)) % range) & ~1 : 0;
  const int y = std::min(g.band_y0 + g.margin, h - g.obj) & ~1;
  return Rect{x, y, x + g.obj, y + g.obj};
}

// Fixed unsigned arithmetic, wrapping on overflow, so the noise is the same on every run. Zero
// maps to zero, but the seed below adds 1 before hashing, so channel 0 does not start from zero.
std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

std::vector<std::uint8_t> make_background(int channel, int w, int h) {
  std::vector<std::uint8_t> pic(i420_size(w, h));
  std::uint8_t* y = pic.data();
  std::uint8_t* u = y + static_cast<std::size_t>(w) * h;
  std::uint8_t* v = u + static_cast<std::size_t>(w / 2) * (h / 2);
  // Rotates the bars by channel, negative ones included: channel 1 starts with yellow, channel -1
  // with black.
  const int shift = ((channel % 8) + 8) % 8;
  auto bar_of = [&](int x) { return kBars[(x * 8 / w + shift) % 8]; };
  const std::uint32_t seed = hash32(static_cast<std::uint32_t>(channel) * 0x9E3779B9u + 1);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // A fine texture: an 8x8 checker of +-6 and a little fixed noise.
      int val = bar_of(c).y + (((c ^ r) & 8) ? 6 : -6) +
                static_cast<int>(hash32(seed ^ static_cast<std::uint32_t>(r * 4099 + c)) % 5) - 2;
      // Checker and noise together shift a value by at most 8, so the black bar at 16 could drop
      // to 8 without the clamp.
      y[static_cast<std::size_t>(r) * w + c] = static_cast<std::uint8_t>(std::clamp(val, 16, 235));
    }
  }
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      const Yuv b = bar_of(c * 2);
      u[static_cast<std::size_t>(r) * (w / 2) + c] = b.u;
      v[static_cast<std::size_t>(r) * (w / 2) + c] = b.v;
    }
  const Geometry g = geometry(w, h);
  // Painted after the bars, so the band carries no texture and the moving square is the only
  // change inside it.
  fill_luma(y, w, 0, g.band_y0, w, g.band_y0 + g.band_h, kBandY);
  for (int r = g.band_y0 / 2; r < (g.band_y0 + g.band_h) / 2; ++r) {
    std::memset(u + static_cast<std::size_t>(r) * (w / 2), 128, w / 2);
    std::memset(v + static_cast<std::size_t>(r) * (w / 2), 128, w / 2);
  }
  return pic;
}

void fill_flat(std::uint8_t* out, int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const std::size_t ys = static_cast<std::size_t>(w) * h, cs = static_cast<std::size_t>(w / 2) * (h / 2);
  std::memset(out, y, ys);
  std::memset(out + ys, u, cs);
  std::memset(out + ys + cs, v, cs);
}

// Nearest-pixel scaling of one plane.
void scale_plane(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  // The column map is worked out once and reused for each row. Widening 352 to 704 makes output
  // columns 6 and 7 both take source column 3; when shrinking, source pixels are skipped.
  std::vector<int> xmap(dw);
  for (int x = 0; x < dw; ++x) xmap[x] = static_cast<int>(static_cast<std::int64_t>(x) * sw / dw);
  for (int r = 0; r < dh; ++r) {
    const std::uint8_t* srow = src + static_cast<std::size_t>(static_cast<std::int64_t>(r) * sh / dh) * sw;
    std::uint8_t* drow = dst + static_cast<std::size_t>(r) * dw;
    for (int x = 0; x < dw; ++x) drow[x] = srow[xmap[x]];
  }
}

}  // namespace

struct Camera::Impl {
  enum class Kind { Pattern, File, None } kind = Kind::Pattern;
  int fd = -1;
  int file_w = 352, file_h = 288;
  std::uint64_t file_frames = 0;
  mutable std::mutex mu;
  // Keyed by size alone, which suffices because a camera's channel does not change after
  // construction. Entries are kept until the camera is destroyed, so each new size adds a full
  // picture of memory.
  mutable std::map<std::pair<int, int>, std::shared_ptr<const std::vector<std::uint8_t>>> backgrounds;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  std::shared_ptr<const std::vector<std::uint8_t>> background(int channel, int w, int h) const {
    // The lock is held while a missing background is built, so threads asking for the same new
    // size build it once. The returned picture is const and can be read after the lock is
    // released.
    std::lock_guard lk(mu);
    auto& slot = backgrounds[{w, h}];
    if (!slot) slot = std::make_shared<const std::vector<std::uint8_t>>(make_background(channel, w, h));
    return slot;
  }
};

Camera::Camera(CameraConfig cfg) : cfg_(std::move(cfg)), impl_(std::make_unique<Impl>()) {
  // clock_seconds() divides by fps, so zero and negative values are replaced here.
  if (cfg_.fps <= 0) cfg_.fps = 25;
  const std::string& src = cfg_.source;
  // Text that is neither "none" nor starts with "yuv:" leaves the default kind, the pattern.
  if (src == "none") {
    impl_->kind = Impl::Kind::None;
  } else if (src.rfind("yuv:", 0) == 0) {
    impl_->kind = Impl::Kind::File;
    std::string rest = src.substr(4);
    // Optional "<W>x<H>:" before the path.
    int fw = 0, fh = 0;
    const char* p = rest.data();
    const char* end = rest.data() + rest.size();
    // The size counts only if the whole prefix parses and both numbers are even and 1 to 4096;
    // otherwise the entire rest is taken as the path, at 352x288. "176x144:a.yuv" gives that size
    // and the path a.yuv.
    auto r1 = std::from_chars(p, end, fw);
    if (r1.ec == std::errc() && r1.ptr < end && *r1.ptr == 'x') {
      auto r2 = std::from_chars(r1.ptr + 1, end, fh);
      if (r2.ec == std::errc() && r2.ptr < end && *r2.ptr == ':' && fw > 0 && fh > 0 &&
          fw % 2 == 0 && fh % 2 == 0 && fw <= 4096 && fh <= 4096) {
        impl_->file_w = fw;
        impl_->file_h = fh;
        rest = std::string(r2.ptr + 1, end);
      }
    }
    impl_->fd = ::open(rest.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only a regular file gets a picture count, and a trailing partial picture is dropped: 400000
    // bytes at 352x288 (152064 each) make 2 pictures. A failed open leaves the count at 0, which
    // source_ok() reports.
    if (impl_->fd >= 0 && ::fstat(impl_->fd, &st) == 0 && S_ISREG(st.st_mode))
      impl_->file_frames = static_cast<std::uint64_t>(st.st_size) / i420_size(impl_->file_w, impl_->file_h);
  }
}

// Defined here, where Impl is a complete type, as the unique_ptr member needs for deleting it.
Camera::~Camera() = default;

bool Camera::source_ok() const {
  return impl_->kind != Impl::Kind::File || impl_->file_frames > 0;
}

bool Camera::no_signal() const {
  // Relaxed order is enough, since the flag publishes no other data.
  return no_signal_.load(std::memory_order_relaxed) || impl_->kind == Impl::Kind::None || !source_ok();
}

int Camera::clock_seconds(std::uint64_t frame) const {
  // A negative start counts as midnight, and the sum wraps at a day: start 86390 with frame 500 at
  // 25 fps gives 86410, shown as 10 seconds past midnight.
  const std::uint64_t secs = static_cast<std::uint64_t>(std::max(0, cfg_.clock_start)) + frame / cfg_.fps;
  return static_cast<int>(secs % 86400);
}

bool Camera::render(std::uint64_t frame, int w, int h, std::uint8_t* out) const {
  if (!out || w < 2 || h < 2 || w % 2 || h % 2 || w > 8192 || h > 8192) return false;
  // This must come before the file branch: it catches a file without whole pictures, whose count
  // of 0 would otherwise be the divisor below. The flat picture gets no burnt-in box.
  if (no_signal()) {
    fill_flat(out, w, h, kNoSignalY, kNoSignalU, kNoSignalV);
    return true;
  }
  if (impl_->kind == Impl::Kind::File) {
    const int fw = impl_->file_w, fh = impl_->file_h;
    const std::size_t fsize = i420_size(fw, fh);
    std::vector<std::uint8_t> buf(fsize);
    const off_t off = static_cast<off_t>((frame % impl_->file_frames) * fsize);
    std::size_t got = 0;
    while (got < fsize) {
      // pread leaves the shared file position alone, so threads can render from one descriptor. It
      // may return fewer bytes than asked, hence the loop; an error or the end of a file that has
      // since shrunk ends it early and gives the flat picture.
      const ssize_t n = ::pread(impl_->fd, buf.data() + got, fsize - got, off + static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < fsize) {
      fill_flat(out, w, h, kNoSignalY, kNoSignalU, kNoSignalV);
      return true;
    }
    const std::size_t fys = static_cast<std::size_t>(fw) * fh, fcs = static_cast<std::size_t>(fw / 2) * (fh / 2);
    const std::size_t ys = static_cast<std::size_t>(w) * h, cs = static_cast<std::size_t>(w / 2) * (h / 2);
    scale_plane(buf.data(), fw, fh, out, w, h);
    scale_plane(buf.data() + fys, fw / 2, fh / 2, out + ys, w / 2, h / 2);
    scale_plane(buf.data() + fys + fcs, fw / 2, fh / 2, out + ys + cs, w / 2, h / 2);
  } else {
    const auto bg = impl_->background(cfg_.channel, w, h);
    // The cached background is copied, so the square and the box are drawn on the caller's picture
    // only.
    std::memcpy(out, bg->data(), bg->size());
    const Rect o = object_at(still() ? 0 : frame, w, h);
    if (!o.empty()) {
      fill_luma(out, w, o.left, o.top, o.right, o.bottom, kObjectY);
      std::uint8_t* u = out + static_cast<std::size_t>(w) * h;
      std::uint8_t* v = u + static_cast<std::size_t>(w / 2) * (h / 2);
      for (int r = o.top / 2; r < o.bottom / 2; ++r) {
        std::memset(u + static_cast<std::size_t>(r) * (w / 2) + o.left / 2, 128, o.width() / 2);
        std::memset(v + static_cast<std::size_t>(r) * (w / 2) + o.left / 2, 128, o.width() / 2);
      }
    }
  }
  // Drawn last, so the box stays readable even where the square or file picture lies beneath it.
  if (cfg_.burn_in) draw_box(out, w, h, cfg_.channel, frame, clock_seconds(frame));
  return true;
}

Rect Camera::object_rect(std::uint64_t frame, int w, int h) const {
  if (impl_->kind != Impl::Kind::Pattern || no_signal() || w < 2 || h < 2) return {};
  return object_at(still() ? 0 : frame, w, h);
}

// Depends on the size alone: the area is reported even for a camera whose burn_in is off.
Rect burnt_in_rect(int w, int h) {
  const BoxLayout l = box_layout(w, h);
  if (l.scale == 0) return {};
  return Rect{l.x0, l.y0, l.x0 + l.box_w(), l.y0 + l.box_h()};
}

// The result is the frame number modulo 100000000, read from columns 3 to 10 of the top row.
std::int64_t read_burnt_in_counter(const std::uint8_t* y, int w, int h) {
  return read_number(y, w, h, 0, 3, kCounterDigits);
}

int read_burnt_in_channel(const std::uint8_t* y, int w, int h) {
  return static_cast<int>(read_number(y, w, h, 0, 0, 2));
}

int read_burnt_in_clock(const std::uint8_t* y, int w, int h) {
  const std::int64_t hh = read_number(y, w, h, 1, 3, 2);
  const std::int64_t mm = read_number(y, w, h, 1, 6, 2);
  const std::int64_t ss = read_number(y, w, h, 1, 9, 2);
  // The range check rejects digits that read cleanly but form no time of day, such as 27 hours.
  if (hh < 0 || mm < 0 || ss < 0 || hh > 23 || mm > 59 || ss > 59) return -1;
  return static_cast<int>(hh * 3600 + mm * 60 + ss);
}

}  // namespace simhw
