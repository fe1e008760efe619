/*
 * Creates, shows, fills and releases a video overlay, and hands the physical address of its pixels
 * to the running processors. Creation, address, release and the two overlay fills go through a
 * table of functions, the OverlayDevice, which can be replaced; the default table works on the
 * display objects in g under g_mu. The painting, bitmap and surface colour exports use g directly,
 * so they find nothing when another device made the overlay. Initdixrect must succeed before an
 * address can be asked for, and RestoreOverlay runs that sequence through to publishing.
 * FreeOverlay goes the other way: it withdraws the address first and releases the surface last.
 */
#include "encboard/overlay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "encboard/dsp_shared_block.h"
#include "encboard/logs.h"
#include "encboard/processor_record.h"
#include "encboard/settings.h"
#include "platform/clock.h"
#include "simhw/surfaces.h"

namespace encboard {
namespace {

using simhw::DDResult;
using simhw::PixelFormat;
using simhw::Surface;

// The overlay formats in the order of the library's table.
constexpr std::array<PixelFormat, 4> kOverlayFormats = {PixelFormat::Rgb555, PixelFormat::Rgb565,
                                                        PixelFormat::Uyvy, PixelFormat::Yuy2};
// Length of the flip chain in the first creation attempts; the fallback attempts pass 0 for a
// single surface.
constexpr int kBackBuffers = 3;

// The display objects. Guarded by g_mu.
struct Display {
  // Filled in the order dd, primary, overlay and dropped in reverse.
  std::shared_ptr<simhw::DirectDraw> dd;
  std::shared_ptr<Surface> primary;
  std::shared_ptr<Surface> overlay;
  // The overlay's lock, held from the address translation until release.
  uint8_t* locked_pixels = nullptr;
  int locked_pitch = 0;
};

// Not recursive: the dd_ functions, overlay_surface and primary_surface take it themselves, so
// they must not be called with it held, while helpers ending in _locked expect it held. Where a
// pixel mutex is needed too, g_mu is taken first.
std::mutex g_mu;
Display g;
// Tells whether the current device holds an overlay. It is kept apart from g because a replaced
// device never touches g, and it can be read without g_mu.
std::atomic<bool> g_exists{false};
// Null selects kDirectDrawDevice. The pointer is not owned, so the table behind it must outlive
// its use.
std::atomic<const OverlayDevice*> g_device{nullptr};

// Mirrors an object pointer of g into the settings: written after each creation and again with
// null on release, so both places must change together.
void record_object(const char* key, const void* p) {
  write_nibble_setting("DirectDraw", key, handle_number(p));
}

// Releases everything of the display, in the order DirectDraw wants it.
void release_locked() {
  // Does nothing for objects that are not there, so it also clears up after a creation that
  // stopped halfway.
  if (g.overlay) {
    // The lock taken by dd_physical_address is still held here and has to be given back before the
    // surface is hidden and dropped.
    if (g.locked_pixels != nullptr) g.overlay->unlock();
    g.locked_pixels = nullptr;
    g.locked_pitch = 0;
    if (g.dd) g.dd->hide_overlay(g.overlay);
    g.overlay.reset();
    record_object("g_lpddsOverlay", nullptr);
  }
  if (g.primary || g.dd) {
    g.primary.reset();
    g.dd.reset();
    record_object("g_lpddsPrimary", nullptr);
    record_object("g_lpdd", nullptr);
  }
}

// Leaves either both dd and primary set or neither: when the primary fails, dd is dropped again
// and its setting cleared.
bool init_direct_draw() {
  g.dd = simhw::DirectDraw::create();
  if (!g.dd) return false;
  record_object("g_lpdd", g.dd.get());
  g.primary = g.dd->create_primary();
  if (!g.primary) {
    g.dd.reset();
    record_object("g_lpdd", nullptr);
    return false;
  }
  record_object("g_lpddsPrimary", g.primary.get());
  return true;
}

bool overlays_supported() { return g.dd->caps().overlay; }

// First a flip chain of three back buffers in "UYVY", then "YUY2"; then a
// single surface: the last format once more, then every entry in order.
bool create_overlay(int width, int height) {
  // Indexes into kOverlayFormats: 2 is Uyvy, 3 is Yuy2. Each failed try logs its index, and the
  // fallback below logs it in double brackets, which tells the two rounds apart.
  for (int entry : {2, 3}) {
    g.overlay = g.dd->create_overlay(width, height, kOverlayFormats[entry], kBackBuffers);
    if (g.overlay) break;
    Errmessage("%d", entry);
  }
  if (!g.overlay) {
    // The RGB entries 0 and 1 can win here. Such an overlay is shown, but the fills and the bitmap
    // copy leave it unchanged because they write only YUV pairs.
    for (int entry : {3, 0, 1, 2, 3}) {
      g.overlay = g.dd->create_overlay(width, height, kOverlayFormats[entry], 0);
      if (g.overlay) break;
      Errmessage("((%d))", entry);
    }
  }
  if (!g.overlay) return false;
  record_object("g_lpddsOverlay", g.overlay.get());
  return true;
}

// The pixel value of a colour in a surface: the colour is drawn into the
// first pixel through the surface's device context and read back through a
// lock; the pixel is restored. -1 when the surface cannot be locked.
int64_t dd_color_match(Surface& s, uint32_t colorref) {
  uint32_t saved = simhw::kClrInvalid;
  const bool draw = colorref != simhw::kClrInvalid;
  // Drawing comes before the lock and restoring after the unlock, so the device context is not
  // used while this function holds the surface locked. With kClrInvalid nothing is drawn and the
  // pixel's present value is returned.
  if (draw) {
    saved = s.dc_get_pixel(0, 0);
    s.dc_set_pixel(0, 0, colorref);
  }
  // Wider than the pixel value, so -1 cannot be mistaken for a colour.
  int64_t result = -1;
  if (uint8_t* p = s.lock(/*wait=*/true)) {
    uint32_t word;
    {
      simhw::PixelGuard guard(s.pixel_mutex());
      std::memcpy(&word, p, sizeof word);
    }
    // Four bytes were copied but the first pixel is the low half: a word of 0x1234ABCD gives
    // 0xABCD.
    result = word & 0xFFFFu;  // every surface here has 16 bits per pixel
    s.unlock();
  }
  if (draw && saved != simhw::kClrInvalid) s.dc_set_pixel(0, 0, saved);
  return result;
}

// Shows the overlay at the top left of the screen, with both rectangles cut to the screen size.
// Called on creation and again for each new colour key, since the key is handed over with the show
// call.
bool display_overlay(int width, int height, uint32_t color_key) {
  if (!g.dd || !g.overlay || !g.primary) return false;
  const simhw::DisplayCaps caps = g.dd->caps();
  simhw::Rect src{0, 0, std::min(width, caps.screen_width), std::min(height, caps.screen_height)};
  // The source width rounds down, so no column beyond the surface is asked for, while the right
  // edge of the destination rounds up. With both alignments 8, a width of 355 gives a source of
  // 352 and a destination of 360. An alignment of 0 skips the step, which would otherwise divide
  // by zero.
  if (caps.align_size_src > 0)
    src.right = src.left + src.width() / caps.align_size_src * caps.align_size_src;
  simhw::Rect dst{0, 0, std::min(width, caps.screen_width), std::min(height, caps.screen_height)};
  if (caps.align_boundary_dest > 0)
    dst.right = (dst.right + caps.align_boundary_dest - 1) / caps.align_boundary_dest *
                caps.align_boundary_dest;
  std::optional<simhw::ColorKey> key;
  if (caps.dest_color_key_overlay) {
    // The key is matched on the primary surface because a destination key is compared with the
    // screen's pixels, not the overlay's.
    int64_t v = dd_color_match(*g.primary, color_key);
    key = simhw::ColorKey{static_cast<uint32_t>(v), static_cast<uint32_t>(v)};
  }
  return g.dd->show_overlay(g.overlay, src, dst, key) == DDResult::Ok;
}

// ---- colour fills ----

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255)); }

