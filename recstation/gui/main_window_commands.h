// The running recorder's main window commands: the screen's handlers
// (MainScreenHooks::Handle) routed to the plain logic of main_commands.h and
// main_rights.h, over the main window (TMainFrm) and its screen widget. The
// Qt part here is thin: it reads the buttons' states and the mouse, and
// shows what the logic decides.
#pragma once
#include <QDialog>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recstation/app/dialog_services.h"
#include "recstation/app/main_commands.h"
#include "recstation/app/main_form.h"
#include "recstation/app/sequencing.h"
#include "platform/qt/switch_keys.h"
#include "recstation/gui/main_screen.h"

namespace rec::ui {
class LoginDialog;
class PasswordDialog;
class UtilityForm;
}  // namespace rec::ui

namespace rec::gui {

// The exit dialog TExitFrm with its question and the buttons given; a click
// on button i sets *chosen to i and accepts the dialog.
QDialog* MakeExitDialog(QWidget* parent, const std::vector<ExitButton>& buttons, int* chosen);

class MainWindowCommands : public QObject,
                           public MainRightsHost,
                           private LoginHost,
                           private DesktopHost,
                           private SequenceHost {
 public:
  MainWindowCommands(TMainFrm& form, MainScreenWidget& widget, MainScreenHooks& hooks);
  ~MainWindowCommands() override;

  // A screen handler by name with the control's Tag; false when the screen
  // does the plain part itself.
  bool Handle(const std::string& handler, int tag);
  // The logged-in or logged-out state of the controls.
  void ApplyRights(bool logged_in);
  // The login dialog's operator list is read again.
  void RefreshOperatorList();
  // One sequencing step of the current layout (the main timer's notice).
  void SequenceStep() { sequencer_.SequenceStep(); }

  // Injected in tests; the dialogs, the mixer and the clock otherwise.
  std::function<int()> show_login;     // kModalOk: login_name() is set
  std::function<int()> show_password;  // kModalOk or kModalNo
  std::function<std::string()> login_name;
  std::function<bool()> login_failed;
  std::function<uint16_t()> get_volume;
  std::function<void(uint16_t)> set_volume;
  std::function<int64_t()> now_seconds;
  // The exit dialog: the index of the button chosen, -1 when closed.
  std::function<int(const std::vector<ExitButton>&)> choose_exit;

  const CellEditor& cells() const { return cells_; }
  const LabelGesture& gesture() const { return gesture_; }
  const KeyboardHook& keyboard() const { return keyboard_; }
  PaneCursor pane_cursor(int camera) const;

  // MainRightsHost
  std::string CurrentOperator() override { return form_.CurrentOperator; }
  uint32_t CurrentRights() override { return form_.CurrentRights; }
  RecorderOptions Options() override { return form_.config().snapshot()->options; }
  StatusRetainState KeptState() override { return LoadStatusRetain(true); }
  void SaveKeptMonitorMode(uint8_t mode) override;
  uint8_t CameraState(int camera) override { return hooks_.CameraState(camera); }
  int MonitorPage() override { return widget_.MonitorPage(); }
  int RecordPage() override { return widget_.RecordPage(); }
  bool AlarmCallLive() override;
  void SetControlEnabled(const ControlEnable& control) override;
  void SetUserCaption(const std::string& caption) override;
  bool ModeButtonDown(int index) override;
  void SetModeButtonDown(int index, bool down) override { widget_.SetModeButtonDown(index, down); }
  void ClickModeButton(int index) override;
  uint8_t MonitorMode() override { return widget_.layouts().panes().MonitorMode; }
  bool ManualOn(int camera) override;
  void RecordCameraProc(int camera, bool on) override;
  void ClickFullScreen() override;
  bool KeypadLive() override;
  void ShowKeypad(bool show) override;
  void CloseMotionAndMaskDialogs() override;

  // What the recorder's dialogs reach of the recorder.
  const RecorderServices& services() const { return services_; }
  // A camera's motion-area or mask dialog is open.
  static bool MotionDialogOpen(int camera);
  static bool MaskDialogOpen(int camera);
  // The mask mode is in effect: its button is down and the operator logged
  // in now has RightVideoMask. The button keeps its state across a logout,
  // so the right is asked for at every use, not when it was pressed.
  bool MaskModeOn() const;

  // The background's double click, the camera-status picture's presses and
  // the keys while the desktop is locked (public for tests).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // LoginHost
  bool LoggedIn() override { return form_.logged_in(); }
  int ShowLoginForm() override;
  std::string AcceptedName() override;
  void LogIn(const std::string& name) override;
  void LogOut() override { form_.LogOut(); }
  void SetLoginHint(const std::string& hint) override;
  // DesktopHost
  int ShowPasswordForm() override;
  void Unlock() override;
  void Lock() override;

  void journal(int text, int camera = 0);
  void monitor_control(int tag);
  void record_button(int tag);
  void save_kept(int item);
  void show_desktop_state(bool unlocked);
  void pane_down(int camera);
  void pane_move(int camera);
  void pane_up(int camera);
  void pane_double_click(int camera);
  std::optional<CellGrid*> edited_grid(int camera, bool* mask);
  bool edit_cells(int camera, bool down);
  PictureRect picture_rect(int camera) const;
  void set_pane_cursor(int camera, PaneCursor c);

  void mode_button(int pane_count);
  void monitor_button(int tag);
  void choose_listen(int card);
  void exit_dialog();
  void window_list();
  void sequence_button();

  // SequenceHost
  bool Sequencing(int camera) override;
  bool Shown(int camera) override;
  void MonitorCameraProc(int camera, bool on) override;
  void RefreshMonitorPage(int page) override;

  TMainFrm& form_;
  RecorderServices services_;
  MainScreenWidget& widget_;
  MainScreenHooks& hooks_;
  std::unique_ptr<ui::LoginDialog> login_;
  std::unique_ptr<ui::PasswordDialog> password_;
  Sequencer sequencer_;
  std::unique_ptr<ui::UtilityForm> utility_;  // made on first use
  CellEditor cells_;
  CellGrid edit_grid_{};
  bool edit_mask_ = false;
  LabelGesture gesture_;
  KeyboardHook keyboard_;
  // With the lock, the window manager's switching keys are held back too.
  plat::qt::SwitchKeyBlock switch_keys_;
  int pan_x_ = 0, pan_y_ = 0;
  std::array<PaneCursor, kCameras + 1> cursors_{};
};

}  // namespace rec::gui
