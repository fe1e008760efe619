/*
 * Builds the list of main-window controls with their enabled state and applies it through
 * MainRightsHost at login and logout. One builder makes both lists, so a logout disables exactly
 * the controls that a login can enable. At login the controls and the user label come first, then
 * the kept state is replayed through the window's own click handlers. At logout the controls are
 * disabled first, then the view, the manual recordings and the keypad end unless an option keeps
 * them.
 */
#include "recstation/app/main_rights.h"

#include "recstation/app/pane_layout.h"
#include "recstation/devices/channel_control.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {

struct RightRow {
  const char* name;
  uint32_t right;
};
// The single controls after the channel buttons, in the table's order.
constexpr RightRow kRightRows[] = {
    {"UtilityBtn", RightUtility},          {"PlayBackBtn", RightPlayback},
    {"ExitBtn", RightExit},                {"Btn_ViewLog", RightJournal},
    {"Btn_MaskMode", RightVideoMask},      {"Btn_QualitySet", RightQuality},
    {"Btn_Listen", RightListen},           {"Btn_LoadDvrCfg", RightConfigApplet},
    {"Btn_WindowList", RightWindowList},
};

// A null context means logged out. Each condition tests it before reading a field, so the same
// pushes then give the full list with everything disabled.
std::vector<ControlEnable> control_states(const LoginControlContext* c) {
  std::vector<ControlEnable> out;
  const bool in = c != nullptr;
  // An empty camera_state callback counts as not usable, because calling an empty std::function
  // would throw.
  const auto usable = [&](int camera) { return in && c->camera_state && c->camera_state(camera) == kCameraUsable; };
  const bool record = in && (c->rights & RightRecord) != 0;
  for (int i = 1; i <= 9; ++i) out.push_back({"MonitorModeBtn", PaneCounts[size_t(i)], in});
  // Pages count from 0 and buttons from 1: button 5 on page 2 asks about camera 16 * 2 + 5 = 37.
  for (int i = 1; i <= 16; ++i) out.push_back({"MonitorBtn", i, in && usable(16 * c->monitor_page + i)});
  for (int i = 1; i <= 16; ++i) out.push_back({"RecordBtn", i, record && usable(16 * c->record_page + i)});
  // This one needs the record right alone; no camera state is asked.
  out.push_back({"RecordAllBtn", -1, record});
  out.push_back({"FullScreenBtn", -1, in && c->full_screen_option});
  for (const RightRow& r : kRightRows) out.push_back({r.name, -1, in && (c->rights & r.right) != 0});
  out.push_back({"Btn_AlarmCall", -1, in && c->alarm_call_live});
  return out;
}

}  // namespace

std::vector<ControlEnable> LoginControlStates(const LoginControlContext& c) { return control_states(&c); }
std::vector<ControlEnable> LogoutControlStates() { return control_states(nullptr); }

std::string UserCaption(const std::string& name) { return TextByNumber(10) + name; }

void ApplyLoginRights(MainRightsHost& host) {
  const RecorderOptions o = host.Options();
  LoginControlContext c;
  c.rights = host.CurrentRights();
  c.monitor_page = host.MonitorPage();
  c.record_page = host.RecordPage();
  c.full_screen_option = o.FullScreen;
  c.alarm_call_live = host.AlarmCallLive();
  // The callback holds a reference to host, so the context must not outlive this call.
  c.camera_state = [&host](int camera) { return host.CameraState(camera); };
  for (const ControlEnable& e : LoginControlStates(c)) host.SetControlEnabled(e);
  host.SetUserCaption(UserCaption(host.CurrentOperator()));
  if (o.StatusRetain) {
    const StatusRetainState kept = host.KeptState();
    const int seq = SequenceButtonIndex();
    // The click follows whether the kept flag is true or false, with the Down state set
    // beforehand.
    host.SetModeButtonDown(seq, kept.SEQ);
    host.ClickModeButton(seq);
    // A kept mode of 0 means none, and a mode that is already showing is not clicked a second
    // time.
    if (kept.MonitorMode != 0 && kept.MonitorMode != host.MonitorMode()) {
      host.SetModeButtonDown(kept.MonitorMode, true);
      host.ClickModeButton(kept.MonitorMode);
    }
    // A camera still recording manually, for example after a logout that let it continue, is not
    // started again.
    for (int camera = 1; camera <= kCameras; ++camera)
      if (host.CameraState(camera) == kCameraUsable && kept.RecordCamera[size_t(camera)] && !host.ManualOn(camera))
        host.RecordCameraProc(camera, true);
    if (kept.FullScreen) host.ClickFullScreen();
  }
  if (host.KeypadLive()) host.ShowKeypad(true);
}

void ApplyLogoutState(MainRightsHost& host) {
  const RecorderOptions o = host.Options();
  for (const ControlEnable& e : LogoutControlStates()) host.SetControlEnabled(e);
  host.SetUserCaption(UserCaption(""));
  if (!o.LogoutContinue) {
    // The mode is read once before the click, so the value saved below is the one that was
    // showing.
    const uint8_t mode = host.MonitorMode();
    if (mode != 0) {
      host.SetModeButtonDown(mode, false);
      host.ClickModeButton(mode);
      if (o.StatusRetain) host.SaveKeptMonitorMode(mode);
    }
  }
  // Only manual recordings are stopped here; a camera without one gets no call.
  if (!o.RLogoutContinue)
    for (int camera = 1; camera <= kCameras; ++camera)
      if (host.ManualOn(camera)) host.RecordCameraProc(camera, false);
  if (!o.PTZLogoutContinue && host.KeypadLive()) host.ShowKeypad(false);
  host.CloseMotionAndMaskDialogs();
}

}  // namespace rec
