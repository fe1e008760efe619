// The display overlay that the processors write their live pictures into:
// 1024x768 at 2 bytes per pixel, pitch 2048, shown with a colour key. Bring-up
// creates it, hands its physical address to every processor, fills it blue
// and releases it at the end.
#pragma once
#include <cstdint>

namespace encboard {

inline constexpr int kOverlayWidth = 1024;
inline constexpr int kOverlayHeight = 768;
inline constexpr uint32_t kOverlayColorKey = 0xFF00FF;

// Creates and shows the overlay; true on success.
bool Initdixrect(int width, int height, uint32_t color_key);
// The overlay's physical address, 0 on failure.
uint32_t GetOverlayPhysAddr();
// Hides and releases the overlay and the display objects.
void release_overlay();
bool overlay_exists();
// Fills the whole overlay with one colour (converted to YUV).
void fill_overlay_rgb(int red, int green, int blue);
// Fills height rows of width pixels from (x, y) with one colour; an odd x
// starts at the next pixel pair.
void fill_overlay_rect_rgb(int x, int y, int width, int height, int red, int green, int blue);

// The display device behind the overlay. The default keeps the surface in
// host memory and reports a fixed physical address; tests replace it to make
// creation or the address fail.
struct OverlayDevice {
  bool (*create)(int width, int height, uint32_t color_key) = nullptr;
  uint32_t (*physical_address)() = nullptr;
  void (*release)() = nullptr;
  void (*fill)(int red, int green, int blue) = nullptr;
  void (*fill_rect)(int x, int y, int width, int height, int red, int green, int blue) = nullptr;
};
void set_overlay_device_for_tests(const OverlayDevice* device);  // nullptr: the default

}  // namespace encboard
