// Channel operations of the four-port build. Each decodes its handle into a
// processor and a port (handle 0 is a closed channel) and acts on that
// port's block and record, and on the words the four ports share.
#include <algorithm>
#include <cstring>

#include "encboard/channel_ops.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"
#include "encboard/osd.h"
#include "encboard/overlay.h"
#include "encboard/quad/quad_host.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/messages.h"

using namespace encboard;
using namespace encboard::quad;

namespace {

// The answer of calls on a handle whose port cannot be reached. The uint8_t calls and ChannelOpen
// have answers of their own instead.
constexpr int32_t kClosed = kErrChannelNotOpen;

// Lets the signed words of the block go through store_word, which the callers here give unsigned
// words. Viewing an int32_t as its unsigned counterpart is allowed by the aliasing rules and keeps
// the bits as they are.
uint32_t& word(int32_t& w) { return reinterpret_cast<uint32_t&>(w); }

// Encoder word fields.
constexpr uint32_t kQualityMask = 0x7u << 3;
// The fields lie side by side: quality in bits 3 to 5, rate in 6 to 10, key interval in 11 to 18,
// bit 19, then the quantiser in 20 to 24. A value wider than its field would spill into the next
// one.
constexpr uint32_t kRateMask = 0x1Fu << 6;
constexpr uint32_t kKeyMask = 0xFFu << 11;
constexpr uint32_t kBit19 = 1u << 19;
constexpr uint32_t kQuantMask = 0x1Fu << 20;

// Frame rate and key interval: the key interval is kept within 1..255 and
// the frame rate within its 5 bits rather than wrapped into other fields.
void write_rate_fields(PortAccess& a, int32_t frame_rate, int32_t key_interval) {
  // A frame rate of 40 becomes 31 and a negative one 0.
  const uint32_t rate = uint32_t(std::clamp<int32_t>(frame_rate, 0, 31));
  const uint32_t key = uint32_t(std::clamp<int32_t>(key_interval, 1, 255));
  // Bit 19 is in the mask but not in the value, so each rate write leaves it at 0. For 25 frames
  // and a key interval of 50 the value is 1600 + 102400 = 0x19640.
  update_encoder_word(a.host().proc, a.port(), kRateMask | kKeyMask | kBit19, (rate << 6) | (key << 11));
}

// One detect request of a processor at a time: the answer is one per
// processor.
std::mutex g_detect_mutex[kMaxProcessors];
// Kept apart from the detect lock, so a detect that is waiting for its answer does not hold up a
// bus transfer on the same processor.
std::mutex g_iic_mutex[kMaxProcessors];

// A detect request: the request bit, then the service thread's answer at
// its next wake. A processor that does not answer within the bound gets its
// request withdrawn and the call answers 1.
uint8_t detect(int32_t handle, uint32_t request, uint8_t* result) {
  const PortAddress address = decode_handle(handle);
  QuadHost* h = running_host(address.processor);
  // Must come before the lock: the processor number indexes the mutex array, and a closed handle
  // has no valid one.
  if (address.closed() || h == nullptr) return 1;
  std::lock_guard g(g_detect_mutex[address.processor]);
  {
    // The access lives only in this inner block, so it is not held during the wait below, which
    // can last the whole timeout.
    PortAccess a(handle);
    if (!a) return 1;
    set_bits(a.port_block().command, request);
    // Raised after the request bit, so whoever sees the flag finds the request already in the
    // command word.
    h->detect_wait.store(true);
  }
  const bool answered = poll_until([&] { return !h->detect_wait.load(); }, timeouts().detect_ms, 1);
  // Access was given up during the wait, so the port may have closed meanwhile and has to be
  // checked again.
  PortAccess a(handle);
  if (!a) return 1;
  // The request bit is taken back whether or not an answer came.
  clear_bits(a.port_block().command, request);
  if (!answered) {
    // Without this the flag would stay raised after the call has given up.
    h->detect_wait.store(false);
    return 1;
  }
  // The whole of detect_data is copied, so the caller's buffer must be at least that large. It is
  // filled on any answer, even when the call then returns 1.
  if (result != nullptr) std::memcpy(result, a.block().detect_data, sizeof a.block().detect_data);
  return h->detect_result.load() ? 1 : 0;
}

// One two-wire transfer through the processor-wide words. A transfer that
// the processor does not finish within the polls is withdrawn; one it
// reports failed (the port's status bit 2) answers -1 with its log line.
int32_t iic_transfer(int32_t handle, bool read, int32_t device, int32_t reg, int32_t value, int32_t* out) {
  const PortAddress address = decode_handle(handle);
  if (address.closed() || running_host(address.processor) == nullptr) return kClosed;
  // Held over the whole transfer, because the request and data words are one set per processor and
  // a second port would overwrite them.
  std::lock_guard g(g_iic_mutex[address.processor]);
  PortAccess a(handle);
  if (!a) return kClosed;
  QuadSharedBlock& b = a.block();
  const uint32_t dev = uint32_t(device) & 0xFF, sub = uint32_t(reg) & 0xFF;
  // Device in bits 16 to 23, register in 8 to 15, data in 0 to 7, with bit 24 marking a read.
  // Writing 0x55 to register 0x0A of device 0x40 gives 0x400A55; reading that register gives
  // 0x1400A00.
  uint32_t w = (dev << 16) | (sub << 8) | (read ? 0x1000000u : (uint32_t(value) & 0xFF));
  store_word(b.i2c_word, w);
  // The transfer word must be complete before the request is raised, since the request tells the
  // processor to act on it.
  store_word(b.i2c_request, kQuadI2cRequest);
  bool done = false;
  // The request bit falling back to 0 is the sign of completion. The first look comes without a
  // sleep; after that there is at least about a millisecond between looks, so a dead bus holds the
  // caller for a second or more.
  for (int i = 0; i < 1000 && !done; ++i) {
    done = (load_word(b.i2c_request) & kQuadI2cRequest) == 0;
    if (!done) plat::sleep_ms(1);
  }
  if (!done) clear_bits(b.i2c_request, kQuadI2cRequest);
  if (!done || (load_word(a.port_block().status) & kPortI2cError)) {
    Errmessage("IICRWerr%d,addr(%d),subaddr(%d)", a.processor(), int(dev), int(sub));
    return kErrRefused;
  }
  // The answer comes back in the low byte of the word that carried the request. On failure the
  // caller's value is left untouched.
  if (read && out != nullptr) *out = int32_t(load_word(b.i2c_word) & 0xFF);
  return 0;
}

// The overlay's address for every running processor.
void write_overlay_address(uint32_t address) {
  for (int i = 0; i < kMaxProcessors; ++i) {
    QuadHost* h = quad_host(i);
    // The lock spans both the test and the store, so the block tested is the one written.
    std::shared_lock lk(h->block_mutex);
    if (h->running.load() && h->proc.block != nullptr) store_word(h->proc.block->overlay_address, address);
  }
}

}  // namespace

