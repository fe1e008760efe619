// The early build's overlay over the display surfaces of simhw (the
// DirectDraw stand-in): one 1024x768 overlay of 2 bytes per pixel shown with
// a destination colour key, locked from the moment its physical address is
// taken until it is released.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "encboard/early/internal.h"
#include "simhw/surfaces.h"

namespace encboard::early {

namespace {

using simhw::PixelFormat;

// The position in this table matters: create_overlay picks formats by index and shows that index
// in its message boxes. All four formats take 2 bytes per pixel.
constexpr std::array<PixelFormat, 4> kFormats = {PixelFormat::Rgb555, PixelFormat::Rgb565,
                                                 PixelFormat::Uyvy, PixelFormat::Yuy2};
constexpr int kBackBuffers = 3;

// The mutex guards all the other fields. The locked flag speaks of the overlay only; a lock that
// BeginDDPaint takes on the primary is not recorded here.
struct Display {
  std::mutex mu;
  std::shared_ptr<simhw::DirectDraw> dd;
  std::shared_ptr<simhw::Surface> primary;
  std::shared_ptr<simhw::Surface> overlay;
  bool locked = false;
};
// Built on the first call, which the language makes safe between threads, and shared by every
// function of the unit.
Display& display() {
  static Display d;
  return d;
}

// The caller holds d.mu; the mutex is not recursive, so code under it must use this and not
// release_overlay. The overlay is unlocked and hidden while it and the DirectDraw object still
// exist, then the references go. It also copes with a half-built display, which the failure paths
// of Initdixrect need.
void release_locked(Display& d) {
  if (d.overlay) {
    if (d.locked) d.overlay->unlock();
    d.locked = false;
    if (d.dd) d.dd->hide_overlay(d.overlay);
  }
  d.overlay.reset();
  d.primary.reset();
  d.dd.reset();
}

// Tries UYVY then YUY2 with three back buffers, then YUY2, both RGB formats, UYVY and YUY2 again
// with none, and takes the first that works. Every refusal shows a box, so a complete failure
// shows seven before the caller adds its own. The caller holds d.mu and has set d.dd.
std::shared_ptr<simhw::Surface> create_overlay(Display& d, int width, int height) {
  for (int entry : {2, 3}) {
    if (auto s = d.dd->create_overlay(width, height, kFormats[entry], kBackBuffers)) return s;
    message_box_f("%d", entry);
  }
  for (int entry : {3, 0, 1, 2, 3}) {
    if (auto s = d.dd->create_overlay(width, height, kFormats[entry], 0)) return s;
    message_box_f("((%d))", entry);
  }
  return nullptr;
}

}  // namespace

uint32_t overlay_physical_address() {
  Display& d = display();
  std::lock_guard lk(d.mu);
  if (!d.overlay) return 0;
  // The surface lock outlives this call, so the address stays usable after the mutex is released.
  // Later calls find the flag set and do not lock again; release_locked undoes the lock.
  if (!d.locked) {
    if (d.overlay->lock(/*wait=*/true) == nullptr) return 0;
    d.locked = true;
  }
  return simhw::physical_address(d.overlay->pixels());
}

bool overlay_exists() {
  Display& d = display();
  std::lock_guard lk(d.mu);
  return d.overlay != nullptr;
}

void release_overlay() {
  Display& d = display();
  std::lock_guard lk(d.mu);
  release_locked(d);
}

void fill_overlay_blue() {
  Display& d = display();
  std::lock_guard lk(d.mu);
  if (!d.overlay) return;
  // The right and bottom edges are exclusive, so width and height cover the whole surface.
  d.overlay->fill(simhw::Rect{0, 0, d.overlay->width(), d.overlay->height()},
                  simhw::rgb(0, 0, 255));
}

}  // namespace encboard::early

using namespace encboard::early;