// Writes four bytes for two neighbouring pixels: each has its own y, both share u and v. The two
// formats differ only in byte order.
void store_pair(PixelFormat f, uint8_t* at, const YuvPair& p) {
  if (f == PixelFormat::Yuy2) {
    at[0] = p.y0, at[1] = p.u, at[2] = p.y1, at[3] = p.v;
  } else {  // UYVY
    at[0] = p.u, at[1] = p.y0, at[2] = p.v, at[3] = p.y1;
  }
}

bool is_yuv(PixelFormat f) { return f == PixelFormat::Yuy2 || f == PixelFormat::Uyvy; }

// The pixels of a surface for a fill: the lock the library holds on its
// overlay, else a lock of its own (released by the caller through `own`).
uint8_t* pixels_for_fill(Surface& s, int* pitch, bool* own) {
  *own = false;
  // An overlay already locked for the processors is written through that lock; own stays false, so
  // the caller does not end it.
  if (&s == g.overlay.get() && g.locked_pixels != nullptr) {
    *pitch = g.locked_pitch;
    return g.locked_pixels;
  }
  uint8_t* p = s.lock(/*wait=*/true, pitch);
  *own = p != nullptr;
  return p;
}

// Fills rows [top, bottom) from pixel `first` with `pairs` pixel pairs each,
// all clipped to the surface. The caller holds g_mu.
void fill_rows_locked(Surface& s, int top, int bottom, int first, int pairs, const YuvPair& pair) {
  if (!is_yuv(s.format())) return;  // other formats stay as they are
  top = std::max(top, 0);
  bottom = std::min(bottom, s.height());
  // Raising first to 0 does not shorten the row, so a caller with a negative start must reduce its
  // width beforehand, as fill_rect_locked does.
  first = std::max(first, 0);
  // With a surface 352 wide and first at 350, ten pairs become one. A start beyond the right edge
  // gives zero or less and ends the fill below.
  pairs = std::min(pairs, (s.width() - first) / 2);
  if (top >= bottom || pairs <= 0) return;
  int pitch = 0;
  bool own = false;
  uint8_t* base = pixels_for_fill(s, &pitch, &own);
  if (base == nullptr) return;
  {
    simhw::PixelGuard guard(s.pixel_mutex());
    for (int row = top; row < bottom; ++row) {
      uint8_t* at = base + static_cast<size_t>(row) * pitch + static_cast<size_t>(first) * 2;
      for (int p = 0; p < pairs; ++p, at += 4) store_pair(s.format(), at, pair);
    }
  }
  if (own) s.unlock();
}