extern "C" {

// ---- channel ----

int32_t ChannelOpen(int32_t index) {
  addmessage("ChannelOpen,ChannelNum(%d)", index);
  // Channels count through the ports of one processor before the next: index 5 is port 1 of
  // processor 1. Negative indexes are split off first, because integer division rounds toward zero
  // and would turn -1 into processor 0.
  const int processor = index < 0 ? -1 : index / kPortsPerProcessor;
  const int port = index < 0 ? 0 : index % kPortsPerProcessor;
  QuadHost* h = running_host(processor);
  if (const plat::Hwnd w = library().notify_window.load(); w != 0) {
    plat::set_window_title(w, format("channel(%d)-%d_%d(stat%d)", index, port, processor,
                                     h != nullptr ? 1 : 0));
  }
  // The window title has been updated by now, even for a negative index.
  if (index < 0) return 0;
  // Handles are the index plus one, which keeps 0 free to mean closed.
  PortAccess a(index + 1);
  if (!a) {
    // A restart keeps the processor running: while it holds the block, the
    // port opens all the same (its calls answer "closed" until the block is
    // back). Only a processor that never came up, or was closed, opens none.
    QuadHost* brought_up = quad_host(processor);
    return brought_up != nullptr && brought_up->up.load(std::memory_order_acquire) ? index + 1 : 0;
  }
  open_port(a.host().proc, a.port());
  return index + 1;
}

int32_t ChannelClose(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Used only in the log line; close_port does the closing.
  const uint32_t bit = 1u << a.port();
  addmessage("ChannelClose,ChannelNum(%d),PortNum(%d),hChannelHandle(%d),%x", a.processor(), a.port(), handle,
             ~bit);
  close_port(a.host().proc, a.port());
  return 0;
}

int32_t GetVideoSignal(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // The status bit is returned in its own place, not reduced to 1, so callers should test for
  // nonzero. Zero means a signal is present.
  return int32_t(load_word(a.port_block().status) & kPortNoSignal);
}

// Both words belong to the processor, so its four ports read the same pair. With a closed handle
// the outputs keep their old values.
void GetTimSta(int32_t handle, uint32_t* first, uint32_t* second) {
  PortAccess a(handle);
  if (!a) return;
  if (first != nullptr) *first = load_word(a.block().tim_first);
  if (second != nullptr) *second = load_word(a.block().tim_second);
}

// ---- preview ----

int32_t StartVideoPreview(int32_t handle, int32_t, ChannelRect* rect, int32_t, int32_t, int32_t) {
  PortAccess a(handle);
  if (!a) return kClosed;
  if (rect == nullptr) return kErrRefused;
  addmessage("StartVideoPreview,ChannelNum(%d),RECT(%d,%d,%d,%d)", a.processor(), rect->left, rect->top, rect->right,
             rect->bottom);
  // The rectangle is kept as given, clipped to the overlay so that the
  // processor never writes outside it.
  const int32_t left = std::clamp(rect->left, 0, kOverlayWidth), top = std::clamp(rect->top, 0, kOverlayHeight);
  const int32_t right = std::clamp(rect->right, 0, kOverlayWidth);
  const int32_t bottom = std::clamp(rect->bottom, 0, kOverlayHeight);
  // Checked after clipping, so it catches reversed rectangles and also ones wholly outside the
  // overlay, whose opposite edges are clipped to the same border.
  if (right <= left || bottom <= top) return kErrEmptyRect;
  QuadProcessor& p = a.host().proc;
  PortBlock& b = a.port_block();
  {
    // Keeps the record and the block's geometry in step for others that take the processor's
    // mutex.
    std::lock_guard lk(p.mutex);
    PortRecord& r = a.record();
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    r.width = right - left;
    r.height = bottom - top;
    p.preview = true;
    store_word(word(b.preview_height), uint32_t(r.height));
    store_word(word(b.preview_width), uint32_t(r.width));
    // The offset counts 2048 for each row and 2 for each column: top 10 and left 16 give 20480 +
    // 32 = 20512.
    store_word(b.preview_offset, uint32_t(top) * 2048u + uint32_t(left) * 2u);
  }
  // Raised once size and offset are stored, and before the preview bit, so that the preview does
  // not start on old geometry.
  store_word(b.apply, 1);
  set_bits(b.command, PortPreviewOn);
  addmessage("StartVideoPreview-Channel,ChannelNum(%d),PortNum(%d),hChannelHandle(%d),%x", a.processor(), a.port(),
             handle, load_word(b.command));
  return 0;
}

int32_t StopVideoPreview(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("StopVideoPreview,ChannelNum(%d)", a.processor());
  clear_bits(a.port_block().command, PortPreviewOn);
  std::lock_guard lk(a.host().proc.mutex);
  a.host().proc.preview = false;
  return 0;
}

// ---- picture ----

int32_t SetVideoPara(int32_t handle, int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // The list runs brightness, contrast, hue, saturation, unlike the parameters, where saturation
  // comes before hue. GetVideoPara unpacks in the same order.
  set_picture_params(a.host().proc, a.port(), {brightness, contrast, hue, saturation});
  return 0;
}

int32_t GetVideoPara(int32_t handle, uint32_t* standard, int32_t* brightness, int32_t* contrast,
                     int32_t* saturation, int32_t* hue) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Read for the processor as a whole, not for this port.
  const auto v = picture_params(a.host().proc);
  if (brightness != nullptr) *brightness = v[0];
  if (contrast != nullptr) *contrast = v[1];
  if (hue != nullptr) *hue = v[2];
  if (saturation != nullptr) *saturation = v[3];
  if (standard != nullptr) {
    // The lowest three bits of the encoder word, below the quality field, hold the video standard.
    // Unlike the picture values it is read from this port's own block.
    switch (load_word(a.port_block().encoder_word) & 7u) {
      case 1: *standard = kStdCodePal; break;
      case 2: *standard = kStdCodeNtsc; break;
      case 3: *standard = kStdCodeSecam; break;
      default: *standard = kStdCodeUnknown; break;
    }
  }
  return 0;
}

