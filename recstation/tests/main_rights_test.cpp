// The rights table of the main window, the restore at login and the
// continue options at logout.
#include "recstation/app/main_rights.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "recstation/devices/channel_control.h"

namespace {

using rec::ControlEnable;

// Reduces a state list to the names of its enabled controls, adding the tag when it is zero or
// more: tag 5 gives "MonitorBtn#5", while a negative tag leaves the bare name. A set drops order
// and repeats, so a control listed twice would not show here; the list's length is checked
// separately.
std::set<std::string> enabled_of(const std::vector<ControlEnable>& v) {
  std::set<std::string> s;
  for (const auto& e : v)
    if (e.enabled) s.insert(e.name + (e.tag >= 0 ? "#" + std::to_string(e.tag) : ""));
  return s;
}

// The controls expected on whatever the right, including no right at all. The sixteen monitor
// buttons belong here only while the context reports each of their cameras as usable.
std::set<std::string> always() {
  std::set<std::string> s;
  // Tag 0 is a real mode button, so it too must carry a suffix, "#0".
  for (int n : {1, 4, 6, 7, 8, 9, 16, 32, 0}) s.insert("MonitorModeBtn#" + std::to_string(n));
  for (int i = 1; i <= 16; ++i) s.insert("MonitorBtn#" + std::to_string(i));
  return s;
}

// Each row sets one right by itself and names what it adds to the common set. A right with an
// empty list must leave that set exactly as it is.
TEST(MainRights, EachRightAloneEnablesExactlyItsControls) {
  struct Case {
    uint32_t right;
    std::vector<std::string> extra;
  } cases[] = {
      {0, {}},
      {rec::RightConfigApplet, {"Btn_LoadDvrCfg"}},
      {rec::RightUtility, {"UtilityBtn"}},
      {rec::RightJournal, {"Btn_ViewLog"}},
      {rec::RightVideoMask, {"Btn_MaskMode"}},
      {rec::RightPlayback, {"PlayBackBtn"}},
      {rec::RightExit, {"ExitBtn"}},
      {rec::RightDesktop, {}},
      {rec::RightQuality, {"Btn_QualitySet"}},
      {rec::RightListen, {"Btn_Listen"}},
      {rec::RightRecord, {"RecordAllBtn", "RecordBtn#1", "RecordBtn#2", "RecordBtn#3", "RecordBtn#4", "RecordBtn#5",
                          "RecordBtn#6", "RecordBtn#7", "RecordBtn#8", "RecordBtn#9", "RecordBtn#10", "RecordBtn#11",
                          "RecordBtn#12", "RecordBtn#13", "RecordBtn#14", "RecordBtn#15", "RecordBtn#16"}},
      {rec::RightWindowList, {"Btn_WindowList"}},
      {rec::RightMotionSetup, {}},
      {0x1000, {}},  // stored, grants nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right);
    rec::LoginControlContext ctx;
    ctx.rights = c.right;
    // Every camera is usable here, so a camera button that stays off can only be due to the right
    // under test.
    ctx.camera_state = [](int) { return uint8_t(rec::kCameraUsable); };
    std::set<std::string> want = always();
    want.insert(c.extra.begin(), c.extra.end());
    const auto states = rec::LoginControlStates(ctx);
    // Equality of the sets catches both a control that is missing and one that a right should not
    // have enabled.
    EXPECT_EQ(enabled_of(states), want);
    // The list has 53 entries for every right, because disabled controls are reported too. A
    // caller can then apply the whole list and also switch off what an earlier operator had.
    EXPECT_EQ(states.size(), 9u + 16u + 16u + 1u + 1u + 9u + 1u);
  }
  EXPECT_TRUE(enabled_of(rec::LogoutControlStates()).empty());
  // Logout must cover as many controls as login does, even for a context left at its defaults; a
  // shorter list could leave a control on.
  EXPECT_EQ(rec::LogoutControlStates().size(), rec::LoginControlStates({}).size());
}

// A button's camera is page * 16 + button, with pages counted from 0. Monitor page 1 makes button
// 1 camera 17, and record page 2 makes button 3 camera 35.
TEST(MainRights, CamerasPagesFullScreenAndAlarmCall) {
  rec::LoginControlContext ctx;
  ctx.rights = rec::kAllRights;
  ctx.monitor_page = 1;
  ctx.record_page = 2;
  // Only cameras 17 and 35 are usable; 18 is not active.
  ctx.camera_state = [](int camera) {
    return uint8_t(camera == 17 || camera == 35 ? rec::kCameraUsable : rec::kCameraNotActive);
  };
  const auto on = enabled_of(rec::LoginControlStates(ctx));
  EXPECT_TRUE(on.count("MonitorBtn#1"));   // camera 17
  EXPECT_FALSE(on.count("MonitorBtn#2"));  // camera 18
  EXPECT_TRUE(on.count("RecordBtn#3"));    // camera 35
  // Button 1 on record page 2 is camera 33, which is not usable, so even full rights leave it off.
  EXPECT_FALSE(on.count("RecordBtn#1"));
  // All rights are held at this point, so this shows that the right alone is not enough without
  // the full screen option.
  EXPECT_FALSE(on.count("FullScreenBtn"));
  EXPECT_FALSE(on.count("Btn_AlarmCall"));  // SUPER too needs the live program
  ctx.full_screen_option = true;
  ctx.alarm_call_live = true;
  const auto on2 = enabled_of(rec::LoginControlStates(ctx));
  EXPECT_TRUE(on2.count("FullScreenBtn"));
  EXPECT_TRUE(on2.count("Btn_AlarmCall"));
}

// Records what the routines do, in order.
class FakeHost : public rec::MainRightsHost {
 public:
  // Only actions are logged here. The getters, the user caption and the enabling of controls stay
  // out, so the tests can compare the whole list without listing those calls.
  std::vector<std::string> calls;
  rec::RecorderOptions options;
  rec::StatusRetainState kept;
  uint8_t mode = 0;
  std::set<int> manual;
  bool keypad = true;
  std::string user_caption;