void fill_whole_locked(Surface& s, int red, int green, int blue) {
  fill_rows_locked(s, 0, s.height(), 0, s.width() / 2, rgb_to_yuv_pair(red, green, blue));
}

// height rows from y; each starts at x, or at x + 1 when x is odd, and
// covers width / 2 pixel pairs.
void fill_rect_locked(Surface& s, int x, int y, int width, int height, int red, int green,
                      int blue) {
  if (width <= 0 || height <= 0) return;
  // Computed in long long so that y + height and the shift of a negative x cannot overflow an int.
  long long left = x, w = width;
  if (left < 0) {
    w += left;
    left = 0;
  }
  // A pair shares its colour bytes, so writing must start on an even pixel. x = 5 with width 10
  // fills five pairs from pixel 6; x = -3 with width 10 leaves 7 pixels, so three pairs from pixel
  // 0.
  int first = static_cast<int>(left + (left % 2));
  long long top = std::max<long long>(y, 0);
  long long bottom = static_cast<long long>(y) + height;
  if (w <= 0 || bottom <= top) return;
  fill_rows_locked(s, static_cast<int>(top), static_cast<int>(std::min<long long>(bottom, s.height())),
                   first, static_cast<int>(std::min<long long>(w / 2, s.width())),
                   rgb_to_yuv_pair(red, green, blue));
}

