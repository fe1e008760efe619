// Channel operations: open and close, preview, picture parameters, encoder
// settings, stream type, motion detection, cover mask, rotation, D1 capture,
// zoom, detect requests and two-wire transfers. They run on the caller's
// thread while the processor and the service thread use the same block.
#include "encboard/channel_ops.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/stream_recorder.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"

namespace encboard {
namespace {

// One two-wire transfer and one detect request at a time per channel: both
// use one set of block words and one answer.
std::mutex g_iic_mutex[kMaxProcessors];
std::mutex g_detect_mutex[kMaxProcessors];

struct Channel {
  ProcessorRecord* rec = nullptr;
  DspSharedBlock* b = nullptr;
  int index = 0;
  explicit operator bool() const { return rec != nullptr && b != nullptr; }
};

// The channel of a handle when its processor is running; empty otherwise.
Channel channel_of(int32_t handle) {
  Channel c;
  ProcessorRecord* r = running_record_of_handle(handle);
  if (r == nullptr) return c;
  DspSharedBlock* b = r->block();
  if (b == nullptr) return c;
  c.rec = r;
  c.b = b;
  c.index = handle - 1;
  return c;
}

// Rewrites fields of the encoder word (the processor's standard bits are
// kept whatever it writes meanwhile) and keeps the result as the record's
// copy, which a restart writes back.
void update_encoder_word(Channel& c, uint32_t clear_mask, uint32_t set_bits) {
  std::lock_guard lk(c.rec->settings_mutex);
  std::atomic_ref<uint32_t> w(c.b->RegStatu);
  uint32_t old = w.load(std::memory_order_acquire);
  uint32_t now;
  do {
    now = (old & ~clear_mask) | (set_bits & clear_mask);
  } while (!w.compare_exchange_weak(old, now, std::memory_order_acq_rel));
  c.rec->encoder_word_copy = now;
}

// Frame rate and key interval: the key interval is kept within 1..255 and the
// frame rate within its 5 bits, rather than wrapped into other values.
void write_rate_fields(Channel& c, int32_t frame_rate, int32_t key_interval) {
  using namespace reg_statu;
  const uint32_t rate = static_cast<uint32_t>(std::clamp<int32_t>(frame_rate, 0, 31));
  const uint32_t key = static_cast<uint32_t>(std::clamp<int32_t>(key_interval, 1, 255));
  update_encoder_word(c, kFrameRateMask | kKeyIntervalMask | kBit19,
                      (rate << kFrameRateShift) | (key << kKeyIntervalShift));
}

// Copies a byte area that the processor writes a word at a time.
void load_words(const uint8_t* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i < n; i += 4) {
    uint32_t v = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src + i)))
                     .load(std::memory_order_relaxed);
    std::memcpy(dst + i, &v, std::min<size_t>(4, n - i));
  }
}

// Writes a byte area that the processor may be reading, a word at a time
// (dst 4-aligned, n a multiple of 4).
void store_words(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v;
    std::memcpy(&v, src + i, 4);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(dst + i)).store(v, std::memory_order_relaxed);
  }
}

// A detect request: set the request bit, wait until the processor has taken
// it (it clears the bit after writing its answer), then read the answer.
// A processor that does not answer within the bound gets its request
// withdrawn, and the call answers 1 as for an unusable channel.
uint8_t detect(int32_t handle, uint32_t request, uint8_t* result) {
  Channel c = channel_of(handle);
  if (!c) return 1;
  std::lock_guard g(g_detect_mutex[c.index]);
  c.rec->detect_pending.store(true);
  comm_set(*c.b, request);
  bool answered = poll_until([&] { return !comm_test(*c.b, request); }, timeouts().detect_ms, 1);
  uint8_t answer = 1;
  if (answered) {
    answer = (word_load(c.b->BusyFlag) & kBusyDetectAnswer) ? 1 : 0;
    if (result != nullptr) load_words(c.b->DetectResult, result, kDetectResultSize);
  } else {
    comm_clear(*c.b, request);
  }
  c.rec->detect_pending.store(false);
  return answer;
}