int32_t SetSubSmooth(int32_t handle, int32_t on, int32_t level) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Only the low byte of on is tested, so 256 counts as zero, and then nothing is written. The
  // level is stored one higher: level 2 is written as 3.
  if ((on & 0xFF) != 0) store_word(a.port_block().smoothing, uint32_t(level + 1));
  return 0;
}

uint8_t SetVideoCover(int32_t handle, const uint8_t* mask) {
  PortAccess a(handle);
  if (!a || mask == nullptr) return 1;
  addmessage("SetVideoCover,ChanNum(%d),%d", a.processor(), int(mask[0]));
  // The mask goes in before the flag that announces it. The caller must supply kQuadCoverMaskSize
  // bytes.
  std::memcpy(a.port_block().cover_mask, mask, kQuadCoverMaskSize);
  store_word(a.port_block().cover_flag, kQuadCoverWritten);
  return 0;
}

int32_t ZoomViewPset(int32_t handle, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("ZoomViewPset");
  ChannelRect r{left, top, right, bottom};
  // Adjusts r in place, so the values stored below are the clamped ones. A refusal leaves the
  // current zoom unchanged.
  if (!clamp_zoom_rect(r)) return kErrEmptyRect;
  PortBlock& b = a.port_block();
  const int32_t z[4] = {r.left, r.top, r.right, r.bottom};
  for (int i = 0; i < 4; ++i) store_word(word(b.zoom[i]), uint32_t(z[i]));
  // Raised after all four edges are stored, so they are taken over together.
  store_word(b.apply, 1);
  return 0;
}

