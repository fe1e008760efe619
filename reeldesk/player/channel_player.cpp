/*
 * Drives four playback channels, each through one of two backends: the PlayM4 library, reached
 * through a table of functions, or a media control of its own. container(c) picks the backend,
 * true meaning the library. For library channels the unit keeps its own record of play state,
 * sound owner and speed level, and those records decide which library calls a later command makes.
 * A file is opened first, then played, and starting it sets sound and speed again. Snapshots are
 * handed over as one mutex-guarded request, which the static display callback finds through a
 * process-wide pointer.
 */
#include "reeldesk/player/channel_player.h"

#include <atomic>
#include <cmath>

namespace reeldesk {

namespace {
// The unit whose snapshot request the display callback serves.
std::atomic<MediaPlayUnit*> g_unit{nullptr};

// Channel numbers start at 1 and serve unchanged both as array index and as the library's port
// number.
bool valid(int channel) { return channel >= 1 && channel <= 4; }
}  // namespace

// MediaPlayUnit calls the library only through such a table, so a different set of functions can
// be supplied to its constructor.
PlayerLibrary RavPlayM4Library() {
  PlayerLibrary l{};
  l.CloseFile = Rav_PlayM4_CloseFile;
  l.OpenFile = Rav_PlayM4_OpenFile;
  l.SetFileRefCallBack = Rav_PlayM4_SetFileRefCallBack;
  l.GetFileTime = Rav_PlayM4_GetFileTime;
  l.GetFileTotalFrames = Rav_PlayM4_GetFileTotalFrames;
  l.Play = Rav_PlayM4_Play;
  l.Pause = Rav_PlayM4_Pause;
  l.Stop = Rav_PlayM4_Stop;
  l.PlaySound = Rav_PlayM4_PlaySound;
  l.StopSound = Rav_PlayM4_StopSound;
  l.Fast = Rav_PlayM4_Fast;
  l.Slow = Rav_PlayM4_Slow;
  l.ThrowBFrameNum = Rav_PlayM4_ThrowBFrameNum;
  l.SetCurrentFrameNum = Rav_PlayM4_SetCurrentFrameNum;
  l.GetCurrentFrameNum = Rav_PlayM4_GetCurrentFrameNum;
  l.RefreshPlay = Rav_PlayM4_RefreshPlay;
  l.OneByOne = Rav_PlayM4_OneByOne;
  l.OneByOneBack = Rav_PlayM4_OneByOneBack;
  l.GetLastError = Rav_PlayM4_GetLastError;
  l.SetDisplayCallBack = Rav_PlayM4_SetDisplayCallBack;
  l.SetFileEndMsg = Rav_PlayM4_SetFileEndMsg;
  l.ConvertToBmpFile = Rav_PLayM4_ConvertToBmpFile;
  return l;
}

// Maps a speed step to a library level, where 6 is normal. The ends are flattened: steps 1 and 2
// both give 2, steps 10 and 11 both give 10. A step outside 1 to 11 gives normal speed.
int speed_level(int step) {
  static const int levels[12] = {6, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
  return step >= 1 && step <= 11 ? levels[step] : 6;
}

// The playing rate for a media control: step 2 gives 0.2, step 5 gives 0.8, step 6 gives 1 and
// step 11 gives 6. Steps beyond either end are held at 0.1 and 6.
double speed_rate(int step) {
  if (step <= 1) return 0.1;
  if (step <= 5) return (step - 1) * 0.2;
  if (step > 11) step = 11;
  return double(step - 5);
}

MediaPlayUnit::MediaPlayUnit(const PlayerLibrary& lib) : lib_(lib) {
  for (int c = 1; c <= 4; ++c) ChannelMediaControl[size_t(c)] = std::make_unique<mediaengine::MediaPlayer>();
  g_unit.store(this, std::memory_order_release);
}

MediaPlayUnit::~MediaPlayUnit() {
  MediaPlayUnit* self = this;
  // Clears the pointer only if it still names this unit, so a unit created later stays registered.
  g_unit.compare_exchange_strong(self, nullptr);
}

void MediaPlayUnit::GetChannelClientSize(int& width, int& height, int c) const {
  const ChannelView& v = container(c) ? ChannelVideoPanel[size_t(c)] : ChannelControlView[size_t(c)];
  width = v.width;
  height = v.height;
}

// The early return matters when switching off: StopSound names no port, so calling it for a
// channel that does not hold the sound would silence the one that does.
void MediaPlayUnit::SetChannelSound(int c, bool on) {
  if (!valid(c) || ChannelSoundOn[size_t(c)] == (on ? 1 : 0)) return;
  if (on) {
    // The library gives the sound to one port at a time.
    if (lib_.StopSound())
      for (int o = 1; o <= 4; ++o) ChannelSoundOn[size_t(o)] = 0;
    if (lib_.PlaySound(c)) ChannelSoundOn[size_t(c)] = 1;
  } else {
    if (lib_.StopSound()) ChannelSoundOn[size_t(c)] = 0;
  }
}

// Unmuting a library channel takes the sound away from the others, while each media control has a
// mute of its own.
void MediaPlayUnit::SetChannelMute(int c, bool mute) {
  if (!valid(c)) return;
  if (container(c)) SetChannelSound(c, !mute);
  else control(c).set_mute(mute);
}

// Counts from normal speed, so it must follow a fresh start of the file; a second call would add
// its steps to the first. Step 9 makes three Fast calls, step 3 three Slow calls.
void MediaPlayUnit::ApplyChannelSpeed(int c, int step) {
  if (!valid(c)) return;
  const int n = speed_level(step) - 6;
  for (int i = 0; i < n; ++i) lib_.Fast(c);
  for (int i = 0; i < -n; ++i) lib_.Slow(c);
}

void MediaPlayUnit::SetChannelSpeed(int c, int step) {
  if (!valid(c)) return;
  if (!container(c)) {
    control(c).set_rate(speed_rate(step));
    return;
  }
  lib_.ThrowBFrameNum(c, step > 6 ? 2 : 0);
  const int level = speed_level(step);
  // Fast and Slow are relative, so only the difference from the recorded level is sent: going from
  // level 8 to step 4 takes four Slow calls.
  const int d = level - ChannelPlayerLevel[size_t(c)];
  for (int i = 0; i < d; ++i) lib_.Fast(c);
  for (int i = 0; i < -d; ++i) lib_.Slow(c);
  ChannelPlayerLevel[size_t(c)] = level;
}

int MediaPlayUnit::GetChannelSpeed(int c) const { return valid(c) ? ChannelSpeed[size_t(c)] : 6; }

std::string MediaPlayUnit::GetChannelFileName(int c) const {
  if (!valid(c)) return "";
  return container(c) ? ChannelFileName[size_t(c)] : control(c).file_name();
}

bool MediaPlayUnit::OpenChannelFile(int c, std::string_view name) {
  if (!valid(c)) return false;
  if (!container(c)) {
    ChannelControlView[size_t(c)].visible = true;
    ChannelVideoPanel[size_t(c)].visible = false;
    // A file the engine cannot play is reported as such, not as opened.
    return control(c).set_file_name(name);
  }
  // The old file is closed before anything else, so an empty name simply unloads the channel and
  // returns false.
  lib_.CloseFile(c);
  ChannelControlView[size_t(c)].visible = false;
  ChannelVideoPanel[size_t(c)].visible = true;
  // With a callback set the library builds the key-frame index when the file opens.
  lib_.SetFileRefCallBack(c, IndexReadyCallback, ChannelVideoPanel[size_t(c)].hwnd);
  // Zeroed before the open, so a failed one does not leave the previous file's length behind.
  ChannelFileTime[size_t(c)] = 0;
  ChannelTotalFrames[size_t(c)] = 0;
  if (name.empty()) return false;
  const std::string n(name);
  if (!lib_.OpenFile(c, n.c_str())) return false;
  ChannelFileTime[size_t(c)] = int32_t(lib_.GetFileTime(c));
  ChannelTotalFrames[size_t(c)] = int32_t(lib_.GetFileTotalFrames(c));
  return true;
}

int32_t MediaPlayUnit::GetChannelTotalFrames(int c) {
  if (!valid(c)) return 0;
  // For a media control, duration and position take the place of frame counts, rounded to the
  // nearest whole number.
  if (!container(c)) return int32_t(std::lround(control(c).duration()));
  ChannelTotalFrames[size_t(c)] = int32_t(lib_.GetFileTotalFrames(c));
  return ChannelTotalFrames[size_t(c)];
}

int32_t MediaPlayUnit::GetChannelFrame(int c) {
  if (!valid(c)) return 0;
  if (!container(c)) return int32_t(std::lround(control(c).current_position()));
  return int32_t(lib_.GetCurrentFrameNum(c));
}

bool MediaPlayUnit::SeekChannelFrame(int c, int32_t f) {
  if (!valid(c)) return false;
  if (!container(c)) {
    control(c).set_current_position(f);
    return true;
  }
  // The library refuses a frame while it builds its key-frame index, and one
  // it cannot reach: take the nearest frame it accepts, earlier ones first.
  // Frames before the start are not asked for.
  if (f >= 0) lib_.SetCurrentFrameNum(c, uint32_t(f));
  // For frame 100 this tries 100 down to 76, then the next loop 101 up to 125. A slightly negative
  // target can still succeed in the second loop: -3 reaches frame 0 at k = 3. Below -25 nothing is
  // tried and the result is false.
  for (int32_t k = 0; k <= 24; ++k)
    if (f - k >= 0 && lib_.SetCurrentFrameNum(c, uint32_t(f - k))) return true;
  for (int32_t k = 1; k <= 25; ++k)
    if (f + k >= 0 && lib_.SetCurrentFrameNum(c, uint32_t(f + k))) return true;
  return false;
}

int MediaPlayUnit::GetChannelPlayState(int c) const {
  if (!valid(c)) return 0;
  return container(c) ? ChannelPlayState[size_t(c)] : control(c).play_state();
}

void MediaPlayUnit::ChannelClientToScreen(int x, int y, int c, int& sx, int& sy) const {
  const ChannelView& v = container(c) ? ChannelVideoPanel[size_t(c)] : ChannelControlView[size_t(c)];
  sx = v.left + x;
  sy = v.top + y;
}

bool MediaPlayUnit::GetChannelVisible(int c) const {
  if (!valid(c)) return false;
  return container(c) ? ChannelVideoPanel[size_t(c)].visible : ChannelControlView[size_t(c)].visible;
}

void MediaPlayUnit::SetChannelVisible(int c, bool visible) {
  if (!valid(c)) return;
  (container(c) ? ChannelVideoPanel[size_t(c)] : ChannelControlView[size_t(c)]).visible = visible;
}

// Commands are 1 play, 2 pause and 3 stop; others are ignored. The state kept for a library
// channel is 0 stopped, 1 paused, 2 playing.
void MediaPlayUnit::ChannelPlayControl(int c, int command) {
  if (!valid(c)) return;
  const size_t i = size_t(c);
  if (!container(c)) {
    if (command == 1) control(c).play();
    else if (command == 2) control(c).pause();
    else if (command == 3) control(c).stop();
    return;
  }
  switch (command) {
    case 1:
      // A paused file only resumes, keeping its position, sound and speed; any other state starts
      // it through Play.
      if (ChannelPlayState[i] == 1) {
        lib_.Pause(c, 0);
        ChannelPlayState[i] = 2;
        break;
      }
      lib_.Pause(c, 0);
      // Forgets the sound flag so that SetChannelSound below does not return early but really asks
      // the library for sound.
      ChannelSoundOn[i] = 0;
      ChannelPlayState[i] = lib_.Play(c, ChannelVideoPanel[i].hwnd) ? 2 : 0;
      if (ChannelPlayState[i] == 2 && ChannelFileTime[i] == 0) ChannelPlayState[i] = 0;  // shorter than a second
      SetChannelSound(c, true);
      ApplyChannelSpeed(c, ChannelSpeed[i]);
      break;
    case 2:
      lib_.Pause(c, 1);
      ChannelPlayState[i] = 1;
      break;
    case 3:
      lib_.Stop(c);
      // Does nothing if another channel holds the sound, so stopping this one leaves that one
      // audible.
      SetChannelSound(c, false);
      ChannelPlayState[i] = 0;
      break;
    default:
      break;
  }
}

void MediaPlayUnit::RefreshChannel(int c) {
  if (valid(c)) lib_.RefreshPlay(c);
}
void MediaPlayUnit::StepChannelForward(int c) {
  if (valid(c)) lib_.OneByOne(c);
}
void MediaPlayUnit::StepChannelBack(int c) {
  if (valid(c)) lib_.OneByOneBack(c);
}
uint32_t MediaPlayUnit::GetChannelLastError(int c) { return valid(c) ? lib_.GetLastError(c) : 0; }

// Also hooks up the display callback, without which a library channel would never serve a snapshot
// request.
void MediaPlayUnit::SetChannelEndMessage(int c, PLAYM4_HWND window, uint32_t message) {
  if (!valid(c)) return;
  lib_.SetDisplayCallBack(c, SnapshotDisplayCallback);
  lib_.SetFileEndMsg(c, window, message);
}

// Channel 0 accepts a picture from whichever channel shows one first. There is a single slot, so a
// new request replaces one still waiting.
void MediaPlayUnit::RequestSnapshot(std::string_view target, int channel) {
  std::lock_guard lk(snapshot_m_);
  snapshot_target_ = std::string(target);
  snapshot_channel_ = channel;
  snapshot_requested_ = true;
}

// Turns false once the request is served or cancelled. As the callback holds the lock while
// converting, a caller seeing false after a served request knows the conversion call has returned.
bool MediaPlayUnit::SnapshotRequested() const {
  std::lock_guard lk(snapshot_m_);
  return snapshot_requested_;
}

void MediaPlayUnit::CancelSnapshot() {
  std::lock_guard lk(snapshot_m_);
  snapshot_requested_ = false;
}

void MediaPlayUnit::SnapshotDisplayCallback(int32_t port, char* picture, int32_t size, int32_t width,
                                            int32_t height, int32_t, int32_t kind, int32_t) {
  MediaPlayUnit* u = g_unit.load(std::memory_order_acquire);
  if (!u) return;
  // The picture is written under the lock, so that a request the window
  // withdrew after its wait is never served late.
  std::lock_guard lk(u->snapshot_m_);
  if (!u->snapshot_requested_) return;
  // A request for one channel waits for a picture of that channel.
  if (u->snapshot_channel_ != 0 && u->snapshot_channel_ != port) return;
  u->snapshot_requested_ = false;
  u->lib_.ConvertToBmpFile(picture, size, width, height, kind, u->snapshot_target_.c_str());
}

// Empty on purpose: having a callback registered is what makes the library build the index.
void MediaPlayUnit::IndexReadyCallback(uint32_t, uint32_t) {}

}  // namespace reeldesk
