// An in-process recording stand-in for the encoder-board library, the video
// server and the physical-memory library, for the table tests of the
// operations. Each call is logged as "Name(arg,...)" with every argument that
// matters; the board side keeps per-handle picture values, stream type and
// signal as a board would, and the data of the last preview frame, text
// lines and cover mask.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardlink/library.h"
#include "platform/testing/temp_root.h"

namespace cardfake {

// A handle seen for the first time gets these defaults through the map's operator[], so an
// untouched board reads as PAL with 0, 64, 64, 0.
struct Picture {
  uint32_t standard = 0;  // 0 PAL, 1 NTSC
  int32_t brightness = 0, contrast = 64, saturation = 64, hue = 0;
};

// The fields below the log are either answers a test sets beforehand (signal,
// capture_start_result, cut_result) or copies of what the library passed in, kept for checking
// afterwards.
struct State {
  std::mutex mu;
  std::vector<std::string> calls;
  int processors = 4;
  std::map<int32_t, Picture> picture;  // by handle
  std::map<int32_t, uint16_t> stream_type;
  int32_t signal = 0;
  int32_t capture_start_result = 0;
  bool capture_start_throws = false;
  int32_t cut_result = 250;
  std::array<int32_t, 4> preview_frame{};
  cardlink::OsdLineSlot line1{}, line2{};
  std::array<uint8_t, cardlink::kMaskBytes> cover{};
  std::array<int32_t, 4> detection_rect{};
  std::string capture_file;
  // What the caller's variable held on entry to iicRead, saved before the answer overwrites it.
  int32_t iic_value_seen = 0;
};

// One instance serves the whole program and outlives each test, so whatever CardTest::open() does
// not reset, such as preview_frame or capture_file, carries over from the test before.
inline State& st() {
  static State s;
  return s;
}

// Every argument is cast to long long, so only numbers can be logged: 0x40 appears as 64, and
// strings or structures must be kept in State instead.
template <class... A>
inline void log(const char* name, A... args) {
  std::string s = name;
  s += '(';
  bool first = true;
  ((s += (first ? "" : ","), s += std::to_string(static_cast<long long>(args)), first = false), ...);
  s += ')';
  std::lock_guard lk(st().mu);
  st().calls.push_back(s);
}

namespace board {
inline int32_t InitDSPs() { log("InitDSPs"); return st().processors; }
inline int32_t DeInitDSPs() { log("DeInitDSPs"); return 0; }
// Takes a zero-based index and gives a handle one higher, keeping 0 free to mean no processor.
// With two processors, index 1 gives handle 2 and index 2 gives 0.
inline int32_t ChannelOpen(int32_t i) {
  log("ChannelOpen", i);
  return i >= 0 && i < st().processors ? i + 1 : 0;
}
inline int32_t ChannelClose(int32_t h) { log("ChannelClose", h); return 0; }
inline int32_t StartVideoPreview(int32_t h, int32_t a, void* rect, int32_t b, int32_t c, int32_t d) {
  // The rectangle is read as four 32-bit edges: left, top, right, bottom. Position 10,20 with size
  // 100x80 therefore arrives as 10,20,110,100. A null rectangle leaves the previous frame in
  // place, and that one is logged.
  if (rect != nullptr) std::memcpy(st().preview_frame.data(), rect, 16);
  const auto& f = st().preview_frame;
  log("StartVideoPreview", h, a, f[0], f[1], f[2], f[3], b, c, d);
  return 0;
}
inline int32_t StopVideoPreview(int32_t h) { log("StopVideoPreview", h); return 0; }
inline int32_t SetVideoPara(int32_t h, int32_t b, int32_t c, int32_t s, int32_t u) {
  log("SetVideoPara", h, b, c, s, u);
  // The standard is left alone, so a value set by a test survives changes to the picture.
  Picture& p = st().picture[h];
  p.brightness = b;
  p.contrast = c;
  p.saturation = s;
  p.hue = u;
  return 0;
}
inline int32_t GetVideoPara(int32_t h, uint32_t* standard, int32_t* b, int32_t* c, int32_t* s,
                            int32_t* u) {
  log("GetVideoPara", h);
  const Picture p = st().picture[h];
  *standard = p.standard;
  *b = p.brightness;
  *c = p.contrast;
  *s = p.saturation;
  *u = p.hue;
  return 0;
}
inline int32_t GetVideoSignal(int32_t h) {
  log("GetVideoSignal", h);
  // One signal value answers for all processors; a handle outside 1..processors gets -19.
  return h >= 1 && h <= st().processors ? st().signal : -19;
}
inline int32_t SetStreamType(int32_t h, int32_t t) {
  log("SetStreamType", h, t);
  st().stream_type[h] = static_cast<uint16_t>(t);
  return 0;
}
inline int32_t GetStreamType(int32_t h, uint16_t* t) {
  log("GetStreamType", h);
  // The type reads as 3 until SetStreamType has stored one for this handle.
  auto it = st().stream_type.find(h);
  *t = it == st().stream_type.end() ? 3 : it->second;
  return 0;
}
inline int32_t StartMotionDetection(int32_t h) { log("StartMotionDetection", h); return 0; }
inline int32_t StopMotionDetection(int32_t h) { log("StopMotionDetection", h); return 0; }
inline int32_t SetAudioPreview(int32_t h, int32_t on) { log("SetAudioPreview", h, on); return 0; }
inline int32_t RegStreamReadCallback(cardlink::StreamReadCallback) { log("RegStreamReadCallback"); return 0; }
inline int32_t HightdefinitionSet(int32_t h) { log("HightdefinitionSet", h); return 0; }
inline int32_t SetRecMode(int32_t h, int32_t on) { log("SetRecMode", h, on); return 0; }
inline int32_t AviStreamCaptureStart(int32_t h, const char* name) {
  log("AviStreamCaptureStart", h);
  // The name is kept and the call logged before a throw or an error result, so a test can check
  // both even when the start fails.
  st().capture_file = name != nullptr ? name : "(null)";
  if (st().capture_start_throws) throw std::runtime_error("board raised");
  return st().capture_start_result;
}
inline int32_t AviStreamCaptureCut(int32_t h) { log("AviStreamCaptureCut", h); return st().cut_result; }
inline int32_t SetPrepRecodeTime(int32_t h, int32_t s) { log("SetPrepRecodeTime", h, s); return 0; }
inline int32_t SetSubSmooth(int32_t h, int32_t a, int32_t b) { log("SetSubSmooth", h, a, b); return 0; }
// Succeeds with a length of zero, whereas ReadStreamData fails and leaves its outputs untouched.
inline int32_t ReadBitStreamData(int32_t h, void*, uint32_t* n) { log("ReadBitStreamData", h); *n = 0; return 0; }
inline int32_t ReadStreamData(int32_t h, void*, uint32_t*, uint32_t*) { log("ReadStreamData", h); return -1; }
inline int32_t RegisterMessageNotifyHandle(uint32_t w, uint32_t m) { log("RegisterMessageNotifyHandle", w, m); return 0; }
inline int32_t StartNetVideoCapture(int32_t h) { log("StartNetVideoCapture", h); return 0; }
inline int32_t StopNetVideoCapture(int32_t h) { log("StopNetVideoCapture", h); return 0; }
inline int32_t SetIBPMode(int32_t h, int32_t a, int32_t b, int32_t c, int32_t d) { log("SetIBPMode", h, a, b, c, d); return 0; }
inline int32_t SetDefaultQuant(int32_t h, int32_t a, int32_t b, int32_t c) { log("SetDefaultQuant", h, a, b, c); return 0; }
inline int32_t SetOsd(int32_t h, int32_t on) { log("SetOsd", h, on); return 0; }
inline int32_t SetupMotionDetection(int32_t h, const void* rect, int32_t n) {
  // The rectangle goes to detection_rect only; the log line shows just the handle and n.
  if (rect != nullptr) std::memcpy(st().detection_rect.data(), rect, 16);
  log("SetupMotionDetection", h, n);
  return 0;
}
inline int32_t AdjustMotionDetectPrecision(int32_t h, int32_t a, int32_t b, int32_t c) {
  log("AdjustMotionDetectPrecision", h, a, b, c);
  return 0;
}
inline int32_t SetupBitrateControl(int32_t h, int32_t b) { log("SetupBitrateControl", h, b); return 0; }
inline int32_t SetupQuanlityControl(int32_t h, int32_t q) { log("SetupQuanlityControl", h, q); return 0; }
inline int32_t SetOverlayColorKey(uint32_t c) { log("SetOverlayColorKey", c); return 1; }
inline int32_t SetOsdDisplayMode(int32_t h, int32_t v, int32_t a, int32_t b, const void* l1, const void* l2) {
  // Both lines are copied before logging because the log takes its positions from the copies.
  // Neither pointer may be null.
  std::memcpy(&st().line1, l1, sizeof(cardlink::OsdLineSlot));
  std::memcpy(&st().line2, l2, sizeof(cardlink::OsdLineSlot));
  log("SetOsdDisplayMode", h, v, a, b, st().line1.x, st().line1.y, st().line2.x, st().line2.y);
  return 0;
}
inline int32_t ZoomViewPset(int32_t h, int32_t a, int32_t b, int32_t c, int32_t d) { log("ZoomViewPset", h, a, b, c, d); return 0; }
inline void FreeOverlay() { log("FreeOverlay"); }
inline uint8_t RestoreOverlay() { log("RestoreOverlay"); return 1; }
// Only 90 succeeds, which lets a test see whether the board's result is passed on.
inline int32_t SetRotateAngle(int32_t h, int32_t a) { log("SetRotateAngle", h, a); return a == 90 ? 0 : -1; }
// Fails every time, so a caller that returns 0 has demonstrably ignored the result.
inline int32_t SnapBitMap(int32_t h, const char*) { log("SnapBitMap", h); return -1; }
inline uint8_t SetVideoCover(int32_t h, const uint8_t* m) {
  std::memcpy(st().cover.data(), m, cardlink::kMaskBytes);
  log("SetVideoCover", h);
  return 0;
}
inline int32_t iicRead(int32_t h, int32_t d, int32_t r, int32_t* v) {
  // Must come before the write to *v below, or the caller's original value would be lost.
  st().iic_value_seen = *v;
  log("iicRead", h, d, r);
  *v = 0x5A;
  return 0;
}
inline int32_t iicWrite(int32_t h, int32_t d, int32_t r, int32_t v) { log("iicWrite", h, d, r, v); return -1; }
}  // namespace board

namespace server {
inline int Create_Video_Servoice(const VideoOptionRecord*) { log("Create_Video_Servoice"); return 0; }
inline int Close_Video_Servoice() { log("Close_Video_Servoice"); return 0; }
// This and the next four functions log nothing, so calls to them never disturb an exact comparison
// of the call log.
inline int Set_Msg_Hanel(plat::Hwnd) { return 0; }
inline void Set_NetServer_Option(int, int, int, const char*) {}
inline int Set_Video_Option(int, VideoOptionRecord) { return 0; }
inline void Fill_Compress_Data(int, int, int, const uint8_t*, int, int) {}
inline void Fill_Bit_Data(int, int, int, const uint8_t*, int, int) {}
inline void Stop_Listen() { log("Stop_Listen"); }
inline int32_t InitializeWinIo(void) { return 1; }
inline void* MapPhysToLin(uint32_t, uint32_t, uint32_t*) { return nullptr; }
}  // namespace server

inline cardlink::Imports imports() {
  cardlink::Imports i;
// The import list expands to one assignment per name, so each listed name needs a function of that
// name in board, with a matching signature, or the build fails.
#define CARDFAKE_ENC(name, type) i.enc.name = &board::name;
  CARDLINK_ENCBOARD_IMPORTS(CARDFAKE_ENC)
#undef CARDFAKE_ENC
#define CARDFAKE_SRV(name, type) i.vid.name = &server::name;
  CARDLINK_VIDHOST_IMPORTS(CARDFAKE_SRV)
#undef CARDFAKE_SRV
  i.kz.InitializeWinIo = &server::InitializeWinIo;
  i.kz.MapPhysToLin = &server::MapPhysToLin;
  return i;
}

// A fresh library over the stand-in with one card of four processors, InitMem
// run, the given channels of card 1 opened, and the call log cleared.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { open({1}); }
  void TearDown() override {
    cardlink::UnInitMem();
    cardlink::stop_polling();
  }
  // The state is reset before InitMem, so the processor count is in place when the library starts.
  // A test may call this again after SetUp for other channels or fewer processors.
  void open(std::initializer_list<uint16_t> channels, int processors = 4) {
    {
      std::lock_guard lk(st().mu);
      State& s = st();
      s.calls.clear();
      s.processors = processors;
      s.picture.clear();
      s.stream_type.clear();
      s.signal = 0;
      s.capture_start_result = 0;
      s.capture_start_throws = false;
      s.cut_result = 250;
    }
    cardlink::install_imports_for_tests(imports());
    ASSERT_EQ(cardlink::InitMem(), cardlink::kInitMemStarted);
    for (uint16_t ch : channels) ASSERT_EQ(cardlink::Start_Capture(1, ch, 352, 288), 0);
    // Drops the calls made by starting up, so a test compares only those it causes itself.
    clear();
  }
  void clear() {
    std::lock_guard lk(st().mu);
    st().calls.clear();
  }
  std::vector<std::string> calls() {
    // Returns a copy made under the lock, so later calls cannot change what is being compared.
    std::lock_guard lk(st().mu);
    return st().calls;
  }
  std::vector<std::string> calls_named(const std::string& name) {
    std::vector<std::string> out;
    for (auto& c : calls())
      if (c.rfind(name + "(", 0) == 0) out.push_back(c);
    return out;
  }
  cardlink::ChannelBlock& block(uint16_t card, uint16_t channel) {
    // Card and channel count from 1 and the arrays from 0, so block(1, 3) is cards[0].channels[2];
    // neither argument may be 0.
    return cardlink::lib().cards[card - 1].channels[channel - 1];
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the temporary root
  // outlasts the library's run in each test.
  vqltest::TempRoot root_;
};

using Calls = std::vector<std::string>;

}  // namespace cardfake