// No rotation in this build: the handle is checked, nothing else.
int32_t SetRotateAngle(int32_t handle, int32_t) { return PortAccess(handle) ? 0 : kClosed; }

// ---- encoder ----

int32_t SetIBPMode(int32_t handle, int32_t key_interval, int32_t, int32_t, int32_t frame_rate) {
  PortAccess a(handle);
  if (!a) return kClosed;
  write_rate_fields(a, frame_rate, key_interval);
  return 0;
}

int32_t SetFrameRateControl(int32_t handle, int32_t frame_rate, int32_t key_interval) {
  PortAccess a(handle);
  if (!a) return kClosed;
  write_rate_fields(a, frame_rate, key_interval);
  return 0;
}

int32_t SetDefaultQuant(int32_t handle, int32_t quantiser, int32_t, int32_t) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Cut to its low five bits rather than clamped: 33 is written as 1.
  update_encoder_word(a.host().proc, a.port(), kQuantMask, (uint32_t(quantiser) & 0x1F) << 20);
  return 0;
}

int32_t SetupQuanlityControl(int32_t handle, int32_t quality) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("SetupQuanlityControl");
  if (!a.host().quality_control) return 0;  // the settings file fixes this processor's quality
  // Only the low three bits of quality count, so 9 is written as 1.
  update_encoder_word(a.host().proc, a.port(), kQualityMask, (uint32_t(quality) & 7u) << 3);
  return 0;
}

