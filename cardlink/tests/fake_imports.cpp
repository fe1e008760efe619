// A recording stand-in for the libraries the capture-card library binds at
// load: every export of the encoder-board library that it imports, the video
// server calls and the physical-memory calls. Each call appends a line
// "Name(arg,...)" to a log that the test reads through fake_log(). Built a
// second time without SetVideoCover to show that a missing import fails the
// load.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "outside/kzio/kzio.h"
#include "vidhost/vidhost.h"

// C linkage keeps the exported names unmangled, which the binding by plain name needs, and default
// visibility keeps them exported even in a build that hides symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// Guards the log and both settings, since calls can come from the library's own thread and from
// test threads at once. It is not recursive and log_call takes it, so an export that also reads a
// setting must log first and lock afterwards.
std::mutex g_mu;
std::string g_log;
// The text that fake_log hands out. Later calls append to g_log, so they do not disturb a pointer
// the test still holds; the next fake_log call replaces the text.
std::string g_copy;
// The answer of InitDSPs and the upper bound for the indexes ChannelOpen accepts.
int g_processors = 4;
int g_winio = 1;

// Builds the whole line under one lock, so lines from different threads never mix. {3, 6, 352,
// 288} becomes "(3,6,352,288)" and an empty list "()". Arguments widen to long long, so a uint32_t
// above the int32_t range is still logged as a positive number.
void log_call(const char* name, std::initializer_list<long long> args = {}) {
  std::lock_guard lk(g_mu);
  g_log += name;
  g_log += '(';
  bool first = true;
  for (long long a : args) {
    if (!first) g_log += ',';
    g_log += std::to_string(a);
    first = false;
  }
  // The line end is what split_lines cuts at when a test reads the log back.
  g_log += ")\n";
}

}  // namespace

// ---- Test controls ----
FAKE_API const char* fake_log() {
  std::lock_guard lk(g_mu);
  g_copy = g_log;
  return g_copy.c_str();
}
// Empties the log and sets both answers together. Opened channels are not tracked, so there is no
// handle state to reset; a caller that wants just an empty log must pass the current numbers
// again.
FAKE_API void fake_reset(int processors, int winio) {
  std::lock_guard lk(g_mu);
  g_log.clear();
  g_processors = processors;
  g_winio = winio;
}

