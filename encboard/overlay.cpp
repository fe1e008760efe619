#include "encboard/overlay.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace encboard {
namespace {

// The default device: a YUY2 surface in host memory. Its physical address is
// a fixed bus address in the region the simulated cards treat as display
// memory.
constexpr uint32_t kDefaultPhysicalAddress = 0xE0000000u;

std::mutex g_mutex;
std::vector<uint8_t> g_surface;  // 1024 x 768 x 2 while it exists
std::atomic<const OverlayDevice*> g_device{nullptr};

bool default_create(int width, int height, uint32_t) {
  std::lock_guard lk(g_mutex);
  g_surface.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 2, 0);
  return true;
}

uint32_t default_physical_address() {
  std::lock_guard lk(g_mutex);
  return g_surface.empty() ? 0 : kDefaultPhysicalAddress;
}

void default_release() {
  std::lock_guard lk(g_mutex);
  std::vector<uint8_t>().swap(g_surface);
}

// One YUY2 pixel pair (Y0 U Y1 V) of a colour, with the library's
// conversion truncated toward 0.
std::array<uint8_t, 4> yuy2_pair(int red, int green, int blue) {
  int y0 = static_cast<int>(0.29 * red + 0.59 * green + 0.14 * blue);
  int u = static_cast<int>(128 - 0.14 * red - 0.29 * green + 0.43 * blue);
  int y1 = static_cast<int>(0.29 * red + 0.57 * green + 0.14 * blue);
  int v = static_cast<int>(128 + 0.36 * red - 0.29 * green - 0.07 * blue);
  return {static_cast<uint8_t>(y0), static_cast<uint8_t>(u), static_cast<uint8_t>(y1),
          static_cast<uint8_t>(v)};
}

void default_fill(int red, int green, int blue) {
  auto pair = yuy2_pair(red, green, blue);
  std::lock_guard lk(g_mutex);
  for (size_t i = 0; i + 3 < g_surface.size(); i += 4) std::memcpy(&g_surface[i], pair.data(), 4);
}

void default_fill_rect(int x, int y, int width, int height, int red, int green, int blue) {
  if (x < 0 || y < 0 || width <= 0 || height <= 0) return;
  auto pair = yuy2_pair(red, green, blue);
  std::lock_guard lk(g_mutex);
  for (int row = y; row < y + height; ++row) {
    size_t start = static_cast<size_t>(row) * kOverlayWidth * 2 + static_cast<size_t>(x) * 2 +
                   static_cast<size_t>(x % 2) * 2;
    for (int p = 0; p < width / 2; ++p) {
      size_t at = start + static_cast<size_t>(p) * 4;
      if (at + 4 > g_surface.size()) return;  // never past the surface
      std::memcpy(&g_surface[at], pair.data(), 4);
    }
  }
}

const OverlayDevice kDefaultDevice{default_create, default_physical_address, default_release,
                                   default_fill, default_fill_rect};

std::atomic<bool> g_exists{false};

const OverlayDevice& device() {
  const OverlayDevice* d = g_device.load(std::memory_order_acquire);
  return d != nullptr ? *d : kDefaultDevice;
}

}  // namespace

bool Initdixrect(int width, int height, uint32_t color_key) {
  bool ok = device().create(width, height, color_key);
  g_exists.store(ok, std::memory_order_release);
  return ok;
}

uint32_t GetOverlayPhysAddr() {
  if (!g_exists.load(std::memory_order_acquire)) return 0;
  return device().physical_address();
}

void release_overlay() {
  if (!g_exists.exchange(false, std::memory_order_acq_rel)) return;
  device().release();
}

bool overlay_exists() { return g_exists.load(std::memory_order_acquire); }

void fill_overlay_rgb(int red, int green, int blue) {
  if (!g_exists.load(std::memory_order_acquire)) return;
  device().fill(red, green, blue);
}

void fill_overlay_rect_rgb(int x, int y, int width, int height, int red, int green, int blue) {
  if (!g_exists.load(std::memory_order_acquire)) return;
  if (auto f = device().fill_rect) f(x, y, width, height, red, green, blue);
}

void set_overlay_device_for_tests(const OverlayDevice* d) {
  g_device.store(d, std::memory_order_release);
}

}  // namespace encboard
