// RavPlayM4: the player library for "4MZQ" container files and streams, with
// 16 player ports (0 to 15). Every export returns TRUE (1) or FALSE (0), or a
// value, and records a failure in the error slot of its port (slot 16 for
// calls without a port or with a port outside 0..15); a caller reads the slot
// with Rav_PlayM4_GetLastError. Integers are 32-bit.
#pragma once
#include <cstdint>

#if defined(RAVPLAYM4_BUILD)
// C linkage keeps the function names unmangled, so callers can look them up by their plain names.
// Default visibility exports them even when the rest of the library is compiled with hidden
// symbols.
#define RAVPLAYM4_API extern "C" __attribute__((visibility("default")))
#else
// Users of the library need only the linkage; visibility matters where the functions are defined.
#define RAVPLAYM4_API extern "C"
#endif

using PLAYM4_BOOL = int32_t;
using PLAYM4_HWND = uint32_t;    // a window handle of the platform's message bus
using PLAYM4_HANDLE = void*;     // a handle of the file functions
// All bits set, the platform's mark for a file that did not open. A cast from integer to pointer
// is not a constant expression, hence inline const and not constexpr; inline gives all including
// sources one object. The index build takes a null handle as a failed open too.
inline PLAYM4_HANDLE const PLAYM4_INVALID_HANDLE = reinterpret_cast<PLAYM4_HANDLE>(~uintptr_t{0});

// Error codes of the slots.
enum : int32_t {
  // Callers see these numbers through Rav_PlayM4_GetLastError, so they are part of the binary
  // interface: add new codes after 23 and leave the existing values alone.
  PLAYM4_NOERROR = 0,
  // Seeking also reports this when the arguments are well formed but no key frame or picture fits
  // the goal.
  PLAYM4_PARA_OVER = 1,          // a bad argument
  // Seeking by frame number and the key-frame lookups report this until the port's index is ready.
  PLAYM4_ORDER_ERROR = 2,        // the port is in the wrong state
  PLAYM4_TIMER_ERROR = 3,
  PLAYM4_DEC_VIDEO_ERROR = 4,
  PLAYM4_DEC_AUDIO_ERROR = 5,
  PLAYM4_ALLOC_MEMORY_ERROR = 6,
  PLAYM4_OPEN_FILE_ERROR = 7,
  PLAYM4_CREATE_OBJ_ERROR = 8,
  PLAYM4_CREATE_DDRAW_ERROR = 9,
  PLAYM4_CREATE_OFFSCREEN_ERROR = 10,
  PLAYM4_BUF_OVER = 11,
  PLAYM4_CREATE_SOUND_ERROR = 12,
  PLAYM4_SET_VOLUME_ERROR = 13,
  PLAYM4_SUPPORT_FILE_ONLY = 14,
  PLAYM4_NOT_BUILT = 15,         // this build of the library lacks the operation
  PLAYM4_SYS_NOT_SUPPORT = 16,
  PLAYM4_FILEHEADER_UNKNOWN = 17,
  PLAYM4_VERSION_INCORRECT = 18,
  PLAYM4_INIT_DECODER_ERROR = 19,
  PLAYM4_CHECK_FILE_ERROR = 20,
  PLAYM4_INIT_TIMER_ERROR = 21,
  PLAYM4_BLT_ERROR = 22,
  PLAYM4_UPDATE_ERROR = 23,
};

// Capability bits of Rav_PlayM4_GetCapsEx.
enum : int32_t {
  // Each capability has its own bit, so a result is an OR of them and is tested with a mask: 0x003
  // means display and blit, and all nine bits together make 0x1FF.
  PLAYM4_CAP_DISPLAY = 0x001,
  PLAYM4_CAP_BLT = 0x002,
  PLAYM4_CAP_BLT_FOURCC = 0x004,
  PLAYM4_CAP_BLT_SHRINK_X = 0x008,
  PLAYM4_CAP_BLT_SHRINK_Y = 0x010,
  PLAYM4_CAP_BLT_STRETCH_X = 0x020,
  PLAYM4_CAP_BLT_STRETCH_Y = 0x040,
  PLAYM4_CAP_SSE = 0x080,
  PLAYM4_CAP_MMX = 0x100,
};

