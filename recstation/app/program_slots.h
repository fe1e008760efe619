// The programs the recorder starts, and the window handles of those that
// answer: eight ProgramWindowSlots, every command line the recorder builds,
// the registrations that fill the slots, the settings re-read that a
// configuration tool's end report triggers, and the closing of the started
// programs when the recorder closes.
//
// Programs are started through the platform launcher: the command line is
// split into an argument list and the program is started directly, never
// through a shell. Arguments that hold blanks or quotes are quoted so that
// they reach the program whole.
//
// Threads: launching and the handlers run on the main thread. The slots are
// also read by the alarm notices, which the recording thread may send, so
// each slot is an atomic handle.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/messages.h"
#include "recstation/state/config_store.h"
#include "recstation/state/window_slots.h"

namespace rec {

// ---- Command lines ----

// Kind of a settings program: the tool number it reports back with.
enum class SettingsProgram : int { Lensdesk = 1, Tapeplan = 2, Prefdesk = 3 };

// One argument as the Windows splitting rules read it back whole: unchanged
// when it holds no blank, tab or quote and is not empty; else in quotes, with
// the backslashes before a quote doubled and the quote escaped.
std::string quote_argument(std::string_view arg);
// The program word: in quotes when it holds a blank.
std::string quote_program(std::string_view path);

std::string PlaybackCommandLine(std::string_view folder, plat::Hwnd main_window,
                                std::string_view operator_name);
std::string SettingsCommandLine(SettingsProgram which, std::string_view folder,
                                plat::Hwnd main_window, int32_t mask_1_32,
                                std::string_view operator_name, int32_t mask_33_64);
std::string HousekeepingCommandLine(std::string_view folder);
std::string TiltpadServerCommandLine(std::string_view folder);
std::string TiltpadCommandLine(std::string_view folder, std::string_view computer_name);
std::string SirenlineCommandLine(std::string_view folder, plat::Hwnd main_window);
// The configuration applet: this platform has no control panel, so the
// applet is a program of its own that drives the applet library.
inline constexpr const char* kControlPanelCommandLine = "VqlCfg.exe";
inline constexpr const char* kPhotoManagerFile = "Snapshelf.Exe";
inline constexpr const char* kPhotoManagerClass = "KZC_SNAPSHELF";
inline constexpr const char* kTiltpadTitle = "Tiltpad";
// The main window classes by which a second start of the playback and the
// housekeeping program finds the running copy and brings it to the front
// instead of starting.
inline constexpr const char* kPlaybackClass = "Kos_REELSOLO";
inline constexpr const char* kHousekeepingClass = "KZC_HOUSEKEEPING";
// Whether a copy of the program with that main window class runs: a start
// then only brings it to the front, and the journal says that instead.
bool ProgramRunning(const char* window_class);
inline constexpr const char* kTiltpadServerTitle = "TiltpadServer";

// The two camera masks of the settings programs: bit n-1 of the first for
// cameras 1..32, bit n-33 of the second for 33..64, set for each camera whose
// state is usable (1) or present but not active (4).
template <class StateOf>
std::pair<int32_t, int32_t> SettingsCameraMasks(StateOf&& camera_state) {
  uint32_t a = 0, b = 0;
  for (int n = 1; n <= 64; ++n) {
    const int s = int(camera_state(n));
    if (s != 1 && s != 4) continue;
    if (n <= 32)
      a |= 1u << (n - 1);
    else
      b |= 1u << (n - 33);
  }
  return {static_cast<int32_t>(a), static_cast<int32_t>(b)};
}

// ---- Launching and the slots ----

// What launching needs from the rest of the main window. The defaults do
// nothing: no operator, no usable camera.
class LauncherHooks {
 public:
  virtual ~LauncherHooks() = default;
  virtual std::string operator_name() = 0;
  virtual uint8_t camera_state(int camera) = 0;
  virtual void write_journal(int text_number) = 0;
  // The display overlay freed for the playback program (code 90) and given
  // back (code 91).
  virtual void free_overlay() = 0;
  virtual void restore_overlay() = 0;
  // The playback button parks the current listen card; the playback
  // program's close sets it back.
  virtual void park_listen_card() = 0;
  virtual void restore_listen_card() = 0;
  virtual void alarm_call_button_enabled(bool on) = 0;
  // The alarm-calling program's window is kept above the others.
  virtual void make_topmost(plat::Hwnd h) = 0;
  // Time stamp on or off for a usable camera, after the time-stamp tool.
  virtual void apply_time_stamp(int camera, bool on) = 0;
};

// The keypad and its server register nowhere: one slower to come up than
// the look for its window after its start is taken when it is next needed.
// Fills slots 0 and 1 that are not live from the windows of those titles.
void FindLatePtzWindows(ProgramWindowSlots& slots);

class ProgramLauncher {
 public:
  ProgramLauncher(ProgramWindowSlots& slots, ConfigStore& config, LauncherHooks& hooks,
                  plat::Hwnd main_window);

