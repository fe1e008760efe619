// The running recorder's hooks over its main window: what the program
// launcher asks of the window (the operator's name, journal lines, the
// alarm-caller button, the alarm-calling program kept in front, time stamps),
// the outside programs and their registrations routed through the launcher,
// and the recording decision's motion hooks (the motion dialog's slot, the
// start and stop of motion detection).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "recstation/app/dialog_services.h"
#include "recstation/app/main_seams.h"
#include "recstation/app/program_slots.h"
#include "recstation/recording/record_decision.h"

namespace rec {

class TMainFrm;

// The logged-in operator's name as the started programs and their journal
// lines get it; "" when nobody is logged in.
std::string CurrentOperatorName(const TMainFrm& form);

// What the motion and mask routines need of the main window without its
// screen: the card calls, the configuration, the channel records and
// channels, the window handle.
RecorderServices FormServices(TMainFrm& form);

// The launcher's hooks over the main window (set form before use).
class MainLauncherHooks : public LauncherHooks {
 public:
  TMainFrm* form = nullptr;
  std::string operator_name() override;
  uint8_t camera_state(int camera) override;
  // A journal line of the logged-in operator with the text by number.
  void write_journal(int text_number) override;
  void alarm_call_button_enabled(bool on) override;
  // The window is brought to the front (the platform keeps no topmost
  // layer of its own).
  void make_topmost(plat::Hwnd h) override;
  void apply_time_stamp(int camera, bool on) override;
  // The listen card is parked while the playback program runs (the Tag of
  // Btn_Listen); the playback program's farewell brings it back.
  void park_listen_card() override;
  void restore_listen_card() override;
  void free_overlay() override;
  void restore_overlay() override;
};

// The outside programs the recorder starts (the PTZ server and keypad, the
// alarm-calling program), their registrations, the re-read after a
// configuration tool, and the remote settings dump and journal extract
// ("system.opt"), all through one ProgramLauncher made on first use.
class MainProgramActions final : public ProgramActions, public MainLauncherHooks {
 public:
  MainProgramActions();
  ~MainProgramActions() override;
  void StartPtzPrograms(ProgramWindowSlots& slots) override;
  void StartAlarmCaller(plat::Hwnd main_window) override;
  void ReloadToolSettings(int tool_kind) override;
  bool RereadsToolSettings() const override { return true; }
  bool WriteSettingsDump() override;
  bool WriteJournalExtract(int32_t date, int further_days) override;
  bool HandleCfgNotify(const plat::Msg& m) override;
  bool HandleAlarmCaller(const plat::Msg& m) override;
  bool StartOutside(Outside which) override;
  void MapButton(bool down) override;
  // The launcher; nullptr before the main window exists.
  ProgramLauncher* launcher();

 private:
  std::unique_ptr<ProgramLauncher> launcher_;
};

// The recording decision's motion hooks: a camera's open motion-area dialog
// vetoes its motion alarms; the decision starts and stops motion detection
// with the motion routines (MotionDetectOn, the channel's capture, the
// library's check). They run on the recording thread: the routines keep to
// the calls and records that thread may use.
class MainDecisionHooks : public DecisionHooks {
 public:
  TMainFrm* form = nullptr;
  bool motion_dialog_open(int camera) override;
  void start_motion_detection(int camera) override;
  void stop_motion_detection(int camera) override;
};

}  // namespace rec
