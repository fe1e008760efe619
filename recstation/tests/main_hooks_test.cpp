// The running recorder's hooks over its main window: the launcher's hooks
// (operator's name, journal lines, the alarm-caller button, the
// alarm-calling program in front, time stamps), the registrations routed
// through the launcher, and the recording decision's motion hooks. The main
// window runs in-process on the stand-in capture-card library with a site
// of 4 cameras on card 1, camera 2 with motion detection.
#include "recstation/app/main_hooks.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "recstation/app/main_form.h"
#include "recstation/app/motion_mask.h"
#include "recstation/state/journal.h"
#include "recstation/state/registry_options.h"
#include "recstation/tests/main_window_site.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

class ButtonScreen final : public rec::testing::NullMainScreen {
 public:
  void SetAlarmCallButton(bool enabled) override { alarm_button.push_back(enabled); }
  std::vector<bool> alarm_button;
};

using rectest::Peer;
using rectest::pump;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class MainHooksTest : public rectest::MainWindowSiteTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_site([](int n) {
      return std::string("ShowTimeLabel=0\r\nMotionDetectionEnable=") + (n == 2 ? "1" : "0") + "\r\n";
    }));

    rec::MainFormParts p;
    p.calls = fake_.calls.get();
    p.link = &link_;
    p.programs = &programs_;
    p.screen = &screen_;
    p.alarms = &alarms_;
    p.view = &view_;
    rec::Configuration c;
    rec::LoadRegistryOptions(c.options, c.cameras);
    form_ = std::make_unique<rec::TMainFrm>(p, std::move(c));
    programs_.form = form_.get();
    ASSERT_TRUE(form_->Create());
    fake_.reset();
  }
  void TearDown() override {
    if (form_ && !form_->closed()) form_->FormClose();
    form_.reset();
    drop_site();
  }
  void send(uint32_t msg, plat::WParam w, plat::LParam l) { form_->WndProc(plat::Msg{form_->Handle(), msg, w, l}); }
  std::string take_log() {
    std::string l = fake_.log();
    fake_.reset();
    return l;
  }

  ButtonScreen screen_;
  rec::MainProgramActions programs_;
  rec::testing::NullAlarmActions alarms_;
  rec::HeadlessView view_;
  std::unique_ptr<rec::TMainFrm> form_;
};

TEST_F(MainHooksTest, LauncherHooksActOnTheMainWindow) {
  rec::MainLauncherHooks& hooks = programs_;
  // The operator's name follows the login.
  EXPECT_EQ(hooks.operator_name(), "");
  form_->LogIn("SUPER");
  EXPECT_EQ(hooks.operator_name(), "SUPER");
  EXPECT_EQ(rec::CurrentOperatorName(*form_), "SUPER");

  // A launcher's journal line carries the operator.
  hooks.write_journal(rec::kJtHousekeepingStarted);
  const auto journal = plat::read_file(rec::OperateJournalPath(1), 64u << 20);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(contains(*journal, "][SUPER     ]" + rec::TextByNumber(rec::kJtHousekeepingStarted)));
  form_->LogOut();
  EXPECT_EQ(hooks.operator_name(), "");

  // The alarm-caller button of the screen; the caller's window to the front.
  hooks.alarm_call_button_enabled(false);
  hooks.alarm_call_button_enabled(true);
  EXPECT_EQ(screen_.alarm_button, (std::vector<bool>{false, true}));
  Peer caller;
  hooks.make_topmost(caller.h);
  pump();
  EXPECT_TRUE(caller.has(plat::WM_PLAT_SHOW, plat::kShowBringToFront, 0));

  // The time stamp of a camera on and off on its card channel, as the
  // settings just read say.
  form_->config().update([](rec::Configuration& c) { c.cameras[3].ShowTimeLabel = true; });
  take_log();
  hooks.apply_time_stamp(3, true);
  hooks.apply_time_stamp(3, false);
  const std::string log = take_log();
  EXPECT_TRUE(contains(log, "Set_Text_Option(1,3,1,125,177,275)")) << log;
  EXPECT_TRUE(contains(log, "Set_Text_Option(1,3,0,")) << log;
  EXPECT_EQ(int(hooks.camera_state(3)), int(rec::kCameraUsable));
  EXPECT_NE(int(hooks.camera_state(9)), int(rec::kCameraUsable));
}

