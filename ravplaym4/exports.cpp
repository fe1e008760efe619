// The library's exported functions. Each one that takes a port checks the
// number first (a bad one records error 1 in slot 16) and then runs the
// port's operation, which records its own failures in the port's slot.
// Nothing is thrown to the caller.
//
#include <cmath>
#include <cstring>
#include <new>

#include "ravplaym4/display.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/seeking.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"
#include "ravplaym4/services.h"
#include "ravplaym4/stream_source.h"

using namespace ravplay;

namespace {

// Runs op on port n and turns a bad number or an exception into the caller's failed value. Running
// out of memory is recorded in the port's own slot; other exceptions leave the slot as it was. No
// lock is taken here, so an operation that needs one must take it itself.
template <typename R, typename F>
R on_port(int32_t n, R failed, F&& op) {
  if (!valid_port(n)) {
    set_error(kNoPortSlot, PLAYM4_PARA_OVER);
    return failed;
  }
  try {
    return op(port(n));
  } catch (const std::bad_alloc&) {
    set_error(n, PLAYM4_ALLOC_MEMORY_ERROR);
  } catch (...) {
  }
  return failed;
}

// Records the code and gives 0, so that a check can end an operation in one return statement. Many
// lambdas mix this result with a plain "return 1" and name no return type, which compiles only
// while PLAYM4_BOOL is int. Those returning uint32_t or float name their type, and the 0 is
// converted.
PLAYM4_BOOL refuse(PlayerPort& p, int32_t code) {
  fail(p, code);
  return 0;
}

PLAYM4_BOOL to_bool(bool b) { return b ? 1 : 0; }

}  // namespace

// There is no port to run on, so on_port cannot be used and errors go to the slot for calls
// without a port. The catch is needed because the picture buffers in convert_to_bmp are vectors,
// whose allocation can throw.
RAVPLAYM4_API PLAYM4_BOOL Rav_PLayM4_ConvertToBmpFile(char* picture, int32_t size, int32_t width,
                                                      int32_t height, int32_t kind,
                                                      const char* file_name) {
  try {
    return to_bool(convert_to_bmp(picture, size, width, height, kind, file_name));
  } catch (const std::bad_alloc&) {
    set_error(kNoPortSlot, PLAYM4_ALLOC_MEMORY_ERROR);
    return 0;
  }
}

