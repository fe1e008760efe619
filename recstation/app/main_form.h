// The recorder's main window TMainFrm: its window of class "Kos_TKX5100_8Q"
// on the platform bus (drawn or not), the device start-up of FormCreate, the
// automatic login and the start of the recording thread in FormShow, the
// ordered shut-down of FormClose, the message table, and the two timers
// MainTimer (1 s) and AlarmTime (300 ms). Everything here runs on the main
// thread; other threads reach it only by posting to the window.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardlink/ordinals.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "recstation/app/main_seams.h"
#include "recstation/app/program_slots.h"
#include "recstation/app/sequencing.h"
#include "recstation/state/message_ids.h"
#include "recstation/app/startup_tools.h"
#include "recstation/devices/channel_control.h"
#include "recstation/devices/serial_peripheral.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config.h"
#include "recstation/state/config_store.h"
#include "recstation/state/journal.h"
#include "recstation/state/registry_options.h"

namespace rec {

class CardCalls;
class TComm;

inline constexpr uint32_t kMainTimerId = 1;
inline constexpr uint32_t kAlarmTimerId = 2;
inline constexpr uint32_t kMainTimerInterval = 1000;
inline constexpr uint32_t kAlarmTimerInterval = 300;
inline constexpr int kPowerGraceSeconds = 120;
inline constexpr int kStallSeconds = 5;
inline constexpr int32_t kInitMemNormal = -215;

// ExitKind: 1 reboot, 2 power off, anything else leaves the program only.
enum ExitKindValue : uint8_t { kExitNone = 0, kExitReboot = 1, kExitPowerOff = 2, kExitProgram = 3 };

// What the main window is built from. Everything but disk and comm is
// required (the constructor throws std::logic_error otherwise); the headless
// program brings its own screen and view.
struct MainFormParts {
  CardCalls* calls = nullptr;
  CardControllerLink* link = nullptr;
  AlarmActions* alarms = nullptr;
  ProgramActions* programs = nullptr;
  MainScreen* screen = nullptr;
  DiskSpaceLibrary* disk = nullptr;
  ChannelViewHooks* view = nullptr;
  TComm* comm = nullptr;  // the serial peripheral's port; none: no peripheral
  std::function<std::unique_ptr<RecordingThreadControl>(TMainFrm&)> make_recording_thread;
};

class TMainFrm {
 public:
  // config holds the registry options read by the program block.
  TMainFrm(MainFormParts parts, Configuration config);
  ~TMainFrm();
  TMainFrm(const TMainFrm&) = delete;
  TMainFrm& operator=(const TMainFrm&) = delete;

  // Registers the window and runs FormCreate. False when the start-up
  // stopped; exit_code() then says why (non-zero after a message box).
  bool Create();
  plat::Hwnd Handle() const { return hwnd_; }
  void FormShow();
  bool FormCloseQuery() const { return CloseAllowed; }
  // WM_CLOSE: FormCloseQuery, then FormClose and the end of the message loop.
  void Close();
  void FormClose();
  // The application's handler for an exception that reached the loop.
  void AppException(const std::string& class_name, const std::string& message);
  // Asks the window to close as the exit dialog's "close" does (SIGTERM).
  void RequestExit(uint8_t exit_kind);

  // Served inside a controller bus wait (the alarm pass's), a message that
  // closes the program or opens a message box is held back and posted again
  // once the bus command is done: the close must find the bus free to stop
  // the watchdogs, and a box must not hold the pass (and the watchdog's
  // feeding) open.
  plat::LResult WndProc(const plat::Msg& m);
  void MainTimerTimer();
  void AlarmTimeTimer();

  // Main window commands used here and by the screen.
  void LogIn(const std::string& user);
  void LogOut();
  // The watchdog test of a double click at (x, y): only near the top-left
  // corner, logged in or not (it is the site's check of the watchdog).
  bool WatchdogTest(int x, int y);

  // ---- State (main thread) ----
  bool CloseAllowed = false;
  uint8_t ExitKind = kExitNone;
  bool MainTimerIdle = true;
  bool WatchdogRunning = false;
  int ListenCard = 0;
  int ParkedListenCard = 0;  // the Tag of Btn_Listen
  int PreviousListenCard = 0;
  int AlarmTimeTag = 0;
  int StateLampTag = 0;
  bool LastRunAbnormal = false;
  bool WatchdogTestActive = false;
  plat::Hwnd LastForeground = 0;
  plat::WallTime StartTime{};
  plat::WallTime LastTickTime{};
  ProgramWindowSlots Slots;
  std::string CurrentOperator;
  uint32_t CurrentRights = 0;
  std::atomic<bool> LoggedIn{false};  // read by the recording thread too
  // Set by the login dialog's third refusal, cleared by a login.
  bool LoginFailed = false;
  std::string ComputerName;
  std::string Caption;
  int DiskUse = 0;
  int32_t RecordDriveMask = 0;  // the Drive option after the record-drive check
  uint64_t UsableFreeMb = 0;
  // The sizes of the recording drives the last disk check kept (the hint of
  // the disk-use label).
  RecordDriveSpace DriveSpace;
  std::array<uint8_t, kPictureCards + 1> Volumes{};
  // SeqBtn: the screen presses and releases it; the main timer posts the steps.
  SequenceTrigger Sequence;
  // The cameras whose card and channel no card has or whose channel would
  // not open at start, one line each saying which and why (the error log
  // has them too); only those in ChannelsToRetry may record later this run.
  std::vector<std::string> CannotRecord;
  // The drives said to be smaller than the reserve (bit 2 = C: .. 25 = Z:),
  // each once per run.
  uint32_t SmallDrivesSaid = 0;
  void say_small_drives(const std::vector<SmallDrive>& small, bool at_start);
  // The cameras whose channel did not open at start although a later channel
  // did: the main timer tries them again every kChannelRetrySeconds of the
  // clock until they open.
  std::vector<int> ChannelsToRetry;
  plat::WallTime NextChannelRetry{};
  // The kept state of [StatusRetain] as read at start (LoadStatusRetain);
  // a login brings it back when the StatusRetain option is on.
  StatusRetainState Kept;