// One two-wire transfer. A transfer that the processor does not finish within
// the polls, or that it reports failed, answers -1 and is logged.
int32_t iic_transfer(int32_t handle, bool read, int32_t device, int32_t reg, int32_t value,
                     int32_t* out) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  std::lock_guard g(g_iic_mutex[c.index]);
  const uint32_t dev = static_cast<uint32_t>(device) & 0xFF;
  const uint32_t sub = static_cast<uint32_t>(reg) & 0xFF;
  uint32_t word = (dev << 16) | (sub << 8);
  if (read) word |= kIicReadBit;
  else word |= static_cast<uint32_t>(value) & 0xFF;
  word_store(c.b->IICRwFlmW, word);
  word_store(c.b->Addres, dev);
  word_store(c.b->SubsAddr, sub);
  word_fetch_or(c.b->IICCommFlag, kIicPending);
  const int polls = timeouts().iic_polls;
  bool done = false;
  for (int i = 0; i < polls; ++i) {
    if (!(word_load(c.b->IICCommFlag) & kIicPending)) {
      done = true;
      break;
    }
    plat::sleep_ms(2);
  }
  if (!done) done = !(word_load(c.b->IICCommFlag) & kIicPending);
  if (!done) word_fetch_and(c.b->IICCommFlag, ~kIicPending);
  if (!done || (word_load(c.b->ErrorFlag) & kErrorIic)) {
    Errmessage("IICRWerr%d,addr(%d),subaddr(%d)", c.index, static_cast<int>(dev),
               static_cast<int>(sub));
    return kErrRefused;
  }
  if (read && out != nullptr) *out = static_cast<int32_t>(word_load(c.b->IICRwFlmW) & 0xFF);
  return 0;
}

}  // namespace
}  // namespace encboard

using namespace encboard;

extern "C" {

// ---- channel ----

int32_t ChannelOpen(int32_t index) {
  ProcessorRecord* r = running_record(index);
  if (r == nullptr) return 0;
  addmessage("ChannelOpen,ChannelNum(%d)", index);
  // The channel is started: its processor encodes from the next picture on.
  {
    std::lock_guard lk(r->settings_mutex);
    r->channel_open = true;
  }
  if (DspSharedBlock* b = r->block()) {
    // The channel is in use again: a close of its armed stream marked it
    // closed, which would keep the processor from drawing any preview.
    word_store(b->ExitDspFlag, 0);
    comm_set(*b, kEncodeBits);
  }
  r->service_suspended.store(false, std::memory_order_release);
  return index + 1;
}

int32_t ChannelClose(int32_t handle) {
  if (handle == 0) return kErrRefused;
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("ChannelClose,ChannelNum(%d)", c.index);
  bool armed;
  {
    std::lock_guard lk(c.rec->settings_mutex);
    armed = c.rec->stream_armed;
    c.rec->stream_armed = false;
    c.rec->channel_open = false;
  }
  // A closed channel's processor stops encoding, armed or not; the other
  // bits of a channel never armed stay as they are.
  comm_clear(*c.b, kEncodeBits);
  if (armed) {
    comm_clear(*c.b, StreamOn | PreviewOn);
    word_store(c.b->ExitDspFlag, -1);
    c.rec->service_suspended.store(true, std::memory_order_release);
    if (c.rec->recorder != nullptr) c.rec->recorder->forget_held_stream();
  }
  return 0;
}

int32_t ChannelReset(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  comm_set(*c.b, ResetRequest);
  return 0;
}

int32_t GetVideoSignal(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  return static_cast<int32_t>(word_load(c.b->ErrorFlag) & kErrorNoVideo);
}

void GetTimSta(int32_t handle, uint32_t* first, uint32_t* second) {
  Channel c = channel_of(handle);
  if (!c) return;
  addmessage("GetTimSta");
  if (first != nullptr) *first = word_load(c.b->ZoomCoverTime);
  if (second != nullptr) *second = word_load(c.b->CodeTime);
}

// ---- preview ----

int32_t StartVideoPreview(int32_t handle, int32_t, ChannelRect* rect, int32_t, int32_t, int32_t) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  if (rect == nullptr) return kErrRefused;
  // The preview must lie inside the overlay with its top on an odd line
  // (line 1 or below): clip to the surface, then lower an even top by one.
  int32_t left = std::max(rect->left, 0);
  int32_t top = std::max(rect->top, 1);
  int32_t right = std::min(rect->right, kOverlayWidth);
  int32_t bottom = std::min(rect->bottom, kOverlayHeight);
  if (top % 2 == 0) top -= 1;
  if (right <= left || bottom <= top) return kErrEmptyRect;
  rect->top = top;
  const int32_t width = right - left, height = bottom - top;
  {
    std::lock_guard lk(c.rec->settings_mutex);
    c.rec->clleft = left;
    c.rec->cltop = top;
    c.rec->clright = right;
    c.rec->clbottom = bottom;
    c.rec->preview_width = width;
    c.rec->preview_height = height;
    c.rec->preview_on = true;
  }
  int32_t pitch = word_load(c.b->Dstride);
  if (pitch <= 0) pitch = kOverlayWidth * 2;
  const uint32_t offset = static_cast<uint32_t>(top * pitch + left * 2);
  word_store(c.b->POffice, offset);
  word_store(c.b->PreviewWidth, width);
  word_store(c.b->PreviewHeight, height);
  word_store(c.b->SizeChgflg, 1u);
  comm_set(*c.b, PreviewOn);
  addmessage("StartVideoPreview,ChannelNum(%d),RECT(%d,%d,%d,%d,%d,%d,%d-%d)", c.index, left, top,
             right, bottom, width, height, static_cast<int>(offset),
             static_cast<int>(comm_flags(*c.b)));
  return 0;
}

