// The early build of the encoder-board library: one camera channel per
// media processor running "Tm1300TS.out", no settings or log files, troubles
// shown in message boxes, and recordings handed to the caller's window piece
// by piece (ReadStreamData) instead of written to files. Its exports are
// numbered in ordinals.h.
//
// A channel handle is the processor index + 1; 0 is no channel.
#pragma once
#include <cstdint>

namespace encboard::early {
// StartVideoPreview takes this by pointer across the C interface, so the four fixed-width fields
// in this order are the layout callers rely on: 16 bytes without padding.
struct Rect32 {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Stream states of ReadStreamData's *type.
inline constexpr uint32_t kStateHeader = 128;
inline constexpr uint32_t kStateChunks = 1;
inline constexpr uint32_t kStateIndex = 0xFFFFF;

// The shared block: size, name and the words the host uses.
inline constexpr uint32_t kSharedBlockSize = 59904;
namespace block {
// The constants up to kPictureData, apart from kMotionSize, are byte offsets into the shared
// block, as load_word and store_word take them, not word indexes.
inline constexpr uint32_t kCommand = 4;
inline constexpr uint32_t kExit = 8;
inline constexpr uint32_t kClock = 20;
// Four words in a row, at 160, 164, 168 and 172, which end where kZoom begins. Hue comes before
// saturation here, unlike in the parameter lists of SetVideoPara and GetVideoPara.
inline constexpr uint32_t kPicture = 160;  // brightness, contrast, hue, saturation
// The 16 bytes from here to kTimeSecond leave room for exactly four words.
inline constexpr uint32_t kZoom = 176;
// The second time word lies below the first one, so reading the pair in address order gives them
// the other way round from GetTimSta's parameters.
inline constexpr uint32_t kTimeSecond = 192;
inline constexpr uint32_t kTimeFirst = 196;
inline constexpr uint32_t kChannelState = 200;
inline constexpr uint32_t kOverlayAddress = 204;
inline constexpr uint32_t kOverlayPitch = 208;
inline constexpr uint32_t kOverlayPixelBytes = 212;
inline constexpr uint32_t kOverlayZero = 216;
inline constexpr uint32_t kPictureLength = 220;
inline constexpr uint32_t kPreviewOffset = 224;
inline constexpr uint32_t kPreviewWidth = 228;
inline constexpr uint32_t kPreviewHeight = 232;
inline constexpr uint32_t kMotion = 236;
// A length in bytes, not an offset: 236 + 792 = 1028, which is kPictureData. Changing it means
// moving the picture data too.
inline constexpr uint32_t kMotionSize = 792;
inline constexpr uint32_t kPictureData = 1028;
// What is left after the picture offset: 59904 - 1028 = 58876 bytes. It follows kSharedBlockSize
// and kPictureData, so a larger motion area costs picture room.
inline constexpr uint32_t kPictureRoom = kSharedBlockSize - kPictureData;
}  // namespace block
namespace command {
// Each command is a single bit, so or_word and clear_word_bits can change one of them in a word
// and leave the others as they are.
inline constexpr uint32_t kPreview = 0x8;
inline constexpr uint32_t kCapture = 0x10;
inline constexpr uint32_t kPictureChanged = 0x20;
}  // namespace command

inline constexpr const char* kImage = "Tm1300TS.out";
}  // namespace encboard::early

extern "C" {
// Bring-up and close.
int32_t InitDSPs(void);
int32_t InitDsp(int32_t processor);
int32_t DeInitDSPs(void);
int32_t ExitDsp(int32_t processor);
uint32_t Start(uint32_t dsp, int32_t processor, const char* image, void* event);
int32_t Stop(uint32_t dsp, uint32_t server, uint32_t handle);
int32_t GetTotalDSPs(void);
int32_t GetDSPNum(void);
int32_t GetTotalChannels(void);
int32_t DspTestSend(int32_t handle);

// Channels.
int32_t ChannelOpen(int32_t index);
// Takes the handle, while ChannelOpen takes the index: index 0 goes with handle 1, and passing an
// index here would name the channel before it, or none.
int32_t ChannelClose(int32_t handle);
int32_t GetChannelHandle(int32_t index);
int32_t StartVideoPreview(int32_t handle, int32_t ignored, encboard::early::Rect32* rect,
                          int32_t ignored2, int32_t ignored3, int32_t ignored4);
int32_t StopVideoPreview(int32_t handle);
// Saturation comes before hue here, but the words at block::kPicture hold hue first. Copying the
// arguments by position would swap the two.
int32_t SetVideoPara(int32_t handle, int32_t brightness, int32_t contrast, int32_t saturation,
                     int32_t hue);
int32_t GetVideoPara(int32_t handle, int32_t* standard, int32_t* brightness, int32_t* contrast,
                     int32_t* saturation, int32_t* hue);
int32_t GetTimSta(int32_t handle, uint32_t* first, uint32_t* second);
int32_t ZoomViewPset(int32_t handle, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t whhh(int32_t handle);
int32_t MotionAnalyzer(int32_t handle, uint8_t* buffer, int32_t ignored, int32_t ignored2);
int32_t Getdspinfo(void);

// Capture by pull.
int32_t RegisterMessageNotifyHandle(uint32_t window, uint32_t message);
int32_t StartVideoCapture(int32_t handle);
int32_t StopVideoCapture(int32_t handle);
// The value in *type tells the reader where a piece belongs: a header goes over the first 2,048
// bytes of the recording, while chunks and index pieces are appended.
int32_t ReadStreamData(int32_t handle, void* buffer, uint32_t* length, uint32_t* type);

// Operations that answer 0 and do nothing in this build.
int32_t GetVideoSignal(int32_t handle);
int32_t SetStreamType(int32_t handle, int32_t type);
int32_t GetStreamType(int32_t handle, int32_t* type);
int32_t StartMotionDetection(int32_t handle);
int32_t StopMotionDetection(int32_t handle);
int32_t AdjustMotionDetectPrecision(int32_t handle, int32_t a, int32_t b, int32_t c);
int32_t SetupMotionDetection(int32_t handle, void* rects, int32_t count);
int32_t SetIBPMode(int32_t handle, int32_t key_interval, int32_t b, int32_t p, int32_t rate);
int32_t SetDefaultQuant(int32_t handle, int32_t i, int32_t p, int32_t b);
int32_t SetupBitrateControl(int32_t handle, int32_t bitrate);
int32_t SetOsd(int32_t handle, int32_t enable);
int32_t SetOsdDisplayMode(int32_t handle, int32_t brightness, int32_t translucent, int32_t param,
                          void* format1, void* format2);
int32_t SetLogo(int32_t handle, int32_t x, int32_t y, int32_t w, int32_t h, void* image);
int32_t StopLogo(int32_t handle);
int32_t SetOverlayColorKey(uint32_t color);
int32_t SetAudioPreview(int32_t handle, int32_t enable);
int32_t SetEncodePictureMode(int32_t handle, int32_t mode);
int32_t GetSDKVersion(void* version);
int32_t GetCapability(int32_t handle, void* capability);
int32_t GetLastErrorNum(int32_t handle, void* dsp_error, void* channel_error);
int32_t GetBoardInfo(int32_t handle, void* type, void* serial);
int32_t GetOriginalImage(int32_t handle, void* image, void* size);
int32_t LoadYUVFromBmpFile(const char* file, void* yuv, int32_t size, void* w, void* h);
int32_t SaveYUVToBmpFile(const char* file, void* yuv, int32_t w, int32_t h);
int32_t ReadAviIndexData(int32_t handle, void* buffer, void* length);

// Overlay.
uint8_t Initdixrect(int32_t width, int32_t height, uint32_t color_key);
void FreeDixrect(void);
// Locks the primary surface, not the overlay, and leaves it locked on success, so each successful
// call needs an EndDDPaint. Null means there was nothing to lock or the lock failed.
void* BeginDDPaint(const void* rect, int32_t* pitch);
int32_t EndDDPaint(void* pixels);
// The surface must be the address of one of the library's own surface objects. The pixel pointer
// from BeginDDPaint is not one and gives 0.
int32_t CopyBitmapToYUVSurface(void* surface, const void* bitmap);

// The picture decoder's entries.
void* init_decoder(int32_t width, int32_t height, void* memory);
void InitOutput(void* context, int32_t stride, int32_t flip, int32_t format, int32_t buffer_size);
int32_t decode(void* context, uint8_t* data, uint8_t* destination, int32_t length);
void* exit_decoder(void* context);
}