  // What the recording thread and the screen share.
  ConfigStore& config() { return config_; }
  ChannelRecordStates& states() { return states_; }
  RecordRings& rings() { return rings_; }
  ChannelControl& channels() { return *channels_; }
  ChannelViewHooks& view() { return *parts_.view; }
  CardCalls& calls() { return *parts_.calls; }
  MainScreen& screen() { return *parts_.screen; }
  ProgramActions& programs() { return *parts_.programs; }
  Journal& journal() { return *journal_; }
  const CardScanState& scan() const { return scan_; }
  CardScanState& scan_state() { return scan_; }
  SerialPeripheral* serial() { return serial_.get(); }
  const CardPictureTable& pictures() const { return pictures_; }
  // The picture quality dialog edits the cards' loaded settings in place.
  CardPictureTable& pictures() { return pictures_; }
  bool timers_running() const { return timers_on_; }
  // How often the two timers have run (read from any thread): the site
  // checks that the alarm pass and the main timer keep their pace under load.
  uint64_t main_timer_ticks() const { return main_timer_ticks_.load(); }
  uint64_t alarm_passes() const { return alarm_passes_.load(); }
  bool recording_thread_running() const { return recording_ != nullptr; }
  int exit_code() const { return exit_code_; }
  bool cards_going_down() const { return cards_down_; }
  bool logged_in() const { return LoggedIn; }
  // The logged-in operator's name ("" when nobody), as the launcher passes
  // it to the programs it starts.
  const std::string& operator_name() const { return CurrentOperator; }
  // Set by FormClose when it has run through.
  bool closed() const { return closed_; }
  // The display overlay given to the playback program (code 90) and taken
  // back (code 91); nothing once the cards are going down.
  void free_overlay();
  void restore_overlay();

 private:
  bool FormCreate();
  void stop(int code);
  int message_box(int text, int caption, unsigned flags, const std::string& suffix = {});
  void start_timers();
  void stop_timers();
  void apply_camera_start(int camera);
  bool post_to_slot(int slot, uint32_t msg, plat::WParam w, plat::LParam l);
  uint8_t camera_state(int camera) const;

  void OnActivate(const plat::Msg& m);
  void OnRecorderNotify(const plat::Msg& m);
  void OnCfgNotify(const plat::Msg& m);
  void OnVidhostViewing(const plat::Msg& m);
  void OnRemoteFetch(const plat::Msg& m);
  void OnVidhostControl(const plat::Msg& m);
  void OnAlarmCaller(const plat::Msg& m);
  void OnMapNotify(const plat::Msg& m);
  void pass_to_cardlink(const plat::Msg& m, void (CardCalls::*fn)(TMessage*));

  MainFormParts parts_;
  ConfigStore config_;
  ChannelRecordStates states_;
  RecordRings rings_;
  std::unique_ptr<ChannelControl> channels_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<SerialPeripheral> serial_;
  std::unique_ptr<RecordingThreadControl> recording_;
  CardScanState scan_;
  CardPictureTable pictures_{};
  plat::Hwnd hwnd_ = 0;
  bool timers_on_ = false;
  bool main_timer_on_ = false;
  std::atomic<uint64_t> main_timer_ticks_{0};
  std::atomic<uint64_t> alarm_passes_{0};
  bool cards_down_ = false;
  static int channel_index(uint16_t card, uint16_t channel);
  void retry_unopened_channels();
  // Viewed channels whose stream the library could not start when their
  // viewer came (closed, or their processor restarting): tried every tick.
  std::vector<int> net_starts_pending_;
  void retry_net_starts();
  bool created_ = false;
  bool closed_ = false;
  int exit_code_ = 0;
  std::vector<plat::Msg> held_back_;
  plat::LResult handle_message(const plat::Msg& m);
};

// Texts of the form "...%d...%s..." filled without a format engine: the
// first %d takes n, the first %s takes s; "%%" is a percent sign.
// The exit dialog TExitFrm: its buttons (100 x 35 at top 326), each with its
// text number, left edge and exit kind (the Tag); OK buttons close the main
// window with that kind, the cancel button (kind 0) does nothing.
struct ExitButton {
  int text;
  int left;
  uint8_t tag;
  bool is_default;
  bool ok;
};
std::vector<ExitButton> ExitDialogButtons(uint32_t current_rights);
// The dialog's answer: the chosen button's kind, and the close when OK.
void ExitDialogChoice(TMainFrm& form, const ExitButton& chosen);

// The class name of an exception as the exception log writes it.
std::string exception_class_name(const std::exception& e);
std::string FormatText(std::string_view pattern, int n, std::string_view s);
// The clock label: "yyyy-mm-dd" CR "hh:mm:ss", the hour 1..12 and " AM"/" PM"
// when am_pm.
std::string ClockText(const plat::LocalTime& t, bool am_pm);

}  // namespace rec