int32_t SetupBitrateControl(int32_t handle, int32_t bits_per_second) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("SetupBitrateControl");
  set_bit_rate(a.host().proc, a.port(), bits_per_second);
  return 0;
}

int32_t SetStreamType(int32_t handle, int32_t type) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("SetStreamType");
  set_stream_type(a.host().proc, a.port(), type);
  return 0;
}

int32_t GetStreamType(int32_t handle, uint16_t* type) {
  PortAccess a(handle);
  if (!a) return kClosed;
  if (type != nullptr) *type = uint16_t(stream_type(a.host().proc, a.port()));
  return 0;
}

int32_t HightdefinitionSet(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("HightdefinitionSet");
  {
    std::lock_guard lk(a.host().proc.mutex);
    a.record().high_definition = true;
  }
  set_bits(a.port_block().command, PortHighDefinition);
  return 0;
}

int32_t SetRecMode(int32_t handle, int32_t on) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Covers the command bit and the record together, so the two agree for other holders of the
  // mutex.
  std::lock_guard lk(a.host().proc.mutex);
  if (on != 0) {
    set_bits(a.port_block().command, PortRecMode);
    // Switching record mode on also marks the record as high definition; switching it off leaves
    // that mark as it is.
    a.record().high_definition = true;
  } else {
    clear_bits(a.port_block().command, PortRecMode);
  }
  a.record().rec_mode = uint8_t(on);
  return 0;
}

// Sets the port's capture bit. StartVideoCapture does not touch it.
int32_t whhh(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  set_bits(a.port_block().command, PortCaptureOn);
  return 0;
}

int32_t StartVideoCapture(int32_t handle) {
  addmessage("StartVideoCapture");
  // Only reports whether the port can be reached; no state changes.
  return PortAccess(handle) ? 0 : kClosed;
}

int32_t StopVideoCapture(int32_t handle) {
  addmessage("StopVideoCapture");
  return PortAccess(handle) ? 0 : kClosed;
}

int32_t ReadAviStreamIndex(int32_t handle, int32_t, int32_t, int32_t) { return PortAccess(handle) ? 0 : kClosed; }

int32_t ReadAviStreamHead(int32_t handle, int32_t, int32_t) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Written to the host, so it applies to the processor and not to this port alone.
  a.host().stream_type.store(128);
  return 0;
}

// ---- motion ----

int32_t StartMotionDetection(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("StartMotionDetection");
  std::lock_guard lk(a.host().proc.mutex);
  set_bits(a.port_block().command, PortMotionOn);
  // The message number is copied at this moment; a later change of the library's number does not
  // alter this copy.
  a.record().motion_message = library().notify_message.load();
  a.record().motion_on = true;
  return 0;
}

int32_t StopMotionDetection(int32_t handle) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("StopMotionDetection");
  std::lock_guard lk(a.host().proc.mutex);
  clear_bits(a.port_block().command, PortMotionOn);
  a.record().motion_message = 0;
  a.record().motion_on = false;
  return 0;
}

int32_t AdjustMotionDetectPrecision(int32_t handle, int32_t precision, int32_t, int32_t) {
  PortAccess a(handle);
  if (!a) return kClosed;
  addmessage("AdjustMotionDetectPrecision");
  set_motion_precision(a.host().proc, a.port(), precision);
  return 0;
}

