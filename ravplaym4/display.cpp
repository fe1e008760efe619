// Snapshots as BMP files, the display device list and the redraw of the
// last picture.
#include "ravplaym4/display.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "ravplaym4/outputs.h"
#include "ravplaym4/playback.h"

namespace ravplay {

namespace {

// The bytes go out in the host's order, which matches the little-endian fields of a BMP on a
// little-endian host. memcpy is used because offsets such as head + 2 are not aligned for a direct
// store.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct DeviceEntry {
  std::string description;
  std::string name;
  void* monitor = nullptr;
};
// Guards g_devices; each function below that reads or changes the list holds it for its whole run.
std::mutex g_devices_mu;
std::vector<DeviceEntry> g_devices;

}  // namespace

bool convert_to_bmp(const char* picture, int32_t size, int32_t width, int32_t height, int32_t kind,
                    const char* file_name) {
  if (!picture || !file_name) {
    set_error(kNoPortSlot, PLAYM4_PARA_OVER);
    return false;
  }
  // Sizes are worked in 64 bits; a picture the header cannot describe is
  // refused before the file is made.
  const int64_t w = width, h = height;
  // Four bytes a pixel: 352 x 288 gives 405504 bytes, and a file of 405558 with the header.
  const int64_t pixels_bytes = w * 4 * h;
  if (w <= 0 || h <= 0 || pixels_bytes + 54 > int64_t(UINT32_MAX) || size < 0) {
    set_error(kNoPortSlot, PLAYM4_PARA_OVER);
    return false;
  }
  auto f = plat::File::open(file_name, plat::File::Mode::CreateAlways);
  if (!f) {
    set_error(kNoPortSlot, PLAYM4_OPEN_FILE_ERROR);
    return false;
  }
  uint8_t head[54] = {};
  head[0] = 'B';
  head[1] = 'M';
  // The header is 14 bytes of file header and 40 of info header. Offset 2 holds the whole file's
  // size, offset 10 the start of the pixels and offset 14 the info header's own size.
  put32(head + 2, static_cast<uint32_t>(pixels_bytes + 54));
  put32(head + 10, 54);
  put32(head + 14, 40);
  put32(head + 18, static_cast<uint32_t>(width));
  // A positive height means bottom-up rows in a BMP, so the first row written is shown lowest.
  put32(head + 22, static_cast<uint32_t>(height));
  put16(head + 26, 1);
  // At 32 bits a pixel each row is already a multiple of four bytes, so no row padding is needed.
  // The fields left zero include the compression field, where zero means plain RGB.
  put16(head + 28, 32);
  if (f->write(head, sizeof head) != int64_t(sizeof head)) {
    set_error(kNoPortSlot, PLAYM4_OPEN_FILE_ERROR);
    return false;
  }
  const auto* src = reinterpret_cast<const uint8_t*>(picture);
  std::vector<uint8_t> out;
  switch (kind) {
    case 7:
      if (int64_t(size) != pixels_bytes) break;
      return f->write(src, size_t(pixels_bytes)) == pixels_bytes;
    case 3:
      // A 352 x 288 picture takes 152064 bytes here. Both sides must be even because one chroma
      // sample covers two by two pixels.
      if (int64_t(size) != w * h * 3 / 2 || (w & 1) || (h & 1)) break;
      out.resize(size_t(pixels_bytes));
      yv12_to_rgb32(src, width, height, out.data());
      return f->write(out.data(), out.size()) == int64_t(out.size());
    case 1: {
      if (int64_t(size) != w * h * 2 || (w & 1) || (h & 1)) break;
      // Unpack U Y V Y into planes: every row's luma, the even rows' chroma.
      std::vector<uint8_t> planar(size_t(w * h * 3 / 2));
      uint8_t* y = planar.data();
      uint8_t* v = y + w * h;
      // The planes follow each other as Y, V, U. For 352 x 288, V starts at 101376 and U a quarter
      // of the luma size later, at 126720.
      uint8_t* u = y + w * h * 5 / 4;
      for (int64_t r = 0; r < h; ++r) {
        const uint8_t* row = src + r * w * 2;
        for (int64_t c = 0; c < w; c += 2) {
          y[r * w + c] = row[c * 2 + 1];
          y[r * w + c + 1] = row[c * 2 + 3];
          if ((r & 1) == 0) {
            u[(r / 2) * (w / 2) + c / 2] = row[c * 2];
            v[(r / 2) * (w / 2) + c / 2] = row[c * 2 + 2];
          }
        }
      }
      out.resize(size_t(pixels_bytes));
      yv12_to_rgb32(planar.data(), width, height, out.data());
      return f->write(out.data(), out.size()) == int64_t(out.size());
    }
    default:
      break;
  }
  set_error(kNoPortSlot, PLAYM4_PARA_OVER);
  return false;
}

// Our display has one device, the default one: the offscreen surfaces and
// the program's windows.
bool init_display_devices() {
  std::lock_guard lk(g_devices_mu);
  // Clearing first keeps a repeated call from listing the device twice.
  g_devices.clear();
  g_devices.push_back({"Primary display", "display", nullptr});
  return true;
}

void release_display_devices() {
  std::lock_guard lk(g_devices_mu);
  g_devices.clear();
}

int32_t display_device_count() {
  std::lock_guard lk(g_devices_mu);
  // The default device is not counted: one entry gives 0, and so does an empty list.
  return g_devices.size() > 1 ? static_cast<int32_t>(g_devices.size() - 1) : 0;
}

bool display_device_info(uint32_t index, char* description, int32_t description_size, char* name,
                         int32_t name_size, void** monitor) {
  std::lock_guard lk(g_devices_mu);
  if (index >= g_devices.size()) {
    set_error(kNoPortSlot, PLAYM4_PARA_OVER);
    return false;
  }
  const DeviceEntry& e = g_devices[index];
  if (description && description_size >= 0 && size_t(description_size) >= e.description.size()) {
    std::memcpy(description, e.description.data(), e.description.size());
  }
  if (name && name_size >= 0 && size_t(name_size) >= e.name.size()) {
    std::memcpy(name, e.name.data(), e.name.size());
  }
  if (monitor) *monitor = e.monitor;
  return true;
}

bool refresh_play(PlayerPort& p) {
  if (!p.playing || !p.picture_shown) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  // Only a standing picture is drawn again; otherwise the call succeeds without touching the
  // display.
  const bool still = p.one_shot || p.paused || !p.not_at_end;
  if (!still) return true;
  // Held over both the null check and the redraw, so the display cannot go away between them for
  // code that takes the same lock.
  std::lock_guard lk(p.display_lock);
  if (!p.display) return true;
  const int r = p.display->redraw();
  if (r == 0) return true;
  if (p.overlay_in_use) {
    fail(p, PLAYM4_UPDATE_ERROR);
    return false;
  }
  if (r == 2) fail(p, PLAYM4_BLT_ERROR);
  return false;
}

}  // namespace ravplay