// Five 32-bit fields without padding, 20 bytes in all. A 4:2:0 picture has one full luma plane and
// two chroma planes of a quarter of its size, so 176 by 144 takes 25,344 + 2 * 6,336 = 38,016
// bytes when its rows are not padded.
struct PLAYM4_FRAME_INFO {   // FrameInfo of the decoded-data callback
  int32_t width;
  int32_t height;
  int32_t stamp_ms;
  int32_t kind;              // 3 planar 4:2:0 picture, 101 16-bit PCM
  int32_t frame_rate;
};

// Filled from one entry of the key-frame index. The lookup zeroes it before searching, so a search
// that finds nothing leaves zeros and not old values.
struct PLAYM4_KEY_FRAME_POS {  // KeyFramePosition
  uint32_t file_offset;
  uint32_t frame_number;
  // Converted from the file's units of 1/64 second and rounded down: 100 units give 100 * 1000 /
  // 64 = 1562 ms. A negative stored time becomes 0.
  uint32_t time_ms;
};

// File functions (Rav_PlayM4_RegisterFileFun), in the shapes of the
// platform's file calls.
using PLAYM4_CreateFileFn = PLAYM4_HANDLE (*)(const char* name, uint32_t access, uint32_t share,
                                              void* security, uint32_t disposition,
                                              uint32_t attributes, PLAYM4_HANDLE templ);
using PLAYM4_CloseFileFn = PLAYM4_BOOL (*)(PLAYM4_HANDLE h);
using PLAYM4_ReadFileFn = PLAYM4_BOOL (*)(PLAYM4_HANDLE h, void* buffer, uint32_t count,
                                          uint32_t* count_read, void* overlapped);
// Returns the low 32 bits of the new position; the high part goes to *high
// when high is not null. Method 0 from the start, 1 from the current
// position, 2 from the end. A failure returns 0xFFFFFFFF (and -1 in *high).
using PLAYM4_SeekFileFn = uint32_t (*)(PLAYM4_HANDLE h, int32_t distance, int32_t* high,
                                       uint32_t method);

// These constants have the values of the platform's own file API, so a registered create function
// can pass its arguments straight on to the system call.
inline constexpr uint32_t PLAYM4_GENERIC_READ = 0x80000000u;
inline constexpr uint32_t PLAYM4_GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t PLAYM4_FILE_SHARE_READ = 1;
// The index build asks for both share bits, 1 | 2 = 3, so its handle does not shut out other
// handles that read or write the same file.
inline constexpr uint32_t PLAYM4_FILE_SHARE_WRITE = 2;
// Empties a file that already exists, whereas PLAYM4_OPEN_EXISTING fails when there is none.
inline constexpr uint32_t PLAYM4_CREATE_ALWAYS = 2;
inline constexpr uint32_t PLAYM4_OPEN_EXISTING = 3;
inline constexpr uint32_t PLAYM4_FILE_ATTRIBUTE_NORMAL = 0x80;

using PLAYM4_DisplayCallBack = void (*)(int32_t port, char* data, int32_t size, int32_t width,
                                        int32_t height, int32_t stamp, int32_t kind,
                                        int32_t reserved);
using PLAYM4_DecCallBack = void (*)(int32_t port, char* data, int32_t size,
                                    PLAYM4_FRAME_INFO* info, int32_t reserved1,
                                    int32_t reserved2);
using PLAYM4_FileRefCallBack = void (*)(uint32_t entries, uint32_t user);
using PLAYM4_IFrameCallBack = void (*)(int32_t port, uint32_t user);
using PLAYM4_SourceBufCallBack = void (*)(int32_t port, uint32_t remaining, uint32_t user,
                                          void* reserved);