// Accepts its arguments unread and answers 0 even for a closed handle.
int32_t SetupMotionDetection(int32_t, const void*, int32_t) { return 0; }

int32_t MotionAnalyzer(int32_t handle, uint8_t* buffer, int32_t, int32_t) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // Copies kQuadGridBytes whatever size the caller passes, since the length arguments are ignored;
  // the buffer must hold that much.
  if (buffer != nullptr) std::memcpy(buffer, a.port_block().motion_grid, kQuadGridBytes);
  return 0;
}

// ---- detection and two-wire bus ----

uint8_t FrDetect(int32_t handle) { return detect(handle, PortFrDetectRequest, nullptr); }

uint8_t BeDetect(int32_t handle, uint8_t* result) { return detect(handle, PortBeDetectRequest, result); }

int32_t iicRead(int32_t handle, int32_t device, int32_t reg, int32_t* value) {
  return iic_transfer(handle, true, device, reg, 0, value);
}

int32_t iicWrite(int32_t handle, int32_t device, int32_t reg, int32_t value) {
  return iic_transfer(handle, false, device, reg, value, nullptr);
}

// ---- on-screen text ----

int32_t SetOsdDisplayMode(int32_t handle, int32_t, int32_t, int32_t, const OsdLineRecord* line2,
                          const OsdLineRecord* line1) {
  PortAccess a(handle);
  if (!a) return kClosed;
  if (line2 == nullptr || line1 == nullptr) return kErrRefused;
  addmessage("SetOsdDisplayMode");
  // The positions are adjusted on the port's copies; the caller's records
  // stay as given.
  OsdLineRecord l2 = *line2, l1 = *line1;
  // Read once, so both lines are placed by the same standard.
  const bool ntsc = port_is_ntsc(a.port_block());
  for (OsdLineRecord* r : {&l2, &l1}) {
    const int y = osd_line_y(*r);
    // For NTSC the position is scaled from 288 to 240 lines before the cap: 144 becomes 120. PAL
    // positions are only capped.
    set_osd_line_y(*r, uint16_t(ntsc ? std::min(y * 240 / 288, kOsdMaxYNtsc) : std::min(y, kOsdMaxYPal)));
  }
  // Both lines are replaced under one lock, so a reader holding it does not get one new line and
  // one old.
  std::lock_guard lk(a.host().proc.mutex);
  a.record().line2 = l2;
  a.record().line1 = l1;
  return 0;
}

int32_t SetOsd(int32_t handle, int32_t enable) {
  PortAccess a(handle);
  if (!a) return kClosed;
  // The command bit means off, so enabling the text clears it.
  if (enable != 0) clear_bits(a.port_block().command, PortOsdOff);
  else set_bits(a.port_block().command, PortOsdOff);
  return 0;
}

// ---- overlay ----

void FreeOverlay(void) {
  addmessage("FreeOverlay");
  // The order matters here: the address is withdrawn from the library and the running processors
  // first, the pause gives them time to stop using it, and only then is the surface released.
  library().overlay_phys_addr.store(0);
  write_overlay_address(0);
  plat::sleep_ms(40);
  release_overlay();
}

uint8_t RestoreOverlay(void) {
  addmessage("RestoreOverlay");
  // Any earlier surface goes first, so at most one is held.
  release_overlay();
  if (!Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey)) {
    Errmessage("CreatMyOverlaysureface:faild");
    return 0;
  }
  const uint32_t phys = GetOverlayPhysAddr();
  if (phys == 0) {
    // A surface without a physical address is of no use to the processors, so it is given back and
    // no new address is published.
    release_overlay();
    Errmessage("GetInterFacePhysAddr:faild");
    return 0;
  }
  library().overlay_phys_addr.store(phys);
  // Sent out only once the surface exists and its address is known to be nonzero.
  write_overlay_address(phys);
  return 1;
}

}  // extern "C"
