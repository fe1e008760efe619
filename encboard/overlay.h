// The display overlay that the processors write their live pictures into:
// one 1024x768 overlay surface at 2 bytes per pixel (pitch 2048) shown over
// the whole screen with a destination colour key, over the display surfaces
// of simhw (the DirectDraw stand-in). Bring-up creates it, hands its physical
// address to every processor, fills it blue and releases it at the end;
// FreeOverlay and RestoreOverlay release and re-create it around display-mode
// changes; a few exports draw into surfaces.
//
// Threads: creation, release and fills are serialised by one mutex of the
// library; pixels of the overlay are written only while its pixel mutex is
// held (the processors' preview writes hold it too).
#pragma once
#include <cstdint>
#include <memory>

namespace simhw {
class Surface;
}

namespace encboard {

inline constexpr int kOverlayWidth = 1024;
inline constexpr int kOverlayHeight = 768;
inline constexpr uint32_t kOverlayColorKey = 0xFF00FF;

// The overlay's physical address (locks the overlay, which then stays
// locked while it lives); 0 on failure.
uint32_t GetOverlayPhysAddr();
// Hides and releases the overlay and the display objects.
void release_overlay();
bool overlay_exists();
// Fills the whole overlay with one colour (converted to YUV); nothing when
// there is no overlay.
void fill_overlay_rgb(int red, int green, int blue);
// Fills height rows of width pixels from (x, y) with one colour; an odd x
// starts at the next pixel pair; clipped to the overlay.
void fill_overlay_rect_rgb(int x, int y, int width, int height, int red, int green, int blue);

// The library's surfaces while they exist (tests, the demo).
std::shared_ptr<simhw::Surface> overlay_surface();
std::shared_ptr<simhw::Surface> primary_surface();

// One pixel pair of a colour in the library's conversion: Y0, U, Y1, V, each
// truncated toward 0 and kept within 0..255.
struct YuvPair {
  uint8_t y0, u, y1, v;
};
YuvPair rgb_to_yuv_pair(int red, int green, int blue);

// A bitmap as CopyBitmapToYUVSurface takes it: a device-independent bitmap in
// memory, the 40-byte header followed by the pixels (24 or 32 bits per pixel,
// rows padded to 4 bytes, bottom row first when the height is positive).
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// The display device behind the overlay. The default is the DirectDraw
// stand-in; tests replace it to make creation or the address fail.
struct OverlayDevice {
  bool (*create)(int width, int height, uint32_t color_key) = nullptr;
  uint32_t (*physical_address)() = nullptr;
  void (*release)() = nullptr;
  void (*fill)(int red, int green, int blue) = nullptr;
  void (*fill_rect)(int x, int y, int width, int height, int red, int green, int blue) = nullptr;
};
void set_overlay_device_for_tests(const OverlayDevice* device);  // nullptr: the default

}  // namespace encboard

extern "C" {
// Creates DirectDraw and the primary surface, checks overlay support, creates
// the overlay (formats tried in the library's order) and shows it with the
// colour key: 1, or 0 with the step's log line.
uint8_t Initdixrect(int32_t width, int32_t height, uint32_t color_key);
// Shows the overlay again with the colour as key: 1.
int32_t SetOverlayColorKey(uint32_t color);
// Gives every running processor the address 0, waits 40 ms and releases the
// overlay and DirectDraw.
void FreeOverlay(void);
// Creates the overlay again and gives every running processor its new
// address: 1, or 0.
uint8_t RestoreOverlay(void);
// Locks the primary surface: its pixels and pitch, or null.
void* BeginDDPaint(const void* rect, int32_t* pitch);
// Unlocks the primary surface: 1, 0 when there is none.
int32_t EndDDPaint(void* pixels);
// Converts a bitmap into a YUV surface: 1, 0 when an argument is missing.
int32_t CopyBitmapToYUVSurface(void* surface, const void* bitmap);
// Fills a whole YUV surface with a colour: 1, 0 for no surface.
int32_t SetSurfaceColor(void* surface, int32_t red, int32_t green, int32_t blue);
// Fills a rectangle of a YUV surface: 1, 0 for no surface.
int32_t ResetSurfaceColor(void* surface, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t red, int32_t green, int32_t blue);
}
