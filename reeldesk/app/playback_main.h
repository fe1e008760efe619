// The playback program's main window as plain C++: the start-up and the link
// to the recorder, the channels' pictures, the journal tick, the recent lists
// and the window zoom. The rooms of the window each live in their own class:
// the transport (transport.h), four-channel synchronous play (four_sync.h),
// the timeline (timeline.h), snapshots (snapshots.h) and the play modes with
// their choice lists (choice_lists.h); they share PlaybackState. The Qt
// window (reeldesk/ui) shows the state and turns clicks into the rooms'
// calls; tests drive it offscreen.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "reeldesk/app/channel_pictures.h"
#include "reeldesk/app/choice_lists.h"
#include "reeldesk/app/four_sync.h"
#include "reeldesk/app/playback_state.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/app/snapshots.h"
#include "reeldesk/app/timeline.h"
#include "reeldesk/app/transport.h"
#include "reeldesk/player/channel_player.h"
#include "reeldesk/player/loading.h"
#include "reeldesk/search/recording_search.h"

namespace reeldesk {

inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;
inline constexpr uint32_t WM_PLAYER_FILE_END = 1057;
inline constexpr uint32_t WM_RECORDER_NOTIFY = 1325;
inline constexpr const char* kMainWindowClass = "Kos_REELSOLO";

// args[0] is the program.
LaunchLine ParseLaunchLine(const std::vector<std::string>& args);

class PlaybackMain final : public SearchHooks, public PlaybackState {
 public:
  explicit PlaybackMain(Build build = Build::Full, const PlayerLibrary& lib = RavPlayM4Library());
  ~PlaybackMain() override;
  PlaybackMain(const PlaybackMain&) = delete;
  PlaybackMain& operator=(const PlaybackMain&) = delete;

  // The rooms.
  ChannelPictures pictures;
  Transport transport;
  FourChannelSync sync;
  TimelineControl timeline;
  Snapshots snapshots;
  ChoiceLists choice;

  // Start: a running copy (a window of our class) is woken and we end: false.
  static bool WakeRunningCopy();
  // FormCreate: creates the main window's platform window and the channels'
  // video panels, reads the launch line and the recent lists, fills the
  // local sources, applies the rename queue. False when the platform window
  // cannot be made.
  bool Create(const std::vector<std::string>& args);
  // FormClose: recent lists saved, channels closed, the recorder told.
  void Close();
  // The main window became active: the recorder is told (posted).
  void Activated();
  // Ends the delivery of pictures (the window goes): the players stop.
  void StopPictures();

  plat::Hwnd window_handle() const { return hwnd_; }
  plat::Hwnd video_panel(int channel) const { return panel_hwnd_[size_t(channel)]; }

  ChannelPicture picture(int channel) const { return pictures.get(channel); }
  // The player library's display callback (any thread).
  static void DisplayCallback(int32_t port, char* data, int32_t size, int32_t width, int32_t height, int32_t stamp,
                              int32_t kind, int32_t reserved);

  // ---- File > Open ----
  // The chosen recording plays on the selected channel as a played row is
  // opened: one of the channel's recording tree (root, server, camera, day)
  // is listed through the choice lists and its row opened, so that the
  // grid, the timeline and the transport serve it; any other file is loaded
  // and played as it is.
  void OpenFileClick(const std::string& path);
  // Where the open dialog starts: the deepest folder of the selected
  // channel's chosen server, camera and day that exists on its first
  // recording drive that has one; else the program's folder.
  std::string RecordingsFolder() const;
  // Where the snapshot's save dialog starts: the recorder's snapshot folder
  // (the one the photo manager lists), else the program's folder.
  static std::string SnapshotsFolder();

  // ---- journal tick ----
  void Timer1Timer();

  // ---- layout ----
  void ChangeWindowSize(double zoom);
  void SetZoomMenu(double zoom);

  // SearchHooks
  void set_panels_enabled(bool) override {}
  void set_busy(bool) override {}
  std::string computer_name() override;
  void close_media_play(int channel) override { transport.CloseMediaPlay(channel); transport.OpenChannel(channel, ""); }
  void stop_channel(int channel) override { transport.CloseMediaPlay(channel); }
  void click_row(int channel) override { timeline.ClickRow(channel); }
  void show_timeline(int) override {}
  void choose_playing_channel(int channel) override { choice.Chiose_Main_Play_Vidicon(channel); }
  void set_caption_strip(int channel, const std::string& t) override { ChannelCaptionText[size_t(channel)] = t; }
  void set_channel_button(int channel, const std::string& t) override { ChannelButtonCaption[size_t(channel)] = t; }
  void set_video_panel_visible(bool v) override { VideoPanelVisible = v; }
  void show_grid_only(int) override {}
  void reset_selected_display() override;

 private:
  void LoadRecentLists();
  void SaveRecentLists();
  plat::LResult on_message(const plat::Msg& m);

  plat::Hwnd hwnd_ = 0;
  std::array<plat::Hwnd, 5> panel_hwnd_{};
  bool closed_ = false;
};

// TrimJournalFile: keeps the newest lines of a text journal below `limit`
// bytes and drops `extra` lines more; the trimmed copy replaces the journal
// atomically ("ptemp.drv" in its folder), so a failure never loses it.
void TrimJournalFile(const std::string& path, uint64_t limit, int extra);

}  // namespace reeldesk