// A surface pointer that a caller hands in: one of the library's own.
std::shared_ptr<Surface> known_surface_locked(const void* p) {
  // The caller's pointer is only compared, never read through, so a stale or foreign one yields
  // null. The returned shared pointer keeps the surface alive during the call.
  if (p == nullptr) return nullptr;
  if (g.overlay && p == g.overlay.get()) return g.overlay;
  if (g.primary && p == g.primary.get()) return g.primary;
  return nullptr;
}

// ---- the default device: the DirectDraw stand-in ----

bool dd_create(int width, int height, uint32_t color_key) {
  std::lock_guard lk(g_mu);
  // Initdixrect may be called again without a release, so an earlier overlay is dropped first.
  release_locked();
  const char* failure = nullptr;
  if (!init_direct_draw()) {
    failure = "InitDirectError";
  } else if (!overlays_supported()) {
    failure = "Not Supported Overlay";
  } else if (!create_overlay(width, height)) {
    failure = "CreateOverlay Faild";
  } else if (!display_overlay(width, height, color_key)) {
    failure = "DisplayOverlay Faild";
  }
  if (failure != nullptr) {
    Errmessage("%s", failure);
    release_locked();
    return false;
  }
  return true;
}

uint32_t dd_physical_address() {
  std::lock_guard lk(g_mu);
  if (!g.overlay) return 0;
  // The lock is taken once and kept until release_locked; later calls translate the same pointer
  // again.
  if (g.locked_pixels == nullptr) {
    int pitch = 0;
    uint8_t* p = g.overlay->lock(/*wait=*/true, &pitch);
    if (p == nullptr) return 0;
    g.locked_pixels = p;
    g.locked_pitch = pitch;
  }
  // The driver's translation of the locked pixels' linear address.
  return simhw::physical_address(g.locked_pixels);
}

void dd_release() {
  std::lock_guard lk(g_mu);
  release_locked();
}

void dd_fill(int red, int green, int blue) {
  std::lock_guard lk(g_mu);
  if (g.overlay) fill_whole_locked(*g.overlay, red, green, blue);
}

void dd_fill_rect(int x, int y, int width, int height, int red, int green, int blue) {
  std::lock_guard lk(g_mu);
  if (g.overlay) fill_rect_locked(*g.overlay, x, y, width, height, red, green, blue);
}

// Entries are positional and must follow the field order of OverlayDevice.
const OverlayDevice kDirectDrawDevice{dd_create, dd_physical_address, dd_release, dd_fill,
                                      dd_fill_rect};

const OverlayDevice& device() {
  const OverlayDevice* d = g_device.load(std::memory_order_acquire);
  return d != nullptr ? *d : kDirectDrawDevice;
}

void write_address_to_running_processors(uint32_t address) {
  // Slots without a running record or without a shared block are passed over; an address of 0
  // withdraws the overlay.
  for (int i = 0; i < kMaxProcessors; ++i) {
    ProcessorRecord* rec = running_record(i);
    if (rec == nullptr) continue;
    if (DspSharedBlock* b = rec->block()) word_store(b->DPhyAdr, address);
  }
}

}  // namespace

// Gives both pixels of a pair one colour, with slightly different green weights for the two y
// values. Fractions are cut off before clamping: pure green (0, 255, 0) gives y0 = 150, y1 = 145
// and u = v = 54.
YuvPair rgb_to_yuv_pair(int red, int green, int blue) {
  return YuvPair{clamp_byte(0.29 * red + 0.59 * green + 0.14 * blue),
                 clamp_byte(128 - 0.14 * red - 0.29 * green + 0.43 * blue),
                 clamp_byte(0.29 * red + 0.57 * green + 0.14 * blue),
                 clamp_byte(128 + 0.36 * red - 0.29 * green - 0.07 * blue)};
}