// The 80 exports, in the order of their ordinals.
RAVPLAYM4_API PLAYM4_BOOL Rav_PLayM4_ConvertToBmpFile(char* picture, int32_t size, int32_t width,
                                                      int32_t height, int32_t kind,
                                                      const char* file_name);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_AddOneFrame(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_CloseFile(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_CloseStream(int32_t port);
// Takes the same arguments as the first export, whose name differs only in a capital L. With C
// linkage each spelling is a symbol of its own, so both must stay.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ConvertToBmpFile(char* picture, int32_t size, int32_t width,
                                                      int32_t height, int32_t kind,
                                                      const char* file_name);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_CreateRef(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Fast(int32_t port);
// Has no port argument, so a failure is recorded in slot 16.
RAVPLAYM4_API int32_t Rav_PlayM4_GetCaps();
RAVPLAYM4_API int32_t Rav_PlayM4_GetCapsEx(uint32_t device);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetColorKey(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetCurrentFrameNum(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetCurrentFrameRate(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetDDrawDeviceInfo(uint32_t device, char* description,
                                                        int32_t description_size, char* name,
                                                        int32_t name_size, void** monitor);
RAVPLAYM4_API int32_t Rav_PlayM4_GetDDrawDeviceTotalNums();
RAVPLAYM4_API uint32_t Rav_PlayM4_GetDisplayBuf(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetFileHeadLength();
RAVPLAYM4_API uint32_t Rav_PlayM4_GetFileTime(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetFileTotalFrames(int32_t port);
// Finds the last key frame at or before value, which is a frame number for kind 1 and milliseconds
// for kind 2; other kinds find nothing. With key frames at 0, 25 and 50, value 30 gives frame 25.
// Needs a finished index.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetKeyFramePos(int32_t port, uint32_t value, uint32_t kind,
                                                    PLAYM4_KEY_FRAME_POS* pos);
// Takes a slot and not just a port: 0 to 15 for the ports, 16 for calls that had no valid port.
RAVPLAYM4_API uint32_t Rav_PlayM4_GetLastError(int32_t slot);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetLastKeyDataSize(int32_t port);
// The counterpart of Rav_PlayM4_GetKeyFramePos that searches at or after value: with key frames at
// 0, 25 and 50, value 30 gives frame 50, and value 25 gives 25 itself.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetNextKeyFramePos(int32_t port, uint32_t value,
                                                        uint32_t kind, PLAYM4_KEY_FRAME_POS* pos);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetOverlayMode(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetPictureQuality(int32_t port, PLAYM4_BOOL* flag);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetPictureSize(int32_t port, int32_t* width,
                                                    int32_t* height);
// The file's read position divided by its size. Reading runs ahead of display, so this can be
// further on than the picture shown. Gives 0 for an empty file or a failed seek.
RAVPLAYM4_API float Rav_PlayM4_GetPlayPos(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetPlayedFrames(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetPlayedTime(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetPlayedTimeEx(int32_t port);
RAVPLAYM4_API uint32_t Rav_PlayM4_GetSdkVersion();
RAVPLAYM4_API uint32_t Rav_PlayM4_GetSourceBufferRemain(int32_t port);
RAVPLAYM4_API int32_t Rav_PlayM4_GetStreamOpenMode(int32_t port);
RAVPLAYM4_API uint16_t Rav_PlayM4_GetVolume(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_InitDDraw(PLAYM4_HWND window);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_InitDDrawDevice();
RAVPLAYM4_API char* Rav_PlayM4_InitLastKeyBuf(int32_t port, uint32_t size);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_InputData(int32_t port, const char* data, uint32_t length);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_LockLastKeyBuf(int32_t port, uint32_t timeout_ms);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OneByOne(int32_t port);
// Turns the port's sound off, then shows the picture numbered one below the current one. It fails
// at picture 0. A picture that is no longer held in a buffer is decoded again from its key frame,
// which needs the index.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OneByOneBack(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OpenFile(int32_t port, const char* file_name);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OpenStream(int32_t port, const char* head,
                                                uint32_t head_length, uint32_t source_size);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Pause(int32_t port, uint32_t flag);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_PauseDecoder(int32_t port, uint32_t flag);
// For a Qt widget, register the window handle with register_window first, so that the port finds
// the widget to draw on.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Play(int32_t port, PLAYM4_HWND window);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_PlaySound(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_PlaySoundShare(int32_t port);
// The spelling is the exported symbol itself, so changing it would break programs that link to it.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_RealeseDDraw();
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_RefreshPlay(int32_t port);
// The index build opens the file a second time through these functions, possibly on its own
// thread, while the port keeps its playing handle. They must therefore cope with two handles at
// once and with calls from different threads. Create may report failure with null or with
// PLAYM4_INVALID_HANDLE.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_RegisterFileFun(int32_t port, PLAYM4_CreateFileFn create,
                                                     PLAYM4_CloseFileFn close,
                                                     PLAYM4_ReadFileFn read,
                                                     PLAYM4_SeekFileFn seek);
RAVPLAYM4_API void Rav_PlayM4_ReleaseDDrawDevice();
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ReleaseLastKeyBuf(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ResetSourceBufFlag(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ResetSourceBuffer(int32_t port);
// Needs a finished index, because decoding has to start at the key frame at or before
// frame_number. Pictures already waiting for display are dropped, even if the search then fails.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetCurrentFrameNum(int32_t port, uint32_t frame_number);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDDrawDevice(int32_t port, uint32_t device);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDecCallBack(int32_t port, PLAYM4_DecCallBack callback);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDisplayBuf(int32_t port, uint32_t count);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDisplayCallBack(int32_t port,
                                                        PLAYM4_DisplayCallBack callback);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDisplayRate(int32_t port, double factor);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetFileEndMsg(int32_t port, PLAYM4_HWND window,
                                                   uint32_t message);
// The callback gets the number of key frames indexed and the user value. It runs on the thread
// that built the index, after the list is ready for lookups. Set it before opening the file, since
// that is when the index thread is started.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetFileRefCallBack(int32_t port,
                                                        PLAYM4_FileRefCallBack callback,
                                                        uint32_t user);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetIFrameCallBack(int32_t port,
                                                       PLAYM4_IFrameCallBack callback,
                                                       uint32_t user);
// The colour key fills the widget under the picture in the Qt display.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetOverlayMode(int32_t port, PLAYM4_BOOL flag,
                                                    uint32_t color_key);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetPicQuality(int32_t port, PLAYM4_BOOL flag);
// Position is a fraction of the file in bytes, not of its playing time: 0.5 in a file of 1,000,000
// bytes aims at byte 500,000, and play resumes from the next key frame found there.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetPlayPos(int32_t port, float position);
// Works without an index by probing the file. The time is rounded down to units of 1/64 second, so
// targets less than 15.625 ms apart can be the same, and a time past the end is cut to the
// duration.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetPlayedTimeEx(int32_t port, uint32_t ms);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetSourceBufCallBack(int32_t port, uint32_t threshold,
                                                          PLAYM4_SourceBufCallBack callback,
                                                          uint32_t user, void* reserved);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetStreamOpenMode(int32_t port, uint32_t mode);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetVolume(int32_t port, uint16_t volume);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Slow(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SpeedNormal(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StartCapFile(int32_t port, const char* file_name);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Stop(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StopCapFile(int32_t port);
// Takes no port, unlike Rav_PlayM4_StopSoundShare, so its failures go to slot 16.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StopSound();
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StopSoundShare(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SubOneFrame(int32_t port);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ThrowBFrameNum(int32_t port, uint32_t n);
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_UnlockLastKeyBuf(int32_t port);
