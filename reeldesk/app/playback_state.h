// The state every room of the playback program's main window shares: the
// launch line, the play mode and the selected and playing channels, the
// panels' texts, the per-channel flags, the players and the search. The rooms
// (transport, four-channel sync, timeline, snapshots, choice lists) work on
// it; the Qt window shows it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "reeldesk/app/playback_seams.h"
#include "reeldesk/player/channel_player.h"
#include "reeldesk/search/recording_search.h"

namespace reeldesk {

// The recorder's launch line: window, message, id, operator; the sixth
// argument "0" starts in remote mode.
struct LaunchLine {
  plat::Hwnd launcher = 0;
  uint32_t message = 0;
  uint32_t id = 0;
  std::string operator_name = "UNLOGON";
  bool remote = false;
};

// Which build: the fuller build plays in three modes; the stand-alone build
// in single-channel mode only and offers check and repair.
enum class Build { Full, Solo };

struct PlaybackState {
  PlaybackState(Build b, const PlayerLibrary& lib, SearchHooks* hooks) : build(b), unit(lib), search(hooks) {}

  // The window the state is shown in (none in tests of the logic alone).
  PlaybackWindow* window = nullptr;
  void changed() { if (window) window->changed(); }
  void yield() { if (window) window->yield(); }

  // ---- global state ----
  Build build;
  LaunchLine launch;
  int PlayMode = 1;
  int SelectedChannel = 1;
  int PlayingChannel = 1;
  std::string TempDir, JournalDir;
  int OsKind = 4;
  bool PrinterReady = true;
  std::array<std::string, 4> RecentFiles;
  std::array<std::string, 10> RecentServers;
  double WindowZoom = 1.0;
  bool FourSyncEnabled = false;  // FourSySpeedButton
  bool SyncEnabled = false;
  bool SliderDragging = false;
  bool FileOpened = false;
  bool VideoPanelVisible = true;
  bool FilePanelVisible = false;
  bool OpenMuchDown = false;
  int32_t SliderPosition = 0, SliderMax = 10;
  int RatePosition = 6;
  bool PlayButtonShowsPause = false;
  bool ZoomMenuEnabled = true;
  std::string Caption;
  std::string DispDate, DispTime, DispLen, DateTimeShow, DurationShow;
  std::string SingleState;
  std::array<std::string, 5> SyncStates, FreeStates;
  std::vector<std::string> CameraList1, CameraList2;  // ListBox1 (free cameras), ListBox2 (assigned)

  // ---- per channel (1..4) ----
  MediaPlayUnit unit;
  RecordingSearch search;
  std::array<uint8_t, 5> ChannelVideoMode{1, 1, 1, 1, 1};
  std::array<double, 5> ChannelZoom{1, 1, 1, 1, 1};
  std::array<uint8_t, 5> ChannelMultiFile{}, ChannelOpenFailed{};
  // The channel's run of rows has moved on to another recording since a row
  // was last chosen or Magnify last pressed.
  std::array<bool, 5> RunMovedOn{};
  std::array<uint8_t, 5> ChannelStarted{}, ChannelSettled{}, ChannelAtLast{}, ChannelInSync{};
  std::array<std::string, 5> ChannelPendingStart, ChannelPendingEnd;
  std::array<std::string, 5> ChannelCaptionText;
  // The end of the caption text that a narrow strip keeps whole (the length
  // and time of the picture; ChannelCaptionTail), when the text ends with it.
  std::array<std::string, 5> ChannelCaptionTailText;
  std::array<bool, 5> ChannelPanelVisible{false, true, false, false, false};
  std::array<std::string, 5> ChannelIcon;
  std::array<std::string, 5> ChannelButtonCaption{"", "1", "2", "3", "4"};

  bool DateChosen() const { return search.date_chosen; }
  bool TimelineValid() const { return search.timeline_valid; }
  void SetPlayButton(bool pause_picture) { PlayButtonShowsPause = pause_picture; }
  bool has_file(int c) { return !unit.GetChannelFileName(c).empty(); }
  int state(int c) { return unit.GetChannelPlayState(c); }
  bool plays_or_paused(int c) { const int s = state(c); return s == 1 || s == 2; }
  // ClickRow_RecordDisp: the grid's current row of channel c becomes its
  // selected file, and the timeline's start-time and length labels show it.
  void ClickRow_RecordDisp(int c);
  // The timeline's start-time and length labels back at their hints, as the
  // file-level reset leaves them (no row shown).
  void ResetRowLabels();
  // Check_Shoot_Status: the selected channel (in mode 2 every channel) shows video.
  bool Check_Shoot_Status() const;
  // "%5s%d. ": the caption strip of a channel without a camera.
  static std::string ChannelCaptionText_blank(int channel);
};

}  // namespace reeldesk
