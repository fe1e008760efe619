/*
 * Builds the command lines of the recorder's companion programs, starts them and keeps track of
 * their windows. A start hands the program the recorder's window handle where it has to report
 * back; its message then reaches one of the Handle methods, which stores the sender's handle in
 * the shared slots. The two PTZ programs are found by window title instead. Buttons, the settings
 * re-read and the shut-down later reach the programs through those slots, so a slot must be filled
 * before they have any effect. Options are read from configuration snapshots, and changes go
 * through the store's update.
 */
#include "recstation/app/program_slots.h"

#include <utility>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/registry.h"
#include "recstation/state/message_ids.h"
#include "recstation/app/window_lookup.h"
#include "recstation/state/journal.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/shared_routines.h"

namespace rec {

// ---- Command lines ----

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      // The run is only counted here, because how many backslashes to write depends on the
      // character that ends it.
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes before a quote give n backslashes and the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so it still closes.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string quote_program(std::string_view path) {
  // No escaping is done, unlike quote_argument: program() always ends the path with a file name,
  // so no backslash can stand before the closing quote.
  if (path.find_first_of(" \t") == std::string_view::npos) return std::string(path);
  return "\"" + std::string(path) + "\"";
}

namespace {

std::string program(std::string_view folder, std::string_view file) {
  return quote_program(std::string(folder) + "\\" + std::string(file));
}

// Numbers are written as signed decimals, so a mask with its top bit set comes out negative:
// camera 32 alone gives -2147483648.
std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

std::string PlaybackCommandLine(std::string_view folder, plat::Hwnd main_window,
                                std::string_view operator_name) {
  // No operator: the line ends with the blank, so the playback program sees
  // three arguments and takes its own default name.
  return program(folder, "Reeldesk.exe") + " " + num(main_window) + " " + num(WM_RECORDER_NOTIFY) +
         " 4 " + (operator_name.empty() ? std::string() : quote_argument(operator_name));
}

std::string SettingsCommandLine(SettingsProgram which, std::string_view folder,
                                plat::Hwnd main_window, int32_t mask_1_32,
                                std::string_view operator_name, int32_t mask_33_64) {
  // The operator sits between other arguments: an empty name is written
  // as "" so that the arguments after it keep their places.
  const char* file = which == SettingsProgram::Lensdesk   ? "Lensdesk.exe"
                     : which == SettingsProgram::Tapeplan ? "Tapeplan.exe"
                                                          : "Prefdesk.exe";
  // The arguments are positional: main window, mask of cameras 1 to 32, message number, tool
  // number (1 to 3), operator, the literal 64, mask of cameras 33 to 64, and two zeros.
  return program(folder, file) + " " + num(main_window) + " " + num(mask_1_32) + " " +
         num(WM_RECORDER_NOTIFY) + " " + num(int(which)) + " " + quote_argument(operator_name) +
         " 64 " + num(mask_33_64) + " 0 0";
}

std::string HousekeepingCommandLine(std::string_view folder) {
  // "Kos" is the launch word without which that program ends at once.
  return program(folder, "Housekeeping.exe") + " Kos";
}

std::string TiltpadServerCommandLine(std::string_view folder) {
  return program(folder, "TiltpadServer.exe");
}

std::string TiltpadCommandLine(std::string_view folder, std::string_view computer_name) {
  return program(folder, "Tiltpad.exe") + " " + quote_argument(computer_name);
}

std::string SirenlineCommandLine(std::string_view folder, plat::Hwnd main_window) {
  return program(folder, "Sirenline.exe") + " " + num(main_window);
}

bool ProgramRunning(const char* window_class) { return plat::find_window(window_class, "") != 0; }

// ---- Launcher ----

ProgramLauncher::ProgramLauncher(ProgramWindowSlots& slots, ConfigStore& config,
                                 LauncherHooks& hooks, plat::Hwnd main_window)
    : slots_(slots), config_(config), hooks_(hooks), main_window_(main_window),
      folder_(plat::program_dir()) {
  while (folder_.size() > 3 && folder_.back() == '\\') folder_.pop_back();
}

// A program just started needs a moment to make its window.
plat::Hwnd ProgramLauncher::find_by_title(const char* title) const {
  return FindWindowAfterLaunch("", title);
}

std::optional<int> ProgramLauncher::StartPlayback() {
  hooks_.park_listen_card();
  // The running copy has to be looked for before the launch; afterwards the new program's own
  // window could be found and the journal would name the wrong event.
  hooks_.write_journal(ProgramRunning(kPlaybackClass) ? kJtPlaybackBroughtFront : kJtPlaybackStarted);
  return plat::win_exec(PlaybackCommandLine(folder_, main_window_, hooks_.operator_name()));
}

std::optional<int> ProgramLauncher::StartSettingsProgram(SettingsProgram which) {
  const int text = which == SettingsProgram::Lensdesk   ? kJtCameraSettingsStarted
                   : which == SettingsProgram::Tapeplan ? kJtRecordingSettingsStarted
                                                        : kJtOptionSettingsStarted;
  hooks_.write_journal(text);
  // The masks are taken at the moment of the start. With cameras 1, 3 and 33 in state 1 or 4, the
  // first mask is 1 + 4 = 5 and the second is 1.
  const auto masks = SettingsCameraMasks([&](int n) { return hooks_.camera_state(n); });
  return plat::win_exec(SettingsCommandLine(which, folder_, main_window_, masks.first,
                                            hooks_.operator_name(), masks.second));
}

std::optional<int> ProgramLauncher::StartHousekeeping() {
  hooks_.write_journal(ProgramRunning(kHousekeepingClass) ? kJtHousekeepingBroughtFront : kJtHousekeepingStarted);
  return plat::win_exec(HousekeepingCommandLine(folder_));
}

std::optional<int> ProgramLauncher::StartSirenline() {
  return plat::win_exec(SirenlineCommandLine(folder_, main_window_));
}

std::optional<int> ProgramLauncher::StartControlPanel() {
  return plat::win_exec(kControlPanelCommandLine);
}

bool ProgramLauncher::BringControlPanelFront() {
  // The applet registers its logon, then its configuration form, and
  // reports their end; a second applet would take the slot from the first,
  // whose form then stays out of reach.
  if (!slots_.live(kSlotConfigForm)) return false;
  return plat::request_show(slots_.get(kSlotConfigForm), plat::kShowBringToFront);
}

std::optional<int> ProgramLauncher::StartPhotoManager() {
  return plat::shell_execute(kPhotoManagerFile, "", folder_);
}

void ProgramLauncher::StartPtzPrograms() {
  // The result of either launch is not looked at; the slot simply takes whatever the title search
  // returns.
  plat::win_exec(TiltpadServerCommandLine(folder_));
  slots_.set(kSlotTiltpadServer, find_by_title(kTiltpadServerTitle));
  plat::win_exec(TiltpadCommandLine(folder_, ReadComputerName()));
  slots_.set(kSlotTiltpad, find_by_title(kTiltpadTitle));
}

void ProgramLauncher::StartupPrograms() {
  const auto c = config_.snapshot();
  if (c->options.PTZ) {
    StartPtzPrograms();
    // Only the start at program start-up hides the keypad. When the PTZ option is switched on
    // later, ReReadToolSettings calls StartPtzPrograms alone.
    if (slots_.live(kSlotTiltpad)) plat::request_show(slots_.get(kSlotTiltpad), plat::kShowHide);
  }
  if (c->options.AlarmAlert) StartSirenline();
}

void FindLatePtzWindows(ProgramWindowSlots& slots) {
  // A slot that is already live is left alone, so a known window is not replaced by another one
  // with the same title.
  for (const auto& [slot, title] : {std::pair{kSlotTiltpad, kTiltpadTitle}, std::pair{kSlotTiltpadServer, kTiltpadServerTitle}})
    if (!slots.live(slot)) slots.set(slot, plat::find_window("", title));
}

void ProgramLauncher::ClosePrograms() {
  const auto c = config_.snapshot();
  if (c->options.AlarmAlert) slots_.post_if_live(kSlotSirenline, WM_ALARM_CALLER, 0, 0);
  // This must come before the loop below, which posts only to live slots: a keypad or server
  // window that appeared late would otherwise get no WM_CLOSE.
  if (c->options.PTZ) FindLatePtzWindows(slots_);
  for (int slot : {kSlotConfigForm, kSlotReeldesk, kSlotTiltpad, kSlotTiltpadServer})
    slots_.post_if_live(slot, plat::WM_CLOSE, 0, 0);
  // The photo manager has no slot, so its window is looked up by class at this moment.
  if (plat::Hwnd photo = plat::find_window(kPhotoManagerClass, ""))
    plat::post_message(photo, plat::WM_CLOSE, 0, 0);
  slots_.post_if_live(kSlotMap, WM_MAP_NOTIFY, 3, 0);
}

bool ProgramLauncher::HandleRecorderNotify(const plat::Msg& m) {
  if (m.wparam == 4) {
    const auto h = static_cast<plat::Hwnd>(m.lparam);
    slots_.set(kSlotReeldesk, h);
    // The handle is stored first and then tested through the slot. The (4, 1) answer is posted
    // only after the overlay has been freed; a dead handle gets neither, yet the message still
    // counts as taken.
    if (slots_.live(kSlotReeldesk)) {
      hooks_.free_overlay();
      plat::post_message(h, WM_RECORDER_NOTIFY, 4, 1);
    }
    return true;
  }
  // Code 5 comes from the playback program's close or from CheckPlaybackGone, so both kinds of
  // ending give back the listen card and the overlay here.
  if (m.wparam == 5) {
    slots_.set(kSlotReeldesk, 0);
    hooks_.restore_listen_card();
    hooks_.restore_overlay();
    return true;
  }
  return false;
}

bool ProgramLauncher::HandleCfgNotify(const plat::Msg& m) {
  switch (m.wparam) {
    case 1:
      slots_.set(kSlotConfigForm, static_cast<plat::Hwnd>(m.lparam));
      return true;
    case 2:
      // For code 2 lparam carries a tool number, not a window handle as in code 1.
      ReReadToolSettings(m.lparam);
      return true;
    case 3:
      slots_.set(kSlotConfigForm, 0);
      return true;
    default:
      return false;
  }
}

bool ProgramLauncher::HandleAlarmCaller(const plat::Msg& m) {
  if (m.wparam != 0) return false;
  const auto h = static_cast<plat::Hwnd>(m.lparam);
  slots_.set(kSlotSirenline, h);
  hooks_.make_topmost(h);
  // The button becomes usable once the program has registered its window; ReReadToolSettings
  // disables it again when the alarm option goes off.
  hooks_.alarm_call_button_enabled(true);
  return true;
}

bool ProgramLauncher::HandleMapNotify(const plat::Msg& m) {
  if (m.wparam != 2) return false;
  const auto h = static_cast<plat::Hwnd>(m.lparam);
  slots_.set(kSlotMap, h);
  // The map stays hidden after registering until MapButton(true) shows it. A zero handle just
  // empties the slot.
  if (h != 0) plat::request_show(h, plat::kShowHide);
  return true;
}

bool ProgramLauncher::HandleVidhostControl(const plat::Msg& m) {
  if (m.wparam != 3) return false;
  slots_.set(kSlotVidhostStatus, static_cast<plat::Hwnd>(m.lparam));
  return true;
}

bool ProgramLauncher::CheckPlaybackGone() {
  const plat::Hwnd h = slots_.get(kSlotReeldesk);
  if (h == 0 || plat::is_window(h)) return false;
  // Emptying the slot first makes the report a single one: the next timer tick reads 0 and returns
  // before posting.
  slots_.set(kSlotReeldesk, 0);
  plat::post_message(main_window_, WM_RECORDER_NOTIFY, 5, 0);
  return true;
}

void ProgramLauncher::MapButton(bool down) {
  if (!slots_.live(kSlotMap)) return;
  if (down) {
    slots_.post_if_live(kSlotMap, WM_MAP_NOTIFY, 2, 0);
    plat::request_show(slots_.get(kSlotMap), plat::kShowNormal);
  } else {
    // Releasing the button only tells the map (2, 1); the window is not hidden from here.
    slots_.post_if_live(kSlotMap, WM_MAP_NOTIFY, 2, 1);
  }
}

void ProgramLauncher::AlarmCallButton() { slots_.post_untested(kSlotSirenline, WM_ALARM_CALLER, 1, 1); }

void ProgramLauncher::ServerStatusMenu() {
  slots_.post_if_live(kSlotVidhostStatus, WM_VIDHOST_CONTROL, 1, 0);
}

void ProgramLauncher::ReReadToolSettings(int64_t tool_number) {
  // For example, 0x0105 is handled as tool 5.
  const int tool = int(tool_number & 0xFF);
  // Taken before any update, so that cases 1 and 5 can compare the old option with the re-read one
  // and act only on a change. Without that comparison, every report with the option on would start
  // the programs again.
  const auto before = config_.snapshot();
  switch (tool) {
    case 1: {
      config_.update([](Configuration& c) { ReloadRegistryOptions(1, c.options, c.cameras); });
      const bool on = config_.snapshot()->options.AlarmAlert;
      if (on == before->options.AlarmAlert) return;
      if (on) {
        StartSirenline();
      } else {
        // The message goes out through the slot, so it has to be posted before the slot is
        // cleared.
        slots_.post_untested(kSlotSirenline, WM_ALARM_CALLER, 0, 0);
        slots_.set(kSlotSirenline, 0);
        hooks_.alarm_call_button_enabled(false);
      }
      return;
    }
    case 5: {
      config_.update([](Configuration& c) { ReloadRegistryOptions(5, c.options, c.cameras); });
      const bool on = config_.snapshot()->options.PTZ;
      if (on == before->options.PTZ) return;
      if (on) {
        StartPtzPrograms();
      } else {
        // Both windows are told to close while their slots still hold the handles; clearing comes
        // last.
        slots_.post_if_live(kSlotTiltpad, plat::WM_CLOSE, 0, 0);
        slots_.post_if_live(kSlotTiltpadServer, plat::WM_CLOSE, 0, 0);
        slots_.set(kSlotTiltpad, 0);
        slots_.set(kSlotTiltpadServer, 0);
      }
      return;
    }
    case 9: {
      // The key is opened only to see that it is there; if it cannot be opened, the options and
      // the cameras' time stamps stay as they are.
      if (!plat::RegKey::open(plat::RegRoot::Users, kOptionsKey, false)) return;
      config_.update([](Configuration& c) { ReloadRegistryOptions(9, c.options, c.cameras); });
      const auto c = config_.snapshot();
      // Only cameras in state 1 are touched. The camera array is indexed by the camera number
      // itself, so the loop runs from 1.
      for (int n = 1; n <= kCameras; ++n)
        if (hooks_.camera_state(n) == 1) hooks_.apply_time_stamp(n, c->cameras[size_t(n)].ShowTimeLabel);
      return;
    }
    case 14: {
      auto k = plat::RegKey::open(plat::RegRoot::Users, kOptionsKey, false);
      if (!k) return;
      // A value that is missing or out of range leaves its setting as it is.
      std::optional<uint16_t> off, reboot;
      // The cast keeps the bits, so a registry value of 0xFFFFFFFF reaches power_minute as -1 and
      // not as a large positive number.
      if (auto v = k->read_dword("Poweroff")) off = power_minute(static_cast<int32_t>(*v));
      if (auto v = k->read_dword("Reboot")) reboot = power_minute(static_cast<int32_t>(*v));
      if (!off && !reboot) return;
      // Both settings change within one update. A value that was accepted sets the minute and also
      // switches its action on.
      config_.update([&](Configuration& c) {
        if (off) {
          c.options.PowerOffOn = true;
          c.options.PowerOffMinute = *off;
        }
        if (reboot) {
          c.options.RebootOn = true;
          c.options.RebootMinute = *reboot;
        }
      });
      return;
    }
    default:
      return;
  }
}

}  // namespace rec
