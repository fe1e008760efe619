// What the recorder's dialogs, forms and app bar reach of the rest of the
// recorder: the capture-card calls, the configuration, the per-camera run
// records, the channel control, the cards' picture settings, the journal,
// the logged-in operator and his rights, the program window slots and the
// main window's panes. The main window fills one of these at start; every
// member may be left empty, and a dialog then does without it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/messages.h"
#include "recstation/app/operator_record.h"
#include "recstation/devices/channel_control.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config_store.h"
#include "recstation/state/registry_options.h"

namespace rec {

class CardCalls;
class Journal;

// The operator's rights word: the bits of operator_record.h (RightQuality,
// RightDesktop, ...), the same word the main window's rights use.

// The message the capture-card library posts to the main window with a
// camera's motion report.
inline constexpr uint32_t kMotionReportMessage = 1327;

struct RecorderServices {
  CardCalls* calls = nullptr;
  ConfigStore* config = nullptr;
  ChannelRecordStates* states = nullptr;
  ChannelControl* channels = nullptr;
  CardPictureTable* pictures = nullptr;
  Journal* journal = nullptr;
  CardList cards;  // the start-up scan's cards
  plat::Hwnd main_window = 0;

  // The logged-in operator's name ("" when nobody) and rights word.
  std::function<std::string()> current_operator;
  std::function<uint32_t()> current_rights;
  // A program window slot 0..7 (0 when empty).
  std::function<plat::Hwnd(int slot)> window_slot;
  // The options in force (the "Alarm Alert" registry option among them).
  std::function<RecorderOptions()> options;

  // The camera's display pane: repaint, set its hint text, and refresh the
  // camera's monitor button with the motion detection switch.
  std::function<void(int camera)> repaint_pane;
  std::function<void(int camera, std::string_view hint)> set_pane_hint;
  std::function<void(int camera, bool motion_enabled)> refresh_monitor_button;

  // Starting programs (WinExec and ShellExecute "open"); the platform's
  // when empty.
  std::function<std::optional<int>(std::string_view command_line)> win_exec;
  std::function<std::optional<int>(std::string_view file, std::string_view params,
                                   std::string_view dir)>
      shell_open;

  // The shared handlers of the main window that the app bar runs too.
  // A pane mouse mode button: its Tag when pressed down, 5 (no tool) when
  // released.
  std::function<void(int tool)> monitor_control;
  // The listen menu's choice: ListenCard := card (0 = off); the caller has
  // written the journal line.
  std::function<void(int card)> listen_card;
  // The desktop lock button pressed down (unlock: RightDesktop or the super
  // password) or released (lock); false when an unlock was refused (the
  // button pops back up).
  std::function<bool(bool down)> desktop_control;
  // The journal button: LastRunAbnormal := false before the viewer shows.
  std::function<void()> journal_opened;
  // Opens the help file ("TKX5100.hlp"); the platform's shell when empty.
  std::function<void()> open_help;

  // Helpers over the members above.
  std::string operator_name() const { return current_operator ? current_operator() : std::string(); }
  uint32_t rights() const { return current_rights ? current_rights() : 0; }
  bool has_right(uint32_t right) const { return (rights() & right) != 0; }
  void journal_text(int number) const;
  void journal_text(int number, int value) const;
  std::optional<int> run(std::string_view command_line) const;
};

// A text by number with its first "%d" replaced by value (no other format
// is read, so a text from the resource file cannot reach printf).
std::string format_text_number(std::string_view text, int value);

}  // namespace rec