// ---- Encoder-board library ----
using Callback = void (*)(uint32_t, uint32_t, const void*, int32_t, int32_t);
FAKE_API int32_t InitDSPs() {
  // Logged before the lock is taken here, because log_call locks the same mutex and would deadlock
  // if called under it.
  log_call("InitDSPs");
  std::lock_guard lk(g_mu);
  return g_processors;
}
FAKE_API int32_t DeInitDSPs() { log_call("DeInitDSPs"); return 0; }
// Turns a zero-based index into a handle one higher, with 0 for an index that has no processor.
// With four processors index 3 gives 4 and index 4 gives 0. The log therefore shows the index on
// opening but the handle later: a channel opened as ChannelOpen(2) closes as ChannelClose(3).
FAKE_API int32_t ChannelOpen(int32_t index) {
  log_call("ChannelOpen", {index});
  std::lock_guard lk(g_mu);
  return index >= 0 && index < g_processors ? index + 1 : 0;
}
FAKE_API int32_t ChannelClose(int32_t h) { log_call("ChannelClose", {h}); return 0; }
// Parameters without a name are left out of the log, here and in the other exports, so a test that
// compares this line checks the handle and not the rectangle.
FAKE_API int32_t StartVideoPreview(int32_t h, int32_t, void*, int32_t, int32_t, int32_t) {
  log_call("StartVideoPreview", {h}); return 0;
}
FAKE_API int32_t StopVideoPreview(int32_t h) { log_call("StopVideoPreview", {h}); return 0; }
FAKE_API int32_t SetVideoPara(int32_t h, int32_t, int32_t, int32_t, int32_t) {
  log_call("SetVideoPara", {h}); return 0;
}
FAKE_API int32_t GetVideoPara(int32_t h, uint32_t* standard, int32_t*, int32_t*, int32_t*, int32_t*) {
  log_call("GetVideoPara", {h});
  // Fills in the standard alone; the other four outputs stay as the caller had them.
  if (standard != nullptr) *standard = 2;
  return 0;
}
FAKE_API int32_t GetVideoSignal(int32_t h) { log_call("GetVideoSignal", {h}); return 0; }
FAKE_API int32_t SetStreamType(int32_t h, int32_t t) { log_call("SetStreamType", {h, t}); return 0; }
FAKE_API int32_t GetStreamType(int32_t h, uint16_t*) { log_call("GetStreamType", {h}); return 0; }
FAKE_API int32_t StartMotionDetection(int32_t h) { log_call("StartMotionDetection", {h}); return 0; }
FAKE_API int32_t StopMotionDetection(int32_t h) { log_call("StopMotionDetection", {h}); return 0; }
FAKE_API int32_t SetAudioPreview(int32_t h, int32_t on) { log_call("SetAudioPreview", {h, on}); return 0; }
// The callback is neither kept nor called, so no stream data arrives by itself; tests call the
// library's stream callback directly.
FAKE_API int32_t RegStreamReadCallback(Callback) { log_call("RegStreamReadCallback"); return 0; }
FAKE_API int32_t HightdefinitionSet(int32_t h) { log_call("HightdefinitionSet", {h}); return 0; }
FAKE_API int32_t SetRecMode(int32_t h, int32_t on) { log_call("SetRecMode", {h, on}); return 0; }
FAKE_API int32_t AviStreamCaptureStart(int32_t h, const char*) { log_call("AviStreamCaptureStart", {h}); return 0; }
FAKE_API int32_t AviStreamCaptureCut(int32_t h) { log_call("AviStreamCaptureCut", {h}); return 0; }
FAKE_API int32_t SetPrepRecodeTime(int32_t h, int32_t s) { log_call("SetPrepRecodeTime", {h, s}); return 0; }
FAKE_API int32_t SetSubSmooth(int32_t h, int32_t a, int32_t b) { log_call("SetSubSmooth", {h, a, b}); return 0; }
FAKE_API int32_t ReadBitStreamData(int32_t h, void*, uint32_t*) { log_call("ReadBitStreamData", {h}); return 0; }
// Unlike the neighbouring calls this one answers -1 and leaves both outputs untouched, so the
// caller gets no stream data from it.
FAKE_API int32_t ReadStreamData(int32_t h, void*, uint32_t*, uint32_t*) { log_call("ReadStreamData", {h}); return -1; }
FAKE_API int32_t RegisterMessageNotifyHandle(uint32_t w, uint32_t m) {
  log_call("RegisterMessageNotifyHandle", {w, m}); return 0;
}
FAKE_API int32_t StartNetVideoCapture(int32_t h) { log_call("StartNetVideoCapture", {h}); return 0; }
FAKE_API int32_t StopNetVideoCapture(int32_t h) { log_call("StopNetVideoCapture", {h}); return 0; }
FAKE_API int32_t SetIBPMode(int32_t h, int32_t a, int32_t b, int32_t c, int32_t d) {
  log_call("SetIBPMode", {h, a, b, c, d}); return 0;
}
FAKE_API int32_t SetDefaultQuant(int32_t h, int32_t a, int32_t b, int32_t c) {
  log_call("SetDefaultQuant", {h, a, b, c}); return 0;
}
FAKE_API int32_t SetOsd(int32_t h, int32_t on) { log_call("SetOsd", {h, on}); return 0; }
FAKE_API int32_t SetupMotionDetection(int32_t h, const void*, int32_t n) { log_call("SetupMotionDetection", {h, n}); return 0; }
FAKE_API int32_t AdjustMotionDetectPrecision(int32_t h, int32_t a, int32_t b, int32_t c) {
  log_call("AdjustMotionDetectPrecision", {h, a, b, c}); return 0;
}
FAKE_API int32_t SetupBitrateControl(int32_t h, int32_t b) { log_call("SetupBitrateControl", {h, b}); return 0; }
FAKE_API int32_t SetupQuanlityControl(int32_t h, int32_t q) { log_call("SetupQuanlityControl", {h, q}); return 0; }
FAKE_API int32_t SetOverlayColorKey(uint32_t c) { log_call("SetOverlayColorKey", {c}); return 1; }
FAKE_API int32_t SetOsdDisplayMode(int32_t h, int32_t, int32_t, int32_t, const void*, const void*) {
  log_call("SetOsdDisplayMode", {h}); return 0;
}
FAKE_API int32_t ZoomViewPset(int32_t h, int32_t, int32_t, int32_t, int32_t) { log_call("ZoomViewPset", {h}); return 0; }
FAKE_API void FreeOverlay() { log_call("FreeOverlay"); }
FAKE_API uint8_t RestoreOverlay() { log_call("RestoreOverlay"); return 1; }
FAKE_API int32_t SetRotateAngle(int32_t h, int32_t a) { log_call("SetRotateAngle", {h, a}); return 0; }
// Answers 0 but writes no file.
FAKE_API int32_t SnapBitMap(int32_t h, const char*) { log_call("SnapBitMap", {h}); return 0; }
#ifndef FAKE_WITHOUT_SETVIDEOCOVER
FAKE_API uint8_t SetVideoCover(int32_t h, const uint8_t*) { log_call("SetVideoCover", {h}); return 0; }
#endif
FAKE_API int32_t iicRead(int32_t h, int32_t d, int32_t r, int32_t*) { log_call("iicRead", {h, d, r}); return 0; }
FAKE_API int32_t iicWrite(int32_t h, int32_t d, int32_t r, int32_t v) { log_call("iicWrite", {h, d, r, v}); return 0; }