  // The folder of the recorder's own executable, without a trailing
  // backslash (the platform's program folder unless set otherwise).
  void set_program_folder(std::string folder) { folder_ = std::move(folder); }
  const std::string& program_folder() const { return folder_; }

  // Each returns the started process, nullopt when it did not start (not
  // reported to the user: its slot stays empty).
  std::optional<int> StartPlayback();
  std::optional<int> StartSettingsProgram(SettingsProgram which);
  std::optional<int> StartHousekeeping();
  std::optional<int> StartSirenline();
  std::optional<int> StartControlPanel();
  // One applet at a time: when an applet's form (its logon or its
  // configuration window) is registered and live, it is asked to the front;
  // true when it was.
  bool BringControlPanelFront();
  std::optional<int> StartPhotoManager();
  // The PTZ server, then the keypad, each followed by a look for its window
  // by title (slots 1 and 0).
  void StartPtzPrograms();

  // Start-up: PTZ programs (keypad hidden) when the PTZ option is on; the
  // alarm-calling program when "Alarm Alert" is on.
  void StartupPrograms();
  // Shut-down: the alarm-calling program told (0, 0), WM_CLOSE to slots 6,
  // 2, 0 and 1 and to the photo manager, the map told (3, 0).
  void ClosePrograms();

  // The main window's handlers for the registrations; each returns true when
  // it took the message (codes it does not own are left to the caller).
  // WM_RECORDER_NOTIFY codes 4 and 5.
  bool HandleRecorderNotify(const plat::Msg& m);
  // WM_CFG_NOTIFY 1, 2, 3.
  bool HandleCfgNotify(const plat::Msg& m);
  // WM_ALARM_CALLER (0, window).
  bool HandleAlarmCaller(const plat::Msg& m);
  // WM_MAP_NOTIFY (2, window).
  bool HandleMapNotify(const plat::Msg& m);
  // WM_VIDHOST_CONTROL (3, dialog).
  bool HandleVidhostControl(const plat::Msg& m);

  // The 1-second timer's check: a playback program gone without its close
  // report empties slot 2 and posts (5, 0) to the main window. True when it
  // did.
  bool CheckPlaybackGone();

  // Buttons and menu entries that talk to the slots.
  void MapButton(bool down);
  void AlarmCallButton();
  void ServerStatusMenu();

  // A configuration tool ended: re-read the registry settings of tools 1
  // (alarm options), 5 (PTZ), 9 (time stamps) and 14 (daily power actions).
  // Only the low byte of the tool number counts.
  void ReReadToolSettings(int64_t tool);

 private:
  plat::Hwnd find_by_title(const char* title) const;

  ProgramWindowSlots& slots_;
  ConfigStore& config_;
  LauncherHooks& hooks_;
  plat::Hwnd main_window_;
  std::string folder_;
};

}  // namespace rec