uint32_t GetOverlayPhysAddr() {
  if (!g_exists.load(std::memory_order_acquire)) return 0;
  return device().physical_address();
}

void release_overlay() {
  // The exchange lets one caller through when several release at once; the others return without
  // touching the device.
  if (!g_exists.exchange(false, std::memory_order_acq_rel)) return;
  device().release();
}

bool overlay_exists() { return g_exists.load(std::memory_order_acquire); }

void fill_overlay_rgb(int red, int green, int blue) {
  if (!g_exists.load(std::memory_order_acquire)) return;
  // A device may leave its fill functions null, in which case the call does nothing.
  if (auto f = device().fill) f(red, green, blue);
}

void fill_overlay_rect_rgb(int x, int y, int width, int height, int red, int green, int blue) {
  if (!g_exists.load(std::memory_order_acquire)) return;
  if (auto f = device().fill_rect) f(x, y, width, height, red, green, blue);
}

// The returned pointer shares ownership, so the surface object outlives a release that happens
// meanwhile.
std::shared_ptr<simhw::Surface> overlay_surface() {
  std::lock_guard lk(g_mu);
  return g.overlay;
}

std::shared_ptr<simhw::Surface> primary_surface() {
  std::lock_guard lk(g_mu);
  return g.primary;
}

void set_overlay_device_for_tests(const OverlayDevice* d) {
  g_device.store(d, std::memory_order_release);
}

}  // namespace encboard

using namespace encboard;

extern "C" {

uint8_t Initdixrect(int32_t width, int32_t height, uint32_t color_key) {
  if (width <= 0 || height <= 0) return 0;
  // Called without g_mu, because the default device locks it itself.
  bool ok = device().create(width, height, color_key);
  g_exists.store(ok, std::memory_order_release);
  return ok ? 1 : 0;
}

int32_t SetOverlayColorKey(uint32_t color) {
  std::lock_guard lk(g_mu);
  // The result does not depend on this call: 1 is also returned without an overlay or when showing
  // it fails.
  if (g.overlay) display_overlay(kOverlayWidth, kOverlayHeight, color);
  return 1;
}

// The four-port build gives its own body (a weak definition here).
__attribute__((weak)) void FreeOverlay(void) {
  addmessage("FreeOverlay");
  // A processor restarted meanwhile must not get the old address either.
  library().overlay_phys_addr.store(0);
  write_address_to_running_processors(0);
  // Gives processors that still hold the old address time to notice the 0 before the surface is
  // unlocked and released.
  plat::sleep_ms(40);
  release_overlay();
}

__attribute__((weak)) uint8_t RestoreOverlay(void) {
  addmessage("RestoreOverlay");
  release_overlay();
  if (!Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey)) {
    Errmessage("CreatMyOverlaysureface:faild");
    return 0;
  }
  uint32_t phys = GetOverlayPhysAddr();
  // The overlay exists at this point but is of no use to the processors without an address, so it
  // is released again.
  if (phys == 0) {
    release_overlay();
    Errmessage("GetInterFacePhysAddr:faild");
    return 0;
  }
  library().overlay_phys_addr.store(phys);
  write_address_to_running_processors(phys);
  return 1;
}

// The primary stays locked after a successful return and needs a matching EndDDPaint. g_mu is not
// held in between. The rectangle is ignored, and pitch is written only on success.
void* BeginDDPaint(const void* /*rect*/, int32_t* pitch) {
  std::lock_guard lk(g_mu);
  if (!g.primary) return nullptr;
  int p = 0;
  uint8_t* pixels = g.primary->lock(/*wait=*/true, &p);
  if (pixels != nullptr && pitch != nullptr) *pitch = p;
  return pixels;
}