extern "C" {

uint8_t Initdixrect(int32_t width, int32_t height, uint32_t color_key) {
  Display& d = display();
  std::lock_guard lk(d.mu);
  // A repeated call starts afresh: the former overlay is unlocked, hidden and dropped before a new
  // one is made, and its physical address must no longer be used.
  release_locked(d);
  d.dd = simhw::DirectDraw::create();
  if (!d.dd) {
    message_box_f("InitDirectError");
    return 0;
  }
  d.primary = d.dd->create_primary();
  if (!d.primary) {
    message_box_f("InitDirectError");
    release_locked(d);
    return 0;
  }
  const simhw::DisplayCaps caps = d.dd->caps();
  if (!caps.overlay) {
    message_box_f("Not Supported Overlay");
    release_locked(d);
    return 0;
  }
  d.overlay = create_overlay(d, width, height);
  if (!d.overlay) {
    message_box_f("CreateOverlay Faild");
    release_locked(d);
    return 0;
  }
  // The same clipped rectangle serves as source and destination, so the picture is shown 1:1. A
  // 1024x768 overlay on an 800x600 screen shows its upper left 800x600.
  const int w = std::min(width, caps.screen_width), h = std::min(height, caps.screen_height);
  // Stays empty when the display cannot key on the destination, and the overlay is then shown
  // without a key. Otherwise the colour is first turned into the primary's pixel value, and equal
  // low and high bounds make it match that one value.
  std::optional<simhw::ColorKey> key;
  if (caps.dest_color_key_overlay) {
    const uint32_t v = d.primary->color_to_pixel(color_key);
    key = simhw::ColorKey{v, v};
  }
  if (d.dd->show_overlay(d.overlay, simhw::Rect{0, 0, w, h}, simhw::Rect{0, 0, w, h}, key) !=
      simhw::DDResult::Ok) {
    message_box_f("DisplayOverlay Faild");
    release_locked(d);
    return 0;
  }
  return 1;
}

void FreeDixrect(void) { release_overlay(); }

void* BeginDDPaint(const void* /*rect*/, int32_t* pitch) {
  Display& d = display();
  std::lock_guard lk(d.mu);
  if (!d.primary) return nullptr;
  int p = 0;
  uint8_t* pixels = d.primary->lock(/*wait=*/true, &p);
  // The pitch is written only when the lock succeeded, and the caller may pass null for it.
  if (pixels != nullptr && pitch != nullptr) *pitch = p;
  return pixels;
}

int32_t EndDDPaint(void* /*pixels*/) {
  Display& d = display();
  std::lock_guard lk(d.mu);
  if (!d.primary) return 0;
  d.primary->unlock();
  return 1;
}

// Draws a device-independent bitmap (40-byte header, 24 or 32 bits per pixel,
// rows padded to 4 bytes, bottom row first for a positive height) into one of
// the library's surfaces, clipped to it: 1, or 0 for a missing argument or a
// surface that is not the library's.
int32_t CopyBitmapToYUVSurface(void* surface, const void* bitmap) {
  if (surface == nullptr || bitmap == nullptr) return 0;
  Display& d = display();
  std::lock_guard lk(d.mu);
  // The caller's pointer is only compared with the two known surfaces and not followed unless it
  // matches one.
  simhw::Surface* s = nullptr;
  if (d.overlay && surface == d.overlay.get()) s = d.overlay.get();
  if (d.primary && surface == d.primary.get()) s = d.primary.get();
  if (s == nullptr) return 0;
  struct {
    uint32_t size;
    int32_t width, height;
    uint16_t planes, bits;
    uint32_t compression;
  } h;
  // Only the first 20 bytes of the header are needed, and copying them lets the bitmap lie at any
  // alignment.
  std::memcpy(&h, bitmap, sizeof h);
  const int bytes_pp = h.bits / 8;
  if (h.size < 40 || h.width <= 0 || h.height == 0 || h.compression != 0 ||
      (bytes_pp != 3 && bytes_pp != 4))
    return 0;
  const int bh = h.height > 0 ? h.height : -h.height;
  // Rounds a row up to a multiple of 4: 5 pixels of 3 bytes are 15, and (15 + 3) & ~3 gives 16.
  const size_t stride = (static_cast<size_t>(h.width) * bytes_pp + 3) & ~size_t{3};
  const uint8_t* bits = static_cast<const uint8_t*>(bitmap) + h.size;
  for (int row = 0; row < std::min(bh, s->height()); ++row) {
    // For a positive height the rows are stored upside down: with 4 rows, screen row 0 reads
    // stored row 3. A negative height reads them in order.
    const uint8_t* src = bits + static_cast<size_t>(h.height > 0 ? bh - 1 - row : row) * stride;
    for (int c = 0; c < std::min<int>(h.width, s->width()); ++c) {
      const uint8_t* p = src + static_cast<size_t>(c) * bytes_pp;  // blue, green, red
      // Filling one pixel at a time with a colour leaves the conversion to the surface's own
      // format to fill, so this loop need not know the pixel layout.
      s->fill(simhw::Rect{c, row, c + 1, row + 1}, simhw::rgb(p[2], p[1], p[0]));
    }
  }
  return 1;
}

}  // extern "C"
