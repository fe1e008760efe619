// Snapshots of a channel and the picture exports that go with them.
#include "encboard/snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "encboard/channel_ops.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"
#include "encboard/processor_record.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace encboard {
namespace {

// One snapshot at a time per channel: they share the picture-taken bit.
std::mutex g_snapshot_mutex[kMaxProcessors];

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A quotient by 8,192 truncated toward 0, limited to 0..255, as 5 bits.
uint16_t field5(int numerator) { return static_cast<uint16_t>(std::clamp(numerator / 8192, 0, 255) >> 3); }

}  // namespace

uint16_t yuv_to_rgb555(int y, int u, int v) {
  const int l = 9576 * (y - 16);
  const int cu = u - 128, cv = v - 128;
  const uint16_t r = field5(l + 13123 * cv);
  const uint16_t g = field5(l - 3218 * cu - 6686 * cv);
  const uint16_t b = field5(l + 16591 * cu);
  return static_cast<uint16_t>((r << 10) | (g << 5) | b);
}

void convert_picture_to_bmp_rows(const uint8_t* yuv, int w, int h, uint8_t* out) {
  const uint8_t* Y = yuv;
  const uint8_t* U = Y + static_cast<size_t>(w) * h;
  const uint8_t* V = U + static_cast<size_t>(w / 2) * (h / 2);
  for (int row = 0; row < h; ++row) {
    uint8_t* dst = out + static_cast<size_t>(h - 1 - row) * w * 2;
    const uint8_t* yr = Y + static_cast<size_t>(row) * w;
    const uint8_t* ur = U + static_cast<size_t>(row / 2) * (w / 2);
    const uint8_t* vr = V + static_cast<size_t>(row / 2) * (w / 2);
    for (int x = 0; x < w; ++x) put16(dst + 2 * x, yuv_to_rgb555(yr[x], ur[x / 2], vr[x / 2]));
  }
}

void make_bmp_header(int w, int h, uint8_t out[kBmpHeaderSize]) {
  std::memset(out, 0, kBmpHeaderSize);
  const uint32_t image = static_cast<uint32_t>(w) * h * 2;
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, image + kBmpHeaderSize);
  put32(out + 10, kBmpHeaderSize);
  put32(out + 14, 40);
  put32(out + 18, static_cast<uint32_t>(w));
  put32(out + 22, static_cast<uint32_t>(h));
  put16(out + 26, 1);
  put16(out + 28, 16);
  put32(out + 30, 0);
  put32(out + 34, image);
}

}  // namespace encboard

using namespace encboard;

extern "C" {

// Saves the channel's current picture. 0 done; -19 the channel is not usable;
// -1 the snapshot could not be made (no memory, the file cannot be created or
// written, or no fresh picture came within the wait), and then no file is
// left behind.
// The four-port build gives its own body (a weak definition here).
__attribute__((weak)) int32_t SnapBitMap(int32_t handle, const char* file_name) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  DspSharedBlock* b = rec != nullptr ? rec->block() : nullptr;
  if (b == nullptr) return kErrChannelNotOpen;
  if (file_name == nullptr) return kErrRefused;
  const int index = handle - 1;
  std::lock_guard serial(g_snapshot_mutex[index]);

  // 1. Size from the standard and the rotation.
  const bool ntsc =
      (word_load(b->RegStatu) & reg_statu::kStandardMask) == reg_statu::kStandardNtsc;
  bool rotated, net_capture;
  {
    std::lock_guard lk(rec->settings_mutex);
    rotated = rec->rotation != 0;
    net_capture = rec->net_capture;
  }
  const int lines = ntsc ? 240 : 288;
  const int w = rotated ? lines : 352;
  const int h = rotated ? 352 : lines;
  const uint32_t image = static_cast<uint32_t>(w) * h * 2;

  // 2. The pixel buffer.
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[kSnapshotImageBytesPal]);
  if (!pixels) {
    show_box("Error:Not Enough Memory", "Err");
    return kErrRefused;
  }

  // 3. The file.
  std::optional<plat::File> file = plat::File::open(file_name, plat::File::Mode::CreateLog);
  if (!file || !file->is_open()) return kErrRefused;
  auto fail = [&] {
    file->close();
    plat::delete_file(file_name);
    return kErrRefused;
  };
  const bool raw_was_on = comm_test(*b, RawFrameOn);

  // 4. Ask for a fresh picture and wait for it.
  word_fetch_or(b->BmpFulFl, kBmpCifTaken);
  comm_set(*b, RawFrameOn);
  auto& clk = plat::clock();
  const auto end = clk.monotonic() + std::chrono::milliseconds(timeouts().snapshot_ms);
  bool fresh = false;
  // A restart replaces the block: its picture will not come.
  auto same_block = [&] { return rec->is_running() && rec->block() == b; };
  for (;;) {
    if (!same_block()) return fail();
    if (!(word_load(b->BmpFulFl) & kBmpCifTaken)) {
      fresh = true;
      break;
    }
    if (clk.monotonic() >= end) break;
    plat::sleep_ms(10);
  }
  // 7 (also after a failure). Raw pictures stay on while the network stream
  // needs them.
  auto restore = [&] {
    if (!raw_was_on && !net_capture) comm_clear(*b, RawFrameOn);
  };
  if (!fresh) {
    restore();
    return fail();
  }

  // 5. Convert, bottom row first.
  convert_picture_to_bmp_rows(b->RawCifFrame, w, h, pixels.get());
  restore();

  // 6. Header and pixels.
  uint8_t header[kBmpHeaderSize];
  make_bmp_header(w, h, header);
  if (file->write(header, kBmpHeaderSize) != kBmpHeaderSize) return fail();
  if (file->write(pixels.get(), image) != static_cast<int64_t>(image)) return fail();
  file->close();
  return 0;
}

int32_t SnapHightdefinitionBitMap(int32_t, const char*) { return 0; }

// No bitmap resources come with this build: nothing can be loaded.
int32_t LoadYUVFromBmpFile(const char*, int32_t, int32_t, int32_t, int32_t) { return -1; }

int32_t SaveYUVToBmpFile(int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t GetOriginalImage(int32_t, int32_t, int32_t) {
  addmessage("GetOriginalImage");
  return 0;
}

}  // extern "C"