  std::string CurrentOperator() override { return "ALICE"; }
  uint32_t CurrentRights() override { return rec::RightRecord; }
  rec::RecorderOptions Options() override { return options; }
  rec::StatusRetainState KeptState() override { return kept; }
  void SaveKeptMonitorMode(uint8_t m) override { calls.push_back("save mode " + std::to_string(m)); }
  // Camera 4 is the one that cannot be used, which lets the login test keep a recording that must
  // not be restarted.
  uint8_t CameraState(int camera) override { return camera == 4 ? rec::kCameraNotActive : rec::kCameraUsable; }
  void SetUserCaption(const std::string& c) override { user_caption = c; }
  int MonitorPage() override { return 0; }
  int RecordPage() override { return 0; }
  bool AlarmCallLive() override { return false; }
  void SetControlEnabled(const rec::ControlEnable&) override {}
  bool ModeButtonDown(int) override { return false; }
  void SetModeButtonDown(int index, bool down) override {
    calls.push_back("mode " + std::to_string(index) + (down ? " down" : " up"));
  }
  // A click is only logged and does not change `mode`, so the routines read the same monitor mode
  // before and after it.
  void ClickModeButton(int index) override { calls.push_back("click mode " + std::to_string(index)); }
  uint8_t MonitorMode() override { return mode; }
  bool ManualOn(int camera) override { return manual.count(camera) != 0; }
  // `manual` is left alone as well: a camera switched off here still reads as on.
  void RecordCameraProc(int camera, bool on) override {
    calls.push_back("record " + std::to_string(camera) + (on ? " on" : " off"));
  }
  void ClickFullScreen() override { calls.push_back("full screen"); }
  bool KeypadLive() override { return keypad; }
  void ShowKeypad(bool show) override { calls.push_back(show ? "keypad show" : "keypad hide"); }
  void CloseMotionAndMaskDialogs() override { calls.push_back("close dialogs"); }
};

TEST(MainRights, LoginRestoresTheKeptStateInOrder) {
  FakeHost h;
  h.options.StatusRetain = true;
  // The current mode differs from the kept mode 3, so the expected clicks prove that the kept one
  // is restored.
  h.mode = 2;
  h.kept.SEQ = true;
  h.kept.MonitorMode = 3;
  h.kept.FullScreen = true;
  h.kept.RecordCamera[2] = true;  // usable, off: started
  h.kept.RecordCamera[3] = true;  // already on: left alone
  h.kept.RecordCamera[4] = true;  // not usable
  h.manual = {3};
  rec::ApplyLoginRights(h);
  // The order is part of the check: each button goes down before its click, the sequence button
  // (9) comes before the mode button, and the keypad is last. Of the three kept cameras only
  // camera 2 is started.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"mode 9 down", "click mode 9", "mode 3 down", "click mode 3",
                                               "record 2 on", "full screen", "keypad show"}));
  // Without StatusRetain only the keypad comes back.
  FakeHost plain;
  // The same kept state is supplied, so the missing calls can only come from the option being off.
  plain.kept = h.kept;
  rec::ApplyLoginRights(plain);
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"keypad show"}));
}

// Each option suppresses its own part of the logout: monitor the release and saving of the mode,
// record the stopping of cameras, ptz the hiding of the keypad. Closing the dialogs remains in
// every row.
TEST(MainRights, LogoutByEachContinueOption) {
  struct Case {
    bool monitor, record, ptz;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, false,
       {"mode 2 up", "click mode 2", "save mode 2", "record 5 off", "record 40 off", "keypad hide", "close dialogs"}},
      {true, false, false, {"record 5 off", "record 40 off", "keypad hide", "close dialogs"}},
      {false, true, false, {"mode 2 up", "click mode 2", "save mode 2", "keypad hide", "close dialogs"}},
      {false, false, true, {"mode 2 up", "click mode 2", "save mode 2", "record 5 off", "record 40 off", "close dialogs"}},
      {true, true, true, {"close dialogs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor) + std::to_string(c.record) + std::to_string(c.ptz));
    FakeHost h;
    h.options.StatusRetain = true;
    h.options.LogoutContinue = c.monitor;
    h.options.RLogoutContinue = c.record;
    h.options.PTZLogoutContinue = c.ptz;
    h.mode = 2;
    // Camera 40 lies on the third page while the host shows page 0, so recordings outside the
    // visible page must be stopped too.
    h.manual = {5, 40};
    rec::ApplyLogoutState(h);
    EXPECT_EQ(h.calls, c.calls);
    // The caption is reset to the one for an empty operator name under every combination of
    // options.
    EXPECT_EQ(h.user_caption, rec::UserCaption(""));
  }
  // No monitor mode on: nothing to release or keep.
  FakeHost idle;
  // With the keypad not live there is nothing to hide, so no hide call is expected either.
  idle.keypad = false;
  rec::ApplyLogoutState(idle);
  EXPECT_EQ(idle.calls, (std::vector<std::string>{"close dialogs"}));
}

}  // namespace