// ---- Video server ----
FAKE_API int Create_Video_Servoice(const VideoOptionRecord*) { log_call("Create_Video_Servoice"); return 0; }
FAKE_API int Close_Video_Servoice() { log_call("Close_Video_Servoice"); return 0; }
// The text is not logged, so the log cannot show which camera name was passed.
FAKE_API void Set_NetServer_Option(int net, int card, int channel, const char*) {
  log_call("Set_NetServer_Option", {net, card, channel});
}
FAKE_API int Set_Video_Option(int net, VideoOptionRecord r) {
  log_call("Set_Video_Option", {net, r.kind, r.width, r.height});
  return 0;
}
FAKE_API int Set_Msg_Hanel(plat::Hwnd w) { log_call("Set_Msg_Hanel", {w}); return 0; }
// Logs the byte count and the kind but not the bytes: eight bytes of kind 1 for card 2, channel 4
// give "Fill_Compress_Data(2,4,8,1)".
FAKE_API void Fill_Compress_Data(int card, int channel, int count, const uint8_t*, int, int kind) {
  log_call("Fill_Compress_Data", {card, channel, count, kind});
}
FAKE_API void Fill_Bit_Data(int card, int channel, int count, const uint8_t*, int, int) {
  log_call("Fill_Bit_Data", {card, channel, count});
}
FAKE_API void Stop_Listen() { log_call("Stop_Listen"); }

// ---- Physical memory ----
FAKE_API int32_t InitializeWinIo(void) {
  // The call is logged whatever the answer, so a refused start still leaves this one line for the
  // test to find.
  log_call("InitializeWinIo");
  std::lock_guard lk(g_mu);
  return g_winio;
}
FAKE_API void* MapPhysToLin(uint32_t p, uint32_t n, uint32_t*) { log_call("MapPhysToLin", {p, n}); return nullptr; }