int32_t StopVideoPreview(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("StopVideoPreview,ChannelNum(%d)", c.index);
  comm_clear(*c.b, PreviewOn);
  std::lock_guard lk(c.rec->settings_mutex);
  c.rec->preview_on = false;
  return 0;
}

// ---- picture ----

int32_t SetVideoPara(int32_t handle, int32_t brightness, int32_t contrast, int32_t saturation,
                     int32_t hue) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("SetVideoPara,ChannelNum(%d),Brightness(%d),Contrast(%d),Saturation(%d),Hue(%d)",
             c.index, brightness, contrast, saturation, hue);
  {
    std::lock_guard lk(c.rec->settings_mutex);
    c.rec->picture_params = {brightness, contrast, saturation, hue};
  }
  word_store(c.b->BrightnessValue, brightness);
  word_store(c.b->ContrastValue, contrast);
  word_store(c.b->HueValue, hue);
  word_store(c.b->SaturationValue, saturation);
  comm_set(*c.b, VideoParaChanged);
  return 0;
}

int32_t GetVideoPara(int32_t handle, uint32_t* standard, int32_t* brightness, int32_t* contrast,
                     int32_t* saturation, int32_t* hue) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("GetVideoPara");
  if (brightness != nullptr) *brightness = word_load(c.b->BrightnessValue);
  if (contrast != nullptr) *contrast = word_load(c.b->ContrastValue);
  if (saturation != nullptr) *saturation = word_load(c.b->SaturationValue);
  if (hue != nullptr) *hue = word_load(c.b->HueValue);
  if (standard != nullptr) {
    switch (word_load(c.b->RegStatu) & reg_statu::kStandardMask) {
      case reg_statu::kStandardPal: *standard = kStdCodePal; break;
      case reg_statu::kStandardNtsc: *standard = kStdCodeNtsc; break;
      case reg_statu::kStandardSecam: *standard = kStdCodeSecam; break;
      default: *standard = kStdCodeUnknown; break;
    }
  }
  return 0;
}

int32_t SetSubSmooth(int32_t handle, int32_t on, int32_t level) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  word_store(c.b->iLimitValu, (on & 0xFF) != 0 ? level + 1 : 0);
  return 0;
}

uint8_t SetVideoCover(int32_t handle, const uint8_t* mask) {
  Channel c = channel_of(handle);
  if (!c || mask == nullptr) return 1;
  addmessage("SetVideoCover,ChanNum(%d),%d", c.index, static_cast<int>(mask[0]));
  // The processor may still be copying the mask it was last told of.
  store_words(c.b->CoverMask, mask, kCoverMaskSize);
  word_store(c.b->MastotSet, kNewCoverMask);
  return 0;
}

int32_t SetRotateAngle(int32_t handle, int32_t angle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("SetRotateAngleDsp(%d),RotateAngleValue", c.index);
  const int32_t a = angle < 0 ? 270 : angle > 0 ? 90 : 0;
  word_store(c.b->ResiveFlag2, a);
  comm_set(*c.b, RotateRequest);
  // The recorder takes the angle from the record at its next start.
  std::lock_guard lk(c.rec->settings_mutex);
  c.rec->rotation = a;
  return 0;
}

int32_t ZoomViewPset(int32_t handle, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("ZoomViewPset");
  bool rotated;
  {
    std::lock_guard lk(c.rec->settings_mutex);
    rotated = c.rec->rotation != 0;
  }
  if (rotated) {
    std::swap(left, top);
    std::swap(right, bottom);
  }
  ChannelRect r{left, top, right, bottom};
  if (!clamp_zoom_rect(r)) return kErrEmptyRect;
  addmessage("ZoomViewPset,Dsp(%d),%d,%d,%d,%d", c.index, r.left, r.top, r.right, r.bottom);
  word_store(c.b->DLeft, r.left);
  word_store(c.b->DTop, r.top);
  word_store(c.b->DRight, r.right);
  word_store(c.b->DBottom, r.bottom);
  word_store(c.b->SizeChgflg, 1u);
  return 0;
}

// ---- encoder ----

int32_t SetIBPMode(int32_t handle, int32_t key_interval, int32_t, int32_t, int32_t frame_rate) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  write_rate_fields(c, frame_rate, key_interval);
  return 0;
}

int32_t SetFrameRateControl(int32_t handle, int32_t frame_rate, int32_t key_interval) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  write_rate_fields(c, frame_rate, key_interval);
  return 0;
}

