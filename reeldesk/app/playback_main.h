// The playback program's main window as plain C++: the start-up and the link
// to the recorder, the per-channel state, the transport buttons and the
// position timer, the three play modes and the channel choice, four-channel
// synchronous play, the timeline's window, snapshots, the journal tick and
// the recent lists. The Qt window (reeldesk/ui) shows this state and turns
// clicks into these calls; tests drive it offscreen.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/net.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/player/channel_player.h"
#include "reeldesk/player/loading.h"
#include "reeldesk/search/recording_search.h"

namespace reeldesk {

inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;
inline constexpr uint32_t WM_PLAYER_FILE_END = 1057;
inline constexpr uint32_t WM_RECORDER_NOTIFY = 1325;
inline constexpr const char* kMainWindowClass = "Kos_REELSOLO";

// The recorder's launch line: window, message, id, operator; the sixth
// argument "0" starts in remote mode.
struct LaunchLine {
  plat::Hwnd launcher = 0;
  uint32_t message = 0;
  uint32_t id = 0;
  std::string operator_name = "UNLOGON";
  bool remote = false;
};
// args[0] is the program.
LaunchLine ParseLaunchLine(const std::vector<std::string>& args);

// The newest picture a channel showed, as 32-bit B G R A rows from the top.
struct ChannelPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint64_t count = 0;     // pictures shown so far
  double frame = -1;      // position of the picture (media engine); -1 unknown
};

// Writes a 24-bit BMP file (bottom-up rows) from B G R A rows.
bool WriteBmp(const std::string& win_path, int width, int height, const uint8_t* bgra);

// What the window does around the logic; every hook may be left empty.
struct WindowHooks {
  std::function<void()> changed;          // state to show again
  std::function<void()> yield;            // let messages run
  std::function<void()> wake;             // restore or bring the window to the front
  std::function<void(const std::string& text, const std::string& caption)> message_box;
  std::function<void()> picture;          // a channel has a new picture (any thread)
};

// Which build: the fuller build plays in three modes; the stand-alone build
// in single-channel mode only and offers check and repair.
enum class Build { Full, Solo };

class PlaybackMain : public SearchHooks {
 public:
  explicit PlaybackMain(Build build = Build::Full, const PlayerLibrary& lib = RavPlayM4Library());
  ~PlaybackMain() override;
  PlaybackMain(const PlaybackMain&) = delete;
  PlaybackMain& operator=(const PlaybackMain&) = delete;

  WindowHooks hooks;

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

  plat::Hwnd window() const { return hwnd_; }
  // "%5s%d. ": the caption strip of a channel without a camera.
  static std::string ChannelCaptionText_blank(int channel);
  plat::Hwnd video_panel(int channel) const { return panel_hwnd_[size_t(channel)]; }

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
  bool DateChosen() const { return search.date_chosen; }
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
  std::array<uint8_t, 5> ChannelStarted{}, ChannelSettled{}, ChannelAtLast{}, ChannelInSync{};
  std::array<std::string, 5> ChannelPendingStart, ChannelPendingEnd;
  std::array<std::string, 5> ChannelCaptionText;
  std::array<bool, 5> ChannelPanelVisible{false, true, false, false, false};
  std::array<std::string, 5> ChannelIcon;
  std::array<std::string, 5> ChannelButtonCaption{"", "1", "2", "3", "4"};

  // ---- pictures ----
  ChannelPicture picture(int channel) const;
  // The player library's display callback (any thread).
  static void DisplayCallback(int32_t port, char* data, int32_t size, int32_t width, int32_t height, int32_t stamp,
                              int32_t kind, int32_t reserved);

  // ---- playback control ----
  bool TimelineValid() const { return search.timeline_valid; }
  void OpenOneSpeedButtonClick();
  void OpenMuchSpeedButtonClick(bool down);
  void VideoFilePlay(int row, int channel);
  void PlayMediaPlay(int channel);
  void PauseMediaPlayer(int channel);
  void CloseMediaPlay(int channel);
  void SetPointMediaPlayer(int channel, int32_t frame, bool to_end);
  void PlaySpeedButtonClick();
  void StopSpeedButtonClick();
  void OnFirstSpeedButtonClick();
  void PrevFrameSpeedButtonClick();
  void NextFrameSpeedButtonClick();
  void OnLastSpeedButtonClick();
  void Mousebar1MouseDown();
  void Mousebar1MouseUp(int x, int width);
  void RateTrackBarMouseUp(int x, int width);
  void ChangePlayRate();
  void FileRecordButtonClick();
  void SynchroTimerTimer();
  bool Check_Shoot_Status() const;
  void ReSume_Video_Play();
  void Single_Screen_Show();
  void OnFileEnd(int channel);  // the player library's end message