// The applet's and the alarm-calling program's registrations reach the
// launcher: the slots fill and empty as before, a time-stamp tool's end
// re-reads the flags and applies them camera by camera, and the alarm
// options tool switching "Alarm Alert" off disables the alarm-caller button.
TEST_F(MainHooksTest, RegistrationsGoThroughTheLauncher) {
  Peer applet, caller;
  send(rec::WM_CFG_NOTIFY, 1, applet.h);
  EXPECT_EQ(form_->Slots.get(6), applet.h);
  send(rec::WM_CFG_NOTIFY, 3, 0);
  EXPECT_EQ(form_->Slots.get(6), 0u);

  // Cameras 1 and 3 stamped, 2 and 4 not.
  const uint8_t stamps = 0x05;
  plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, true)->write_binary("ShowTimeLabel", &stamps, 1);
  take_log();
  send(rec::WM_CFG_NOTIFY, 2, 0x100 + 9);  // only the low byte counts
  const std::string log = take_log();
  EXPECT_TRUE(contains(log, "Set_Text_Option(1,1,1,")) << log;
  EXPECT_TRUE(contains(log, "Set_Text_Option(1,2,0,")) << log;
  EXPECT_TRUE(contains(log, "Set_Text_Option(1,3,1,")) << log;
  EXPECT_TRUE(contains(log, "Set_Text_Option(1,4,0,")) << log;
  EXPECT_TRUE(form_->config().snapshot()->cameras[3].ShowTimeLabel);
  EXPECT_FALSE(form_->config().snapshot()->cameras[2].ShowTimeLabel);

  send(rec::WM_ALARM_CALLER, 7, caller.h);  // other codes: nothing
  EXPECT_EQ(form_->Slots.get(5), 0u);
  send(rec::WM_ALARM_CALLER, 0, caller.h);
  EXPECT_EQ(form_->Slots.get(5), caller.h);
  pump();
  EXPECT_TRUE(caller.has(plat::WM_PLAT_SHOW, plat::kShowBringToFront, 0));
  EXPECT_EQ(screen_.alarm_button, (std::vector<bool>{true}));

  // "Alarm Alert" on (the program is not there to start), then off: the
  // caller is told (0, 0), its slot emptied and the button disabled.
  set_option("Alarm Alert", 1);
  send(rec::WM_CFG_NOTIFY, 2, 1);
  EXPECT_TRUE(form_->config().snapshot()->options.AlarmAlert);
  set_option("Alarm Alert", 0);
  send(rec::WM_CFG_NOTIFY, 2, 1);
  pump();
  EXPECT_FALSE(form_->config().snapshot()->options.AlarmAlert);
  EXPECT_EQ(form_->Slots.get(5), 0u);
  EXPECT_TRUE(caller.has(rec::WM_ALARM_CALLER, 0, 0));
  EXPECT_EQ(screen_.alarm_button, (std::vector<bool>{true, false}));
}

// The recording decision's motion rule starts motion detection through the
// motion routines, its hook stops it, and an open motion-area dialog
// vetoes the rule before the library is asked.
TEST_F(MainHooksTest, DecisionMotionHooksStartAndStopDetection) {
  // The motion hooks alone; the alarm notices are the alarm actions'.
  struct MotionHooks final : rec::MainDecisionHooks {
    void alarm_begin(int, rec::AlarmKind) override {}
    void alarm_end(int, rec::AlarmKind) override {}
  } hooks;
  hooks.form = form_.get();
  rec::RecordDecision decision(form_->states(), form_->rings(), &form_->calls(), hooks);
  decision.set_configuration(form_->config().snapshot());
  auto& st = form_->states()[2];
  ASSERT_TRUE(st.MotionDetectOn.load()) << "started at start-up";

  hooks.stop_motion_detection(2);
  EXPECT_FALSE(st.MotionDetectOn.load());
  EXPECT_TRUE(contains(take_log(), "UnCheck_Video(1,2)"));

  EXPECT_FALSE(decision.MotionActive(2));
  EXPECT_TRUE(st.MotionDetectOn.load());
  EXPECT_TRUE(form_->channels().IsCaptureRunning(2));
  std::string log = take_log();
  EXPECT_TRUE(contains(log, "Check_Video(1,2)")) << log;
  EXPECT_TRUE(contains(log, "Get_VideoCheck_State(1,2)")) << log;

  rec::MotionDialogSlots().set(2, true);
  EXPECT_TRUE(hooks.motion_dialog_open(2));
  EXPECT_FALSE(decision.MotionActive(2));
  rec::MotionDialogSlots().set(2, false);
  log = take_log();
  EXPECT_FALSE(contains(log, "Get_VideoCheck_State")) << log;
  EXPECT_FALSE(hooks.motion_dialog_open(2));
}

}  // namespace