// The same call under the usual spelling of the prefix; both names must stay exported for callers
// that link to either.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ConvertToBmpFile(char* picture, int32_t size, int32_t width,
                                                      int32_t height, int32_t kind,
                                                      const char* file_name) {
  return Rav_PLayM4_ConvertToBmpFile(picture, size, width, height, kind, file_name);
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_AddOneFrame(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // The adjustments are set, not added up: two calls before they are used still leave 1, and a
    // SubOneFrame in between replaces it with -1.
    p.picture_adjust = 1;
    p.sound_adjust = 1;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SubOneFrame(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    p.picture_adjust = -1;
    p.sound_adjust = -1;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_CloseFile(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // No check for an open port, unlike CloseStream: closing a port that has nothing open still
    // goes through close_port and reports success.
    close_port(p);
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_CloseStream(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // A port that is not open is refused here, so a second CloseStream fails where a second
    // CloseFile would not.
    if (!p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    close_port(p);
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_CreateRef(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // A finished index is kept, so repeated calls cost nothing and also succeed without the checks
    // below.
    if (p.index_ready) return 1;
    if (!p.open || !p.file_mode) return refuse(p, PLAYM4_ORDER_ERROR);
    // An index thread still at work is ended first; the build starts over here.
    end_index_thread(p);
    return to_bool(build_index(p));
  });
}

namespace {
// Shared by Fast and Slow, which differ only in the sign of step. The realtime check comes first,
// so a realtime stream gets PLAYM4_SUPPORT_FILE_ONLY whether it plays or not.
PLAYM4_BOOL speed_step(int32_t n, int step) {
  return on_port(n, 0, [step](PlayerPort& p) {
    if (p.is_realtime_stream()) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    return to_bool(change_speed(p, step));
  });
}
}  // namespace

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Fast(int32_t n) { return speed_step(n, +1); }
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Slow(int32_t n) { return speed_step(n, -1); }

// The same answer as GetCapsEx gives for device 0.
RAVPLAYM4_API int32_t Rav_PlayM4_GetCaps() { return capabilities(0); }
RAVPLAYM4_API int32_t Rav_PlayM4_GetCapsEx(uint32_t device) { return capabilities(device); }

RAVPLAYM4_API uint32_t Rav_PlayM4_GetColorKey(int32_t n) {
  // The key is the one from the last SetOverlayMode with a nonzero flag, since switching the
  // overlay off leaves it alone.
  return on_port(n, 0u, [](PlayerPort& p) { return p.color_key; });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetCurrentFrameNum(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) -> uint32_t {
    // The 0 returned here can also be a real frame number; what marks the refusal is the error
    // recorded in the port's slot.
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    return p.current_frame_num;
  });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetCurrentFrameRate(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) -> uint32_t {
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    return p.current_frame_rate;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetDDrawDeviceInfo(uint32_t device, char* description,
                                                        int32_t description_size, char* name,
                                                        int32_t name_size, void** monitor) {
  return to_bool(
      display_device_info(device, description, description_size, name, name_size, monitor));
}

RAVPLAYM4_API int32_t Rav_PlayM4_GetDDrawDeviceTotalNums() { return display_device_count(); }

RAVPLAYM4_API uint32_t Rav_PlayM4_GetDisplayBuf(int32_t n) {
  // A port that does not play reports 0 buffers, even after SetDisplayBuf stored a count. This is
  // an answer and not a refusal, so no error is recorded.
  return on_port(n, 0u, [](PlayerPort& p) { return p.playing ? p.buffer_count : 0u; });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetFileHeadLength() { return mzq4::kFileHeadSize; }

RAVPLAYM4_API uint32_t Rav_PlayM4_GetFileTime(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) -> uint32_t {
    if (!p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    // The duration is held in 64ths of a second: 6400 gives 100 seconds, and 100 gives 1 because
    // the fraction is dropped. Results outside 32 bits are clamped to 0 or UINT32_MAX instead of
    // wrapping.
    int64_t seconds = p.duration >> 6;
    if (seconds < 0) return 0;
    return seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
  });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetFileTotalFrames(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) -> uint32_t {
    if (!p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    // The index counts from zero, so 249 means 250 frames, and -1 means an empty file with 0
    // frames.
    int64_t frames = p.last_frame_index + 1;
    if (frames < 0) return 0;
    return frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetKeyFramePos(int32_t n, uint32_t value, uint32_t kind,
                                                    PLAYM4_KEY_FRAME_POS* pos) {
  return on_port(n, 0, [=](PlayerPort& p) {
    // The last argument is the only difference from GetNextKeyFramePos, which passes true; both
    // searches share one function.
    return to_bool(get_key_frame_pos(p, value, kind, pos, false));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetNextKeyFramePos(int32_t n, uint32_t value, uint32_t kind,
                                                        PLAYM4_KEY_FRAME_POS* pos) {
  return on_port(n, 0, [=](PlayerPort& p) {
    return to_bool(get_key_frame_pos(p, value, kind, pos, true));
  });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetLastError(int32_t slot) {
  // The argument is an error slot and not a port, so on_port is not used: it would refuse the slot
  // that holds the errors of calls without a port, and would record a new error while doing so.
  return static_cast<uint32_t>(get_error(slot));
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetLastKeyDataSize(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) -> uint32_t {
    // Without a buffer from InitLastKeyBuf there is nothing to measure. While a source exists it
    // gives the size; without one, the buffer's own count is used.
    if (!p.last_key) return 0;
    uint64_t size = p.source ? p.source->last_key_data_size() : p.last_key->used;
    return static_cast<uint32_t>(size);
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetOverlayMode(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) -> PLAYM4_BOOL { return p.overlay_mode ? 1 : 0; });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetPictureQuality(int32_t n, PLAYM4_BOOL* flag) {
  return on_port(n, 0, [flag](PlayerPort& p) {
    if (!flag) return refuse(p, PLAYM4_PARA_OVER);
    *flag = p.picture_quality ? 1 : 0;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_GetPictureSize(int32_t n, int32_t* width, int32_t* height) {
  return on_port(n, 0, [=](PlayerPort& p) {
    if (!p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    // Both pointers are required; a caller cannot ask for one side alone.
    if (!width || !height) return refuse(p, PLAYM4_PARA_OVER);
    *width = p.width;
    *height = p.height;
    return 1;
  });
}

RAVPLAYM4_API float Rav_PlayM4_GetPlayPos(int32_t n) {
  return on_port(n, 0.0f, [](PlayerPort& p) -> float {
    // The mode is checked before the play state, so a stream port gets PLAYM4_SUPPORT_FILE_ONLY
    // even when stopped. The refusal arrives as 0.0, the same value as the start of the file.
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    return get_play_pos(p);
  });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetPlayedFrames(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) { return p.decoded_picture_count.load(); });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetPlayedTime(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) {
    // The time is in 64ths of a second, so 160 gives 2 whole seconds. A negative time counts as 0;
    // without the clamp the cast would make it a huge number.
    return static_cast<uint32_t>(std::max<int64_t>(p.last_shown_time, 0) >> 6);
  });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetPlayedTimeEx(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) {
    // Multiplying before the shift keeps the fraction: 160 gives 160000 >> 6 = 2500 ms, where
    // shifting first would give 2000.
    return static_cast<uint32_t>((std::max<int64_t>(p.last_shown_time, 0) * 1000) >> 6);
  });
}

RAVPLAYM4_API uint32_t Rav_PlayM4_GetSdkVersion() { return kSdkVersion; }

RAVPLAYM4_API uint32_t Rav_PlayM4_GetSourceBufferRemain(int32_t n) {
  return on_port(n, 0u, [](PlayerPort& p) { return p.source ? p.source->remaining() : 0u; });
}

RAVPLAYM4_API int32_t Rav_PlayM4_GetStreamOpenMode(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) { return static_cast<int32_t>(p.stream_open_mode); });
}

RAVPLAYM4_API uint16_t Rav_PlayM4_GetVolume(int32_t n) {
  return on_port(n, uint16_t{0}, [](PlayerPort& p) { return p.volume.load(); });
}

// Neither this nor RealeseDDraw does anything; the window is ignored. The device list belongs to
// InitDDrawDevice and ReleaseDDrawDevice.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_InitDDraw(PLAYM4_HWND) { return 1; }
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_RealeseDDraw() { return 1; }

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_InitDDrawDevice() {
  // GetDDrawDeviceInfo finds no device until this has filled the list.
  if (init_display_devices()) return 1;
  set_error(kNoPortSlot, PLAYM4_SYS_NOT_SUPPORT);
  return 0;
}

RAVPLAYM4_API void Rav_PlayM4_ReleaseDDrawDevice() { release_display_devices(); }

// A second InitLastKeyBuf replaces the port's earlier buffer, so that no
// buffer is left behind unreachable.
RAVPLAYM4_API char* Rav_PlayM4_InitLastKeyBuf(int32_t n, uint32_t size) {
  return on_port(n, static_cast<char*>(nullptr), [size](PlayerPort& p) -> char* {
    // Returning early keeps size - 1 below from wrapping round, and leaves the port's present
    // buffer in place.
    if (size == 0) return nullptr;
    auto buffer = std::make_unique<LastKeyBuffer>();
    // With nothrow a failed allocation becomes a null result here, before the port or its source
    // has been changed.
    buffer->data.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer->data) return nullptr;
    // The index of the last byte, not the size: 100 bytes give 99.
    buffer->last = size - 1;
    // The source gets a plain pointer while the port owns the buffer. It must be switched to the
    // new one before the move below frees the old one, or it would be left pointing at freed
    // memory.
    if (p.source) p.source->attach_last_key(buffer.get());
    p.last_key = std::move(buffer);
    // The caller gets a view into the port's memory: it must not free it, and the pointer is dead
    // once the buffer is replaced or released.
    return reinterpret_cast<char*>(p.last_key->data.get());
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ReleaseLastKeyBuf(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // The source has to let go of the buffer before it is freed on the next line.
    if (p.source) p.source->attach_last_key(nullptr);
    p.last_key.reset();
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_LockLastKeyBuf(int32_t n, uint32_t timeout_ms) {
  return on_port(n, 0, [timeout_ms](PlayerPort& p) -> PLAYM4_BOOL {
    if (!p.source) return 1;  // no ring: nobody holds its lock
    return to_bool(p.source->probe_lock(timeout_ms));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_UnlockLastKeyBuf(int32_t n) {
  // Changes nothing; a valid port number is all it takes to succeed.
  return on_port(n, 0, [](PlayerPort&) { return 1; });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_InputData(int32_t n, const char* data, uint32_t length) {
  return on_port(n, 0, [=](PlayerPort& p) {
    if (!p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    if (!data) return refuse(p, PLAYM4_PARA_OVER);
    // A missing source and a write that the source turns down give the same error, so
    // PLAYM4_BUF_OVER does not always mean a full buffer.
    if (!p.source || !p.source->write(data, length)) return refuse(p, PLAYM4_BUF_OVER);
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OneByOne(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    if (p.is_realtime_stream()) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    return to_bool(one_by_one(p));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OneByOneBack(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    // Stepping back needs a finished index as well as a playing port, which the forward step does
    // not ask for here; either one missing gives the same error.
    if (!p.index_ready || !p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    return to_bool(one_by_one_back(p));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OpenFile(int32_t n, const char* file_name) {
  return on_port(n, 0, [file_name](PlayerPort& p) -> PLAYM4_BOOL {
    return open_file(p, file_name) ? 1 : 0;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_OpenStream(int32_t n, const char* head, uint32_t head_length,
                                                uint32_t source_size) {
  return on_port(n, 0, [=](PlayerPort& p) -> PLAYM4_BOOL {
    return open_stream(p, head, head_length, source_size) ? 1 : 0;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Pause(int32_t n, uint32_t flag) {
  return on_port(n, 0, [flag](PlayerPort& p) {
    if (p.is_realtime_stream()) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    // Any nonzero flag pauses and 0 resumes.
    return to_bool(pause(p, flag != 0));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_PauseDecoder(int32_t n, uint32_t flag) {
  return on_port(n, 0, [flag](PlayerPort& p) {
    // Only the flag is set. Unlike Pause, this is open to realtime streams and to ports that do
    // not play.
    p.decoder_paused = flag != 0;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SpeedNormal(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    if (p.is_realtime_stream()) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    return to_bool(speed_normal(p));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Play(int32_t n, PLAYM4_HWND window) {
  // Play on a port that already plays means a return to normal speed: the new window is ignored
  // and SpeedNormal's refusal of realtime streams applies. valid_port must come first, because
  // port(n) may only be asked for a checked number.
  if (valid_port(n) && port(n).open && port(n).playing) return Rav_PlayM4_SpeedNormal(n);
  return on_port(n, 0, [window](PlayerPort& p) {
    if (!p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    // Without a window the pictures need the decode callback to go to, so one of the two must be
    // there.
    if (!window && !p.dec_callback) return refuse(p, PLAYM4_PARA_OVER);
    return to_bool(play(p, window));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_Stop(int32_t n) {
  return on_port(n, 0, [n](PlayerPort& p) {
    if (!p.playing) return 1;  // a port that does not play is stopped already
    // The sound is switched off before the play is stopped. StopSound clears g_sound_port only
    // when the switch succeeds, which is why the next line looks at it again.
    if (g_sound_port == n) Rav_PlayM4_StopSound();
    if (g_sound_port == n) g_sound_port = -1;  // the sound ends with the play anyway
    return to_bool(stop(p));
  });
}

// The one port with sound: PlaySound hands it over from the port that had
// it; the Share calls switch one port without looking at the others.
RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_PlaySound(int32_t n) {
  return on_port(n, 0, [n](PlayerPort& p) {
    if (!p.audio_present) return refuse(p, PLAYM4_ORDER_ERROR);
    if (g_sound_port == n) return 1;
    // The old port is silenced before the new one is switched on. With sound on port 3,
    // PlaySound(5) turns 3 off, turns 5 on and then stores 5; if 3 cannot be turned off, it keeps
    // the sound.
    if (g_sound_port >= 0 && !sound_switch().off(port(g_sound_port))) return 0;
    if (!sound_switch().on(p)) return 0;
    g_sound_port = n;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StopSound() {
  // A negative g_sound_port means no port has the sound, and stopping nothing counts as success.
  if (g_sound_port < 0) return 1;
  if (!sound_switch().off(port(g_sound_port))) return 0;
  // Cleared only after the switch succeeded, so a failed call can be repeated for the same port.
  g_sound_port = -1;
  return 1;
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_PlaySoundShare(int32_t n) {
  // g_sound_port is left alone, so StopSound does not act on a port that was switched on only
  // here; StopSoundShare is its counterpart.
  return on_port(n, 0, [](PlayerPort& p) -> PLAYM4_BOOL { return sound_switch().on(p) ? 1 : 0; });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StopSoundShare(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) -> PLAYM4_BOOL { return sound_switch().off(p) ? 1 : 0; });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_RefreshPlay(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    return to_bool(refresh_play(p));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_RegisterFileFun(int32_t n, PLAYM4_CreateFileFn create,
                                                     PLAYM4_CloseFileFn close,
                                                     PLAYM4_ReadFileFn read,
                                                     PLAYM4_SeekFileFn seek) {
  return on_port(n, 0, [=](PlayerPort& p) -> PLAYM4_BOOL {
    // A handle must be read, moved and closed by the same set of functions that created it, so the
    // set cannot change while a file is open.
    if (p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    // The four are taken together or not at all, since mixing them with the defaults would pass
    // foreign handles to functions that expect a plat::File.
    if (!create || !close || !read || !seek) return 0;
    p.create_fn = create;
    p.close_fn = close;
    p.read_fn = read;
    p.seek_fn = seek;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ResetSourceBufFlag(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // A port without a source has nothing to rearm, and the call still succeeds.
    if (p.source) p.source->rearm_low_callback();
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ResetSourceBuffer(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    if (p.source) p.source->reset();
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetSourceBufCallBack(int32_t n, uint32_t threshold,
                                                          PLAYM4_SourceBufCallBack callback,
                                                          uint32_t user, void*) {
  return on_port(n, 0, [=](PlayerPort& p) {
    // The port keeps the settings whether or not it has a source; a source that exists gets them
    // at once as well. The last parameter of the call is ignored.
    p.source_low_callback = callback;
    p.source_low_threshold = threshold;
    p.source_low_user = user;
    if (p.source) p.source->set_low_callback(threshold, callback, user);
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetCurrentFrameNum(int32_t n, uint32_t frame) {
  return on_port(n, 0, [frame](PlayerPort& p) {
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    // Going to a frame by its number needs the finished index; until then the call is refused in
    // the same way as on a port that does not play.
    if (!p.index_ready) return refuse(p, PLAYM4_ORDER_ERROR);
    return to_bool(set_current_frame_num(p, frame));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDDrawDevice(int32_t n, uint32_t device) {
  return on_port(n, 0, [device](PlayerPort& p) {
    // The count leaves out the default device, so it is also the highest valid number. With only
    // the default listed it is 0, and device 0 alone passes.
    if (device > static_cast<uint32_t>(display_device_count())) {
      return refuse(p, PLAYM4_PARA_OVER);
    }
    p.display_device = device;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDecCallBack(int32_t n, PLAYM4_DecCallBack callback) {
  return on_port(n, 0, [callback](PlayerPort& p) {
    // The callback is fixed for the length of a play. Null is refused, so this call can replace a
    // callback but not remove it.
    if (p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    if (!callback) return refuse(p, PLAYM4_PARA_OVER);
    p.dec_callback = callback;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDisplayBuf(int32_t n, uint32_t count) {
  return on_port(n, 0, [count](PlayerPort& p) {
    // The buffer count can be chosen only between opening and playing, within 1 to 50.
    if (!p.open || p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    if (count < 1 || count > 50) return refuse(p, PLAYM4_PARA_OVER);
    p.buffer_count = count;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDisplayCallBack(int32_t n,
                                                        PLAYM4_DisplayCallBack callback) {
  return on_port(n, 0, [callback](PlayerPort& p) {
    // Unlike the decode callback, this one may be changed during play, and null is accepted.
    p.display_callback = callback;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetDisplayRate(int32_t n, double factor) {
  return on_port(n, 0, [factor](PlayerPort& p) {
    // A factor that is not a finite number would stop the display timer.
    if (!std::isfinite(factor)) return refuse(p, PLAYM4_PARA_OVER);
    p.display_rate = factor;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetFileEndMsg(int32_t n, PLAYM4_HWND window,
                                                   uint32_t message) {
  return on_port(n, 0, [=](PlayerPort& p) {
    // The check is on the mode alone, so window and message can be set before or during the play
    // of a file.
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    p.end_window = window;
    p.end_message = message;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetFileRefCallBack(int32_t n,
                                                        PLAYM4_FileRefCallBack callback,
                                                        uint32_t user) {
  return on_port(n, 0, [=](PlayerPort& p) {
    // CreateRef builds an index only on an open port, so this refusal keeps the callback and its
    // user value from changing under such a build.
    if (p.open) return refuse(p, PLAYM4_ORDER_ERROR);
    p.index_callback = callback;
    p.index_user = user;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetIFrameCallBack(int32_t n, PLAYM4_IFrameCallBack callback,
                                                       uint32_t user) {
  return on_port(n, 0, [=](PlayerPort& p) {
    p.iframe_callback = callback;
    p.iframe_user = user;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetOverlayMode(int32_t n, PLAYM4_BOOL flag,
                                                    uint32_t color_key) {
  return on_port(n, 0, [=](PlayerPort& p) {
    if (p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    p.overlay_mode = flag != 0;
    // Switching the overlay off keeps the earlier key, and the color_key argument is then ignored.
    if (flag) p.color_key = color_key;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetPicQuality(int32_t n, PLAYM4_BOOL flag) {
  return on_port(n, 0, [flag](PlayerPort& p) -> PLAYM4_BOOL {
    // Stored first, so the wish is kept on a closed port too. On an open one the decoder is told
    // at once, and its answer becomes the result.
    p.picture_quality = flag != 0;
    if (p.open) return decoder_set_quality(p.decoder.get(), flag) ? 1 : 0;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetPlayPos(int32_t n, float position) {
  return on_port(n, 0, [position](PlayerPort& p) {
    // Written as a negated range so that NaN is refused: each comparison with NaN is false, and
    // testing for below 0 or above 1 would let it through.
    if (!(position >= 0.0f && position <= 1.0f)) return refuse(p, PLAYM4_PARA_OVER);
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    return to_bool(set_play_pos(p, position));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetPlayedTimeEx(int32_t n, uint32_t ms) {
  return on_port(n, 0, [ms](PlayerPort& p) {
    if (!p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    if (!p.file_mode) return refuse(p, PLAYM4_SUPPORT_FILE_ONLY);
    return to_bool(set_played_time_ex(p, ms));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetStreamOpenMode(int32_t n, uint32_t mode) {
  return on_port(n, 0, [mode](PlayerPort& p) {
    // The mode cannot change during a play; its value is stored without a range check.
    if (p.playing) return refuse(p, PLAYM4_ORDER_ERROR);
    p.stream_open_mode = mode;
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_SetVolume(int32_t n, uint16_t volume) {
  return on_port(n, 0, [volume](PlayerPort& p) {
    return to_bool(set_volume(p, volume));
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StartCapFile(int32_t n, const char* file_name) {
  return on_port(n, 0, [file_name](PlayerPort& p) -> PLAYM4_BOOL {
    return start_capture(p, file_name) ? 1 : 0;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_StopCapFile(int32_t n) {
  return on_port(n, 0, [](PlayerPort& p) {
    // Nothing is reported back from stop_capture, so this gives 1 on a valid port whether or not a
    // capture was running.
    stop_capture(p);
    return 1;
  });
}

RAVPLAYM4_API PLAYM4_BOOL Rav_PlayM4_ThrowBFrameNum(int32_t n, uint32_t count) {
  return on_port(n, 0, [count](PlayerPort& p) {
    if (count > 2) return refuse(p, PLAYM4_PARA_OVER);
    // The port holds the reverse of the count: 0 gives mode 2, 1 gives 1 and 2 gives 0. A larger
    // count would make the mode negative, hence the check above. Without a decoder the mode is
    // only stored.
    p.b_picture_mode = 2 - static_cast<int32_t>(count);
    if (p.decoder && !decoder_set_b_mode(p.decoder.get(), p.b_picture_mode)) {
      return refuse(p, PLAYM4_PARA_OVER);
    }
    return 1;
  });
}
