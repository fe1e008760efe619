// Streams of the four-port build: the notify window and the stream
// callback, network delivery per port, motion grids and raw pictures per
// port, snapshots, and the recording of a port into its file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "encboard/channel_ops.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"
#include "encboard/quad/quad_host.h"
#include "encboard/snapshot.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/files.h"

using namespace encboard;
using namespace encboard::quad;

namespace {

constexpr int32_t kClosed = kErrChannelNotOpen;
constexpr uint32_t kDefaultReadLength = 131072;
constexpr uint32_t kGridHeadBytes = 16;
constexpr int64_t kHighDefinitionHoldSeconds = 50;

std::atomic<StreamReadCallback> g_callback{nullptr};
std::mutex g_snapshot_mutex[kMaxProcessors * kPortsPerProcessor];

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(plat::clock().wall().time_since_epoch()).count();
}

}  // namespace

namespace encboard::quad {
StreamReadCallback quad_stream_callback() { return g_callback.load(); }
}  // namespace encboard::quad

extern "C" {

int32_t RegisterMessageNotifyHandle(uint32_t window, uint32_t message) {
  library().notify_window.store(window);
  library().notify_message.store(message);
  return 0;
}

int32_t RegStreamReadCallback(StreamReadCallback callback) {
  g_callback.store(callback);
  for (int i = 0; i < kMaxProcessors; ++i) {
    QuadHost* h = quad_host(i);
    if (h->up.load() && h->recorder) h->recorder->set_callback(callback);
  }
  return 0;
}

int32_t StartNetVideoCapture(int32_t handle) {
  addmessage("StartNetVideoCapture");
  PortAccess a(handle);
  if (!a) return kClosed;
  QuadHost& h = a.host();
  if (h.recorder) h.recorder->set_delivery(a.port(), true);
  {
    std::lock_guard lk(h.proc.mutex);
    a.record().net_capture = true;
  }
  store_word(a.port_block().picture_flag, 0);
  set_bits(a.port_block().command, PortRawPicturesWanted | PortCaptureOn);
  h.stream_message.store(library().notify_message.load());
  return 0;
}

int32_t StopNetVideoCapture(int32_t handle) {
  addmessage("StopVideoCapture");
  PortAccess a(handle);
  if (!a) return kClosed;
  QuadHost& h = a.host();
  // Only this port leaves the network: the other ports' viewers go on.
  if (h.recorder) h.recorder->set_delivery(a.port(), false);
  {
    std::lock_guard lk(h.proc.mutex);
    a.record().net_capture = false;
  }
  clear_bits(a.port_block().command, PortRawPicturesWanted);
  return 0;
}

int32_t ReadStreamData(int32_t handle, void* buffer, uint32_t* length, uint32_t* type) {
  PortAccess a(handle);
  if (!a) return kClosed;
  QuadHost& h = a.host();
  uint32_t room = length != nullptr ? *length : 0;
  if (room == 0) {
    room = kDefaultReadLength;
    if (length != nullptr) *length = room;
  }
  uint32_t motion_message;
  {
    std::lock_guard lk(h.proc.mutex);
    motion_message = a.record().motion_message;
  }
  const bool has_message = h.stream_message.load() != 0 || motion_message != 0;
  // A motion notice of this port that was not read yet is reported now:
  // the service thread sets the stream type back at the same wake.
  std::atomic<int>& pending = h.motion_pending[size_t(a.port())];
  int left = pending.load();
  bool motion = false;
  while (has_message && left > 0 && !(motion = pending.compare_exchange_weak(left, left - 1))) {
  }
  const uint32_t t = motion ? 16u : h.stream_type.load();
  if (has_message && (t == 8 || t == 16)) {
    const bool ntsc = port_is_ntsc(a.port_block());
    const uint32_t grid = ntsc ? 330 : kQuadGridBytes;
    if (buffer == nullptr || room < kGridHeadBytes + grid) {
      if (motion) pending.fetch_add(1);  // the notice waits for a read that can take it
      if (type != nullptr) *type = t;
      return kErrRefused;
    }
    int32_t head[4] = {h.grid_head[0], h.grid_head[1], ntsc ? 15 : 18, int32_t(grid)};
    std::memcpy(buffer, head, kGridHeadBytes);
    // Word by word: the processor rewrites the grid while the host reads it.
    uint8_t* out = static_cast<uint8_t*>(buffer) + kGridHeadBytes;
    // (The NTSC grid's 330 bytes end inside the last word the port holds.)
    for (uint32_t i = 0; i < grid; i += 4) {
      const uint32_t w = load_word(*reinterpret_cast<const uint32_t*>(a.port_block().motion_grid + i));
      std::memcpy(out + i, &w, std::min<uint32_t>(4, grid - i));
    }
    if (length != nullptr) *length = kGridHeadBytes + grid;
  }
  if (type != nullptr) *type = t;
  return 0;
}

int32_t ReadBitStreamData(int32_t handle, void* buffer, uint32_t* length) {
  PortAccess a(handle);
  if (!a) return 0;
  PortBlock& b = a.port_block();
  const uint32_t room = length != nullptr ? *length : 0;
  if (load_word(b.picture_flag) != 1) {
    if (length != nullptr) *length = 0;
    return 1;
  }
  if (buffer == nullptr || length == nullptr || (room != 0 && room < kQuadRawFrameSize)) {
    // Refused: the picture stays for a read that can take it.
    if (length != nullptr) *length = 0;
    return 0;
  }
  std::memcpy(buffer, a.block().raw_frames[a.port()], kQuadRawFrameSize);
  *length = kQuadRawFrameSize;
  store_word(b.picture_flag, 0);
  return 1;
}

// The port's current picture as a 16-bit BMP file: 0 done; -19 the channel
// is not usable; -1 the snapshot could not be made. The file is written
// whole under a temporary name and then takes the asked name, so that a
// snapshot that fails (no picture came, a full drive, a missing folder)
// leaves whatever held the name before as it was, and never a cut picture;
// a write that fails is said in the error log.
int32_t SnapBitMap(int32_t handle, const char* file_name) {
  const PortAddress address = decode_handle(handle);
  if (address.closed() || running_host(address.processor) == nullptr) return kClosed;
  if (file_name == nullptr) return kErrRefused;
  std::lock_guard serial(g_snapshot_mutex[size_t(handle - 1) % std::size(g_snapshot_mutex)]);
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[kSnapshotImageBytesPal]);
  if (!pixels) {
    show_box("Error:Not Enough Memory", "Err");
    return kErrRefused;
  }
  uint32_t before = 0;
  bool ntsc = false;
  {
    PortAccess a(handle);
    if (!a) return kErrRefused;
    before = load_word(a.port_block().command);
    ntsc = port_is_ntsc(a.port_block());
    store_word(a.port_block().picture_flag, 0);
    set_bits(a.port_block().command, PortRawPicturesWanted);
  }
  // Poll every 10 ms for the fresh picture, within the snapshot's bound.
  auto& clk = plat::clock();
  const auto end = clk.monotonic() + std::chrono::milliseconds(timeouts().snapshot_ms);
  std::vector<uint8_t> yuv;
  for (;;) {
    {
      PortAccess a(handle);
      if (!a) return kErrRefused;
      if (load_word(a.port_block().picture_flag) == 1) {
        yuv.assign(a.block().raw_frames[a.port()], a.block().raw_frames[a.port()] + kQuadRawFrameSize);
        break;
      }
    }
    if (clk.monotonic() >= end) break;
    plat::sleep_ms(10);
  }
  {
    // The command word as it was, without the raw-picture request.
    PortAccess a(handle);
    if (a) {
      clear_bits(a.port_block().command, PortRawPicturesWanted);
      set_bits(a.port_block().command, before & ~uint32_t(PortRawPicturesWanted));
    }
  }
  if (yuv.empty()) return kErrRefused;
  const int h = ntsc ? 240 : 288;
  convert_picture_to_bmp_rows(yuv.data(), 352, h, pixels.get());
  const uint32_t image = 352u * uint32_t(h) * 2u;
  std::string bmp(kBmpHeaderSize + image, '\0');
  make_bmp_header(352, h, reinterpret_cast<uint8_t*>(bmp.data()));
  std::memcpy(bmp.data() + kBmpHeaderSize, pixels.get(), image);
  errno = 0;
  if (!plat::replace_file_atomic(file_name, bmp)) {
    // (A name the platform refuses sets no error of its own.)
    const int error = errno != 0 ? errno : EINVAL;
    Errfailure("SnapBitMap(%d): %s not written, %s", handle, file_name, std::strerror(error));
    return kErrRefused;
  }
  return 0;
}

