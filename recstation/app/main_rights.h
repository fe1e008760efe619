// The operator's rights on the main window: which controls a login enables
// (and a logout disables), the restore of the kept state at login, and what
// a logout ends by the three continue options. Plain C++: the screen and the
// recorder are reached through MainRightsHost; ApplyLoginRights and
// ApplyLogoutState run on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recstation/app/operator_record.h"
#include "recstation/state/config.h"

namespace rec {

// One control of the rights table: its name in the screen table and its Tag
// (-1 when the name is unique; the mode buttons by their pane count, the
// channel buttons by their place 1..16).
struct ControlEnable {
  std::string name;
  int tag = -1;
  bool enabled = false;
  bool operator==(const ControlEnable&) const = default;
};

struct LoginControlContext {
  uint32_t rights = 0;
  int monitor_page = 0;  // 0..3
  int record_page = 0;
  bool full_screen_option = false;  // VqlSystem.ini FullScreen
  bool alarm_call_live = false;     // slot 5 holds a live window
  std::function<uint8_t(int camera)> camera_state;
};

// Every control of the table with its state at login, in the table's order.
std::vector<ControlEnable> LoginControlStates(const LoginControlContext& c);
// The same controls, all disabled (logout).
std::vector<ControlEnable> LogoutControlStates();

// What the two routines ask of the main window and the recorder.
class MainRightsHost {
 public:
  virtual ~MainRightsHost() = default;
  virtual std::string CurrentOperator() = 0;
  virtual uint32_t CurrentRights() = 0;
  virtual RecorderOptions Options() = 0;
  virtual StatusRetainState KeptState() = 0;
  virtual void SaveKeptMonitorMode(uint8_t mode) = 0;
  virtual uint8_t CameraState(int camera) = 0;
  virtual int MonitorPage() = 0;
  virtual int RecordPage() = 0;
  virtual bool AlarmCallLive() = 0;
  virtual void SetControlEnabled(const ControlEnable& control) = 0;
  virtual void SetUserCaption(const std::string& caption) = 0;
  // The mode button (1..9): its Down state, setting it, and its click
  // handler (MonitorModeClick, or SeqBtnClick for the ninth).
  virtual bool ModeButtonDown(int index) = 0;
  virtual void SetModeButtonDown(int index, bool down) = 0;
  virtual void ClickModeButton(int index) = 0;
  virtual uint8_t MonitorMode() = 0;
  virtual bool ManualOn(int camera) = 0;
  virtual void RecordCameraProc(int camera, bool on) = 0;
  virtual void ClickFullScreen() = 0;
  // The PTZ keypad (slot 0): live or not, and show or hide it.
  virtual bool KeypadLive() = 0;
  virtual void ShowKeypad(bool show) = 0;
  virtual void CloseMotionAndMaskDialogs() = 0;
};

// The user label's caption: text 10, followed by the operator's name when
// one is logged in.
std::string UserCaption(const std::string& name);

void ApplyLoginRights(MainRightsHost& host);
void ApplyLogoutState(MainRightsHost& host);

}  // namespace rec
