// Channel operations of the early build, and the operations that answer 0
// and do nothing in it.
#include <cstring>

#include "encboard/early/internal.h"

using namespace encboard::early;

extern "C" {

// Turns channel numbers into handles and passes settings to a running channel as words stored
// through its DspRecord. A handle is the index plus one, so index 0 gives handle 1 and 0 can stand
// for no channel. Each working operation first looks the handle up with running_channel and leaves
// the channel alone when that gives null. Preview, picture and capture requests are raised as bits
// in one shared command word, so they are set and cleared singly and leave the other bits
// standing.
int32_t ChannelOpen(int32_t index) {
  return running_channel(index + 1) != nullptr ? index + 1 : 0;
}

// Handle 0 gives -1, but a channel that is not running or not capturing gives 0, so a second close
// is harmless and looks like success.
int32_t ChannelClose(int32_t handle) {
  if (handle == 0) return -1;
  DspRecord* r = running_channel(handle);
  if (r == nullptr || !r->capturing) return 0;
  r->capturing = false;
  // Both bits go in one step, so closing a channel ends its preview as well as its capture.
  clear_word_bits(*r, block::kCommand, command::kCapture | command::kPreview);
  store_word(*r, block::kChannelState, 0xFFFFFFFFu);
  suspend_service_thread(*r);
  return 0;
}

// Same lookup as ChannelOpen, but failure is -1 here and 0 there; callers must not test the two
// alike.
int32_t GetChannelHandle(int32_t index) {
  return running_channel(index + 1) != nullptr ? index + 1 : -1;
}

int32_t StartVideoPreview(int32_t handle, int32_t /*ignored*/, Rect32* rect, int32_t, int32_t,
                          int32_t) {
  if (handle == 0) return 0;
  DspRecord* r = running_channel(handle);
  if (r == nullptr || rect == nullptr) return 0;
  // The offset counts 2048 bytes a line and 2 bytes a pixel: top 10 and left 20 give 20480 + 40 =
  // 20520.
  store_word(*r, block::kPreviewOffset,
             static_cast<uint32_t>(rect->top * 2048 + rect->left * 2));
  // Right and bottom are exclusive: left 20 and right 372 give a width of 352. The order of the
  // edges is not checked, so a reversed rectangle would wrap to a huge unsigned size.
  store_word(*r, block::kPreviewWidth, static_cast<uint32_t>(rect->right - rect->left));
  store_word(*r, block::kPreviewHeight, static_cast<uint32_t>(rect->bottom - rect->top));
  // Raised last, once offset, width and height are all stored.
  or_word(*r, block::kCommand, command::kPreview);
  return 0;
}

int32_t StopVideoPreview(int32_t handle) {
  if (DspRecord* r = running_channel(handle)) clear_word_bits(*r, block::kCommand, command::kPreview);
  // Runs whatever the handle, even when no running channel was found.
  fill_overlay_blue();
  return 0;
}

int32_t SetVideoPara(int32_t handle, int32_t brightness, int32_t contrast, int32_t saturation,
                     int32_t hue) {
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return 0;
  store_word(*r, block::kPicture + 0, static_cast<uint32_t>(brightness));
  store_word(*r, block::kPicture + 4, static_cast<uint32_t>(contrast));
  // The block keeps hue before saturation, the reverse of the parameter order; GetVideoPara reads
  // them back by the same offsets, so change both together.
  store_word(*r, block::kPicture + 8, static_cast<uint32_t>(hue));
  store_word(*r, block::kPicture + 12, static_cast<uint32_t>(saturation));
  or_word(*r, block::kCommand, command::kPictureChanged);
  return 0;
}

// Null outputs are skipped and the standard is never written. A channel that is not running also
// gives 0 with the outputs untouched, so callers should set them beforehand.
int32_t GetVideoPara(int32_t handle, int32_t* /*standard*/, int32_t* brightness,
                     int32_t* contrast, int32_t* saturation, int32_t* hue) {
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return 0;
  if (brightness) *brightness = static_cast<int32_t>(load_word(*r, block::kPicture + 0));
  if (contrast) *contrast = static_cast<int32_t>(load_word(*r, block::kPicture + 4));
  if (hue) *hue = static_cast<int32_t>(load_word(*r, block::kPicture + 8));
  if (saturation) *saturation = static_cast<int32_t>(load_word(*r, block::kPicture + 12));
  return 0;
}

int32_t GetTimSta(int32_t handle, uint32_t* first, uint32_t* second) {
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return 0;
  if (first) *first = load_word(*r, block::kTimeFirst);
  if (second) *second = load_word(*r, block::kTimeSecond);
  return 0;
}

// Stores the four edges as given, without checking them, and raises no command bit, unlike the
// preview and picture settings.
int32_t ZoomViewPset(int32_t handle, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (handle == 0) return -1;
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return -1;
  store_word(*r, block::kZoom + 0, static_cast<uint32_t>(left));
  store_word(*r, block::kZoom + 4, static_cast<uint32_t>(top));
  store_word(*r, block::kZoom + 8, static_cast<uint32_t>(right));
  store_word(*r, block::kZoom + 12, static_cast<uint32_t>(bottom));
  return 0;
}

int32_t whhh(int32_t handle) {
  if (handle == 0) return -1;
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return -1;
  or_word(*r, block::kCommand, command::kCapture);
  // The whole command word is read back after the change, so the result also carries other bits
  // that are set, such as preview.
  return static_cast<int32_t>(load_word(*r, block::kCommand));
}

int32_t MotionAnalyzer(int32_t handle, uint8_t* buffer, int32_t, int32_t) {
  DspRecord* r = running_channel(handle);
  if (r == nullptr || buffer == nullptr) return 0;
  // Copies kMotionSize bytes whatever the two unnamed arguments say, so the buffer must hold that
  // many. The memcpy allows a buffer that is not aligned for words.
  for (uint32_t i = 0; i < block::kMotionSize; i += 4) {
    const uint32_t w = load_word(*r, block::kMotion + i);
    std::memcpy(buffer + i, &w, 4);
  }
  return 0;
}

// From here on the operations only answer 0. Output pointers are not written, so a 0 does not mean
// that a result was delivered.
int32_t Getdspinfo(void) { return 0; }

int32_t GetVideoSignal(int32_t) { return 0; }
int32_t SetStreamType(int32_t, int32_t) { return 0; }
int32_t GetStreamType(int32_t, int32_t*) { return 0; }
int32_t StartMotionDetection(int32_t) { return 0; }
int32_t StopMotionDetection(int32_t) { return 0; }
int32_t AdjustMotionDetectPrecision(int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t SetupMotionDetection(int32_t, void*, int32_t) { return 0; }
int32_t SetIBPMode(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t SetDefaultQuant(int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t SetupBitrateControl(int32_t, int32_t) { return 0; }
int32_t SetOsd(int32_t, int32_t) { return 0; }
int32_t SetOsdDisplayMode(int32_t, int32_t, int32_t, int32_t, void*, void*) { return 0; }
int32_t SetLogo(int32_t, int32_t, int32_t, int32_t, int32_t, void*) { return 0; }
int32_t StopLogo(int32_t) { return 0; }
int32_t SetOverlayColorKey(uint32_t) { return 0; }
int32_t SetAudioPreview(int32_t, int32_t) { return 0; }
int32_t SetEncodePictureMode(int32_t, int32_t) { return 0; }
int32_t GetSDKVersion(void*) { return 0; }
int32_t GetCapability(int32_t, void*) { return 0; }
int32_t GetLastErrorNum(int32_t, void*, void*) { return 0; }
int32_t GetBoardInfo(int32_t, void*, void*) { return 0; }
int32_t GetOriginalImage(int32_t, void*, void*) { return 0; }
int32_t LoadYUVFromBmpFile(const char*, void*, int32_t, void*, void*) { return 0; }
int32_t SaveYUVToBmpFile(const char*, void*, int32_t, int32_t) { return 0; }
int32_t ReadAviIndexData(int32_t, void*, void*) { return 0; }

}  // extern "C"