int32_t EndDDPaint(void* /*pixels*/) {
  std::lock_guard lk(g_mu);
  if (!g.primary) return 0;
  g.primary->unlock();
  return 1;
}

int32_t CopyBitmapToYUVSurface(void* surface, const void* bitmap) {
  if (surface == nullptr || bitmap == nullptr) return 0;
  std::lock_guard lk(g_mu);
  std::shared_ptr<Surface> s = known_surface_locked(surface);
  if (!s) return 0;
  BitmapInfoHeader h;
  // Copied out, so the caller's bitmap need not be aligned for the header type.
  std::memcpy(&h, bitmap, sizeof h);
  const int bytes_pp = h.biBitCount / 8;
  if (h.biSize < sizeof h || h.biWidth <= 0 || h.biHeight == 0 || h.biCompression != 0 ||
      (bytes_pp != 3 && bytes_pp != 4))
    return 0;
  // From here on 1 is returned even if nothing is drawn, for a surface of another format or one
  // that cannot be locked.
  if (!is_yuv(s->format())) return 1;
  const int bw = h.biWidth, bh = h.biHeight > 0 ? h.biHeight : -h.biHeight;
  // Bitmap rows are padded to four bytes: 5 pixels of 3 bytes take 15, so the stride is 16.
  const size_t stride = (static_cast<size_t>(bw) * bytes_pp + 3) & ~size_t{3};
  const uint8_t* bits = static_cast<const uint8_t*>(bitmap) + h.biSize;
  const int rows = std::min(bh, s->height());
  // Rounded down to even because pixels are written in pairs; a width of 5 copies 4 columns.
  const int cols = std::min(bw, s->width()) & ~1;
  int pitch = 0;
  bool own = false;
  uint8_t* base = pixels_for_fill(*s, &pitch, &own);
  if (base == nullptr) return 1;
  {
    simhw::PixelGuard guard(s->pixel_mutex());
    for (int row = 0; row < rows; ++row) {
      // A positive height means the rows are stored bottom up: with 300 rows, surface row 0 comes
      // from stored row 299. A bitmap taller than the surface therefore loses its lower part.
      const int src_row = h.biHeight > 0 ? bh - 1 - row : row;
      const uint8_t* src = bits + static_cast<size_t>(src_row) * stride;
      uint8_t* dst = base + static_cast<size_t>(row) * pitch;
      for (int c = 0; c < cols; c += 2) {
        const uint8_t* p0 = src + static_cast<size_t>(c) * bytes_pp;      // blue, green, red
        const uint8_t* p1 = p0 + bytes_pp;
        YuvPair a = rgb_to_yuv_pair(p0[2], p0[1], p0[0]);
        YuvPair b = rgb_to_yuv_pair(p1[2], p1[1], p1[0]);
        // The left pixel supplies y0 and u, the right one y1 and v, so colour is sampled
        // alternately rather than averaged.
        store_pair(s->format(), dst + static_cast<size_t>(c) * 2, YuvPair{a.y0, a.u, b.y1, b.v});
      }
    }
  }
  if (own) s->unlock();
  return 1;
}

// Returns 0 only for a surface that is not one of g's own; a known surface gives 1 even when its
// format is left unfilled.
int32_t SetSurfaceColor(void* surface, int32_t red, int32_t green, int32_t blue) {
  std::lock_guard lk(g_mu);
  std::shared_ptr<Surface> s = known_surface_locked(surface);
  if (!s) return 0;
  fill_whole_locked(*s, red, green, blue);
  return 1;
}

int32_t ResetSurfaceColor(void* surface, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t red, int32_t green, int32_t blue) {
  std::lock_guard lk(g_mu);
  std::shared_ptr<Surface> s = known_surface_locked(surface);
  if (!s) return 0;
  fill_rect_locked(*s, x, y, width, height, red, green, blue);
  return 1;
}

}  // extern "C"