int32_t SetPrepRecodeTime(int32_t handle, int32_t seconds) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("Dsp(%d):SetPrepRecodeTime(value%d)\r\n", a.processor(), seconds);
  a.host().prerecord_seconds.store(seconds);
  a.host().prerecord_on.store(seconds > 0);
  a.host().stream_message.store(library().notify_message.load());
  return 0;
}

// Starts the port's recording into file_name: 0 started; -19 the channel is
// not usable; -1 the file could not be made (the writer has told why), and
// the port does not record.
int32_t AviStreamCaptureStart(int32_t handle, const char* file_name) {
  PortAccess a(handle);
  if (!a || file_name == nullptr) return kClosed;
  QuadHost& h = a.host();
  if (!h.recorder) return kClosed;
  addmessage("AviStreamCaptureStart:ChannelNum(%d),PortNum(%d),Handle(%d),FileName(%s)", a.processor(), a.port(),
             handle, file_name != nullptr ? file_name : "");
  h.stream_message.store(library().notify_message.load());
  PortRecordingSetup setup;
  bool high_definition;
  {
    std::lock_guard lk(h.proc.mutex);
    PortRecord& r = a.record();
    r.high_definition = r.rec_mode != 0 || now_seconds() - h.last_hd_cut.load() < kHighDefinitionHoldSeconds;
    high_definition = r.high_definition;
    setup.video = r.video;
    setup.audio = r.audio;
  }
  setup.pal = !port_is_ntsc(a.port_block());
  setup.width = high_definition ? 704 : 352;
  setup.height = high_definition ? (setup.pal ? 576 : 480) : (setup.pal ? 288 : 240);
  set_bits(a.port_block().command, PortFileBoundary);
  const bool started = h.recorder->start(a.port(), file_name, setup);
  {
    std::lock_guard lk(h.proc.mutex);
    a.record().high_definition = a.record().rec_mode != 0;
    if (started) {
      h.proc.capture = true;
      h.proc.capture2 = true;
    }
  }
  if (!started) return kErrRefused;
  set_bits(a.port_block().command, PortCaptureOn);
  return 0;
}

int32_t AviStreamCaptureCut(int32_t handle) {
  addmessage("AviStreamCaptureCut");
  // A processor that is being restarted has no block, but its recorder still
  // holds the port's open file: the cut closes it with the pictures it
  // holds, so that the caller names it by its true count and the restarted
  // processor's pictures do not run on into a file that was already named.
  const PortAddress address = decode_handle(handle);
  QuadHost* h = address.closed() ? nullptr : quad_host(address.processor);
  if (h == nullptr || !h->up.load(std::memory_order_acquire) || !h->recorder) return 0;
  bool high_definition;
  {
    std::lock_guard lk(h->proc.mutex);
    high_definition = h->proc.ports[size_t(address.port)].high_definition;
  }
  if (high_definition) h->last_hd_cut.store(now_seconds());
  const uint32_t pictures = h->recorder->cut(address.port);
  if (PortAccess a(handle); a) set_bits(a.port_block().command, PortFileBoundary);
  return int32_t(pictures);
}

}  // extern "C"
