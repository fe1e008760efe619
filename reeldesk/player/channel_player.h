// The per-channel player: routines that take a channel number 1 to 4 and hide
// which engine plays it: the stream-file player library RavPlayM4 (container
// files; channel n is its port n) or the media engine (AVI and ASF files).
// Positions and lengths are frame numbers at 25 per second on both.
//
// The main window owns one MediaPlayUnit and calls these routines on its
// thread; the player library calls SnapshotDisplayCallback on its timer thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "outside/mediaengine/media_engine.h"
#include "ravplaym4/ravplaym4.h"

namespace reeldesk {

// The player library's exports that the playback program binds by name.
struct PlayerLibrary {
  PLAYM4_BOOL (*CloseFile)(int32_t);
  PLAYM4_BOOL (*OpenFile)(int32_t, const char*);
  PLAYM4_BOOL (*SetFileRefCallBack)(int32_t, PLAYM4_FileRefCallBack, uint32_t);
  uint32_t (*GetFileTime)(int32_t);
  uint32_t (*GetFileTotalFrames)(int32_t);
  PLAYM4_BOOL (*Play)(int32_t, PLAYM4_HWND);
  PLAYM4_BOOL (*Pause)(int32_t, uint32_t);
  PLAYM4_BOOL (*Stop)(int32_t);
  PLAYM4_BOOL (*PlaySound)(int32_t);
  PLAYM4_BOOL (*StopSound)();
  PLAYM4_BOOL (*Fast)(int32_t);
  PLAYM4_BOOL (*Slow)(int32_t);
  PLAYM4_BOOL (*ThrowBFrameNum)(int32_t, uint32_t);
  PLAYM4_BOOL (*SetCurrentFrameNum)(int32_t, uint32_t);
  uint32_t (*GetCurrentFrameNum)(int32_t);
  PLAYM4_BOOL (*RefreshPlay)(int32_t);
  PLAYM4_BOOL (*OneByOne)(int32_t);
  PLAYM4_BOOL (*OneByOneBack)(int32_t);
  uint32_t (*GetLastError)(int32_t);
  PLAYM4_BOOL (*SetDisplayCallBack)(int32_t, PLAYM4_DisplayCallBack);
  PLAYM4_BOOL (*SetFileEndMsg)(int32_t, PLAYM4_HWND, uint32_t);
  PLAYM4_BOOL (*ConvertToBmpFile)(char*, int32_t, int32_t, int32_t, int32_t, const char*);
};
// The exports of the RavPlayM4 library.
PlayerLibrary RavPlayM4Library();

// Speed steps 1 to 11 (6 normal): the player library's level (2 to 10) and
// the media engine's rate (0.1 to 6).
int speed_level(int step);
double speed_rate(int step);

// A window on the screen: the channel's video panel or its media control.
struct ChannelView {
  PLAYM4_HWND hwnd = 0;  // the panel's window: the player draws there and posts the end message to it
  bool visible = false;
  int left = 0, top = 0;  // screen position of the client area
  int width = 352, height = 288;
};

constexpr uint8_t kMediaContainer = 4;

class MediaPlayUnit {
 public:
  explicit MediaPlayUnit(const PlayerLibrary& lib = RavPlayM4Library());
  ~MediaPlayUnit();
  MediaPlayUnit(const MediaPlayUnit&) = delete;
  MediaPlayUnit& operator=(const MediaPlayUnit&) = delete;

  // Per-channel state, index 1 to 4 (0 unused).
  std::array<uint8_t, 5> ChannelMediaType{};  // only 4 selects the player library
  std::array<std::unique_ptr<mediaengine::MediaPlayer>, 5> ChannelMediaControl;
  std::array<ChannelView, 5> ChannelControlView{};  // the media control's window
  std::array<ChannelView, 5> ChannelVideoPanel{};
  std::array<std::string, 5> ChannelFileName;
  std::array<uint8_t, 5> ChannelSpeed{6, 6, 6, 6, 6};
  std::array<uint8_t, 5> ChannelPlayState{};
  std::array<uint8_t, 5> ChannelSoundOn{};
  std::array<int32_t, 5> ChannelPlayerLevel{6, 6, 6, 6, 6};
  std::array<int32_t, 5> ChannelFileTime{};
  std::array<int32_t, 5> ChannelTotalFrames{};

  void GetChannelClientSize(int& width, int& height, int channel) const;
  void SetChannelSound(int channel, bool on);
  void SetChannelMute(int channel, bool mute);
  void ApplyChannelSpeed(int channel, int step);
  void SetChannelSpeed(int channel, int step);
  int GetChannelSpeed(int channel) const;
  std::string GetChannelFileName(int channel) const;
  bool OpenChannelFile(int channel, std::string_view name);
  int32_t GetChannelTotalFrames(int channel);
  int32_t GetChannelFrame(int channel);
  bool SeekChannelFrame(int channel, int32_t frame);
  int GetChannelPlayState(int channel) const;
  void ChannelClientToScreen(int x, int y, int channel, int& sx, int& sy) const;
  bool GetChannelVisible(int channel) const;
  void SetChannelVisible(int channel, bool visible);
  void ChannelPlayControl(int channel, int command);  // 1 play or resume, 2 pause, 3 stop
  void RefreshChannel(int channel);
  void StepChannelForward(int channel);
  void StepChannelBack(int channel);
  uint32_t GetChannelLastError(int channel);
  void SetChannelEndMessage(int channel, PLAYM4_HWND window, uint32_t message);

  // Snapshot hand-over: the next picture a container channel shows goes to
  // the file. channel 0 takes a picture of any channel.
  void RequestSnapshot(std::string_view target, int channel = 0);
  bool SnapshotRequested() const;
  // Withdraws a request that was not served; once this returns no picture
  // is written for it.
  void CancelSnapshot();

  // The player library's callbacks.
  static void SnapshotDisplayCallback(int32_t port, char* picture, int32_t size, int32_t width, int32_t height,
                                      int32_t stamp, int32_t kind, int32_t reserved);
  static void IndexReadyCallback(uint32_t entries, uint32_t user);

  const PlayerLibrary& library() const { return lib_; }

 private:
  bool container(int channel) const { return ChannelMediaType[size_t(channel)] == kMediaContainer; }
  mediaengine::MediaPlayer& control(int channel) const { return *ChannelMediaControl[size_t(channel)]; }
  PlayerLibrary lib_;
  mutable std::mutex snapshot_m_;
  bool snapshot_requested_ = false;
  std::string snapshot_target_;
  int snapshot_channel_ = 0;
};

}  // namespace reeldesk