  // ---- modes and channels ----
  void RouteSpeedButtonClick();
  void FourSySpeedButtonClick();
  void FourPlSpeedButtonClick();
  std::string Play_Term_Str_Return(int channel) const;
  void RePait_Term_Chioce(int channel, const std::string& text);
  void Synchro_RePait_Chioce(const std::string& text);
  void FullChar_Reco();
  void Chiose_Main_Play_Vidicon(int channel);
  void MainChioseCameraClick(int channel);
  // The search chain from the window's combos.
  void ChooseServer(const std::string& server);
  void ChooseCamera(const std::string& camera);
  void ChooseDate(const std::string& date);
  void SelectRow(int row);  // a click on a grid row of the selected channel

  // ---- four-channel synchronous play ----
  void SynChro_Chioce_Vidicon(const std::string& camera);  // ListBox1 -> ListBox2
  void UpSpeedButtonClick(const std::string& camera);
  void UpAllSpeedButtonClick();
  void FourRoute_Play_module(int channel);
  void FindSpecifiyReco(const std::string& path, int channel);
  void OpenTopFile(int main);
  void FastForWard_FastReverse(int channel);
  int LocateSyncFile(int channel, size_t& index);
  bool SyncOpenAndSeek(int channel, int where, size_t index);
  void SyncChannelsTick();
  void SyncSeek();
  void ClearSync(int channel);
  // The time a channel shows: its file's start + frame / 25 (seconds, as ParseStamp); nullopt without a file.
  std::optional<double> PresentedTime(int channel);

  // ---- timeline ----
  int64_t TimelineStart() const;
  double SecondsPerPixel(int width) const;
  std::vector<TimelineRow> TimelineRows(int channel) const;
  void ZoomSpeedButtonClick();
  void ShiftTimeline(bool right);
  void ReSumeSpeedButtonClick();
  void SetEventFilter(bool alarm, bool prealarm, bool instant, bool schedule);
  void SetTimeWindow(const std::string& start, const std::string& end);
  void FileStatusImageMouseUp(int x, int width);

  // ---- snapshots ----
  std::string SnapshotFile(int channel) const;
  // True when a snapshot was taken (the channel now shows it).
  bool ShootSpeedButtonClick();
  void VideoModeSpeedButtonClick();
  void Zoom_Para_Run(int channel, bool snapshot);
  std::string SnapshotSaveSuggestion() const;
  bool SaveSnapshotAs(const std::string& chosen);

  // ---- journal tick ----
  void Timer1Timer();

  // ---- layout ----
  void ChangeWindowSize(double zoom);
  void SetZoomMenu(double zoom);

  // SearchHooks
  // The search runs on the window's thread, which repaints nothing until it
  // returns: there is no busy state or disabled panel to show meanwhile.
  void set_panels_enabled(bool) override {}
  void set_busy(bool) override {}
  std::string computer_name() override { return plat::net::computer_name(); }
  // The window reads the timeline from the search when it repaints.
  void show_timeline(int) override { changed(); }
  void close_media_play(int channel) override { CloseMediaPlay(channel); OpenChannel(channel, ""); }
  void stop_channel(int channel) override { CloseMediaPlay(channel); }
  void choose_playing_channel(int channel) override { Chiose_Main_Play_Vidicon(channel); }
  void set_caption_strip(int channel, const std::string& t) override { ChannelCaptionText[size_t(channel)] = t; }
  void set_channel_button(int channel, const std::string& t) override { ChannelButtonCaption[size_t(channel)] = t; }
  void set_video_panel_visible(bool v) override { VideoPanelVisible = v; }
  void show_grid_only(int) override {}
  void reset_selected_display() override;
  void click_row(int channel) override;

 private:
  bool OpenChannel(int channel, const std::string& path);
  void AdvanceChannelFile(int channel);
  void UpdateChannelCaption(int channel);
  void PushRecentFile(const std::string& path);
  void ShowRowPanels(int channel);
  void SetPlayButton(bool pause_picture) { PlayButtonShowsPause = pause_picture; }
  void yield() { if (hooks.yield) hooks.yield(); }
  void changed() { if (hooks.changed) hooks.changed(); }
  bool has_file(int c) { return !unit.GetChannelFileName(c).empty(); }
  int state(int c) { return unit.GetChannelPlayState(c); }
  bool plays_or_paused(int c) { const int s = state(c); return s == 1 || s == 2; }
  void LoadRecentLists();
  void SaveRecentLists();
  void engine_picture(int channel, const mediaengine::Picture& p);
  plat::LResult on_message(const plat::Msg& m);

  plat::Hwnd hwnd_ = 0;
  std::array<plat::Hwnd, 5> panel_hwnd_{};
  bool closed_ = false;
  mutable std::mutex pictures_m_;
  std::array<ChannelPicture, 5> pictures_;
  double main_time_ = 0;  // seconds of the playing channel's time
};

// TrimJournalFile: keeps the newest lines of a text journal below `limit`
// bytes and drops `extra` lines more; the trimmed copy replaces the journal
// atomically ("ptemp.drv" in its folder), so a failure never loses it.
void TrimJournalFile(const std::string& path, uint64_t limit, int extra);

}  // namespace reeldesk