int32_t SetDefaultQuant(int32_t handle, int32_t quantiser, int32_t, int32_t) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  using namespace reg_statu;
  update_encoder_word(c, kQuantMask, (static_cast<uint32_t>(quantiser) & 0x1F) << kQuantShift);
  return 0;
}

int32_t SetupQuanlityControl(int32_t handle, int32_t quality) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("SetupQuanlityControl");
  bool by_call;
  {
    std::lock_guard lk(c.rec->settings_mutex);
    by_call = c.rec->quality_by_call;
  }
  if (!by_call) return 0;  // the settings file fixes this processor's quality
  using namespace reg_statu;
  update_encoder_word(c, kQualityMask, (static_cast<uint32_t>(quality) & 0x7) << kQualityShift);
  return 0;
}

int32_t SetupBitrateControl(int32_t handle, int32_t bits_per_second) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("SetupBitrateControl");
  word_store(c.b->Bitrat, bits_per_second);
  std::lock_guard lk(c.rec->settings_mutex);
  c.rec->bitrate_copy = bits_per_second;
  return 0;
}

int32_t SetStreamType(int32_t handle, int32_t type) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("SetStreamType");
  std::lock_guard lk(c.rec->settings_mutex);
  c.rec->video_on = type & 1;
  c.rec->audio_on = (type >> 1) & 1;
  return 0;
}

int32_t GetStreamType(int32_t handle, uint16_t* type) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  std::lock_guard lk(c.rec->settings_mutex);
  if (type != nullptr)
    *type = static_cast<uint16_t>((c.rec->video_on ? 1 : 0) | (c.rec->audio_on ? 2 : 0));
  return 0;
}

int32_t HightdefinitionSet(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("HightdefinitionSet");
  // The recorder's file header takes the D1 size now, so that a recording
  // that is running closes with it; a later start reads the high-definition
  // flag.
  const bool ntsc =
      (word_load(c.b->RegStatu) & reg_statu::kStandardMask) == reg_statu::kStandardNtsc;
  if (auto set_d1 = recorder_hooks().set_d1_size) set_d1(c.rec->recorder, !ntsc);
  {
    std::lock_guard lk(c.rec->settings_mutex);
    c.rec->high_definition = 1;
  }
  comm_set(*c.b, D1Request);
  return 0;
}

int32_t SetRecMode(int32_t handle, int32_t on) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  std::lock_guard lk(c.rec->settings_mutex);
  if (on != 0) {
    comm_set(*c.b, RecModeOn);
    c.rec->high_definition = 1;
  } else {
    comm_clear(*c.b, RecModeOn);
  }
  c.rec->record_mode = (on & 0xFF) != 0;
  return 0;
}

int32_t whhh(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  comm_set(*c.b, kEncodeBits);
  return 0;
}

// ---- motion ----

int32_t StartMotionDetection(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("StartMotionDetection");
  std::lock_guard lk(c.rec->settings_mutex);
  comm_set(*c.b, MotionDetectOn);
  c.rec->motion_message = library().notify_message.load();
  c.rec->motion_on = true;
  return 0;
}

int32_t StopMotionDetection(int32_t handle) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("StopMotionDetection");
  std::lock_guard lk(c.rec->settings_mutex);
  comm_clear(*c.b, MotionDetectOn);
  c.rec->motion_message = 0;
  c.rec->motion_on = false;
  return 0;
}

int32_t AdjustMotionDetectPrecision(int32_t handle, int32_t precision, int32_t, int32_t) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  addmessage("AdjustMotionDetectPrecision");
  word_store(c.b->MotionValu, precision);
  comm_set(*c.b, PrecisionChanged);
  return 0;
}

int32_t SetupMotionDetection(int32_t, const void*, int32_t) { return 0; }

int32_t MotionAnalyzer(int32_t handle, uint8_t* buffer, int32_t, int32_t) {
  Channel c = channel_of(handle);
  if (!c) return kErrChannelNotOpen;
  if (buffer != nullptr) load_words(c.b->MotionGrid, buffer, kMotionGridBytes);
  return 0;
}

// ---- detection and two-wire bus ----

uint8_t FrDetect(int32_t handle) { return detect(handle, FrDetectRequest, nullptr); }

uint8_t BeDetect(int32_t handle, uint8_t* result) {
  return detect(handle, BeDetectRequest, result);
}

int32_t iicRead(int32_t handle, int32_t device, int32_t reg, int32_t* value) {
  return iic_transfer(handle, true, device, reg, 0, value);
}

int32_t iicWrite(int32_t handle, int32_t device, int32_t reg, int32_t value) {
  return iic_transfer(handle, false, device, reg, value, nullptr);
}

}  // extern "C"
