// Test doubles for the recorder's seams that do nothing: no alarm actions,
// no outside programs, no screen, no launcher window, no decision or alarm
// hooks (no panes is the headless program's own rec::HeadlessView). A test
// derives its own double from one of these and overrides only what it
// watches; the program itself implements every hook.
#pragma once
#include <cstdint>
#include <string>

#include "platform/messages.h"
#include "platform/msgbox.h"
#include "recstation/app/main_rights.h"
#include "recstation/app/main_seams.h"
#include "recstation/app/program_slots.h"
#include "recstation/devices/alarm_actions.h"
#include "recstation/app/headless_view.h"
#include "recstation/recording/record_decision.h"

namespace rec::testing {

class NullAlarmActions : public AlarmActions {
 public:
  void ReadAlarmIoKinds() override {}
  bool StartCardWatchdogs() override { return false; }
  void StopCardWatchdogs() override {}
  void FeedCardWatchdogs() override {}
  void UpdateAlarmOutputs(bool) override {}
  void AlarmInputPass() override {}
  void AlarmSoundPass(uint64_t, bool) override {}
  void SetStartAlarmCounters(int, int) override {}
  void SetListenOutput(int, bool) override {}
};

class NullProgramActions : public ProgramActions {
 public:
  void StartPtzPrograms(ProgramWindowSlots&) override {}
  void StartAlarmCaller(plat::Hwnd) override {}
  void ReloadToolSettings(int) override {}
  bool RereadsToolSettings() const override { return false; }
  bool WriteSettingsDump() override { return false; }
  bool WriteJournalExtract(int32_t, int) override { return false; }
  bool HandleCfgNotify(const plat::Msg&) override { return false; }
  bool HandleAlarmCaller(const plat::Msg&) override { return false; }
  bool StartOutside(Outside) override { return false; }
  void MapButton(bool) override {}
};

class NullMainScreen : public MainScreen {
 public:
  void BuildMainScreen() override {}
  void SetCaption(const std::string&) override {}
  void SetClock(const std::string&) override {}
  void ShowDiskUse(int) override {}
  void SetStateLamp(int) override {}
  void ShowLogoPanel() override {}
  void CamerasCounted(int) override {}
  void SetAlarmCallButton(bool) override {}
  void Wake() override {}
  void ApplyRights(uint32_t, bool) override {}
  // The platform's box (in tests it is logged and answered with its default).
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    return plat::message_box(text, caption, flags);
  }
  void SequenceStep() override {}
  void RefreshOperatorList() override {}
  bool MotionOrMaskDialogOpen() override { return false; }
  bool PictureDialogOpen() override { return false; }
  void ShowRecordMode(int, uint8_t) override {}
  void SetAlarmVideoMask(int, bool) override {}
};

class NullLauncherHooks : public LauncherHooks {
 public:
  std::string operator_name() override { return ""; }
  uint8_t camera_state(int) override { return kCameraNone; }
  void write_journal(int) override {}
  void free_overlay() override {}
  void restore_overlay() override {}
  void park_listen_card() override {}
  void restore_listen_card() override {}
  void alarm_call_button_enabled(bool) override {}
  void make_topmost(plat::Hwnd) override {}
  void apply_time_stamp(int, bool) override {}
};

class NullDecisionHooks : public DecisionHooks {
 public:
  bool motion_dialog_open(int) override { return false; }
  void start_motion_detection(int) override {}
  void stop_motion_detection(int) override {}
  void alarm_begin(int, AlarmKind) override {}
  void alarm_end(int, AlarmKind) override {}
};

class NullAlarmHooks : public AlarmHooks {
 public:
  uint8_t camera_state(int) override { return kCameraNone; }
  void set_video_mask(int, bool) override {}
  bool capture_starved() override { return false; }
  void show_watchdog_image(int) override {}
  bool feed_suspended() override { return false; }
};

}  // namespace rec::testing
