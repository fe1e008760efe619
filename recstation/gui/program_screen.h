// The recorder program's main screen: the MainScreen of the main window
// drawn by MainScreenWidget, and the channel display's view of its panes.
//
// The program creates one before the main window (it is the window's view
// hooks), attaches the window once it exists, and the window's start-up
// builds the widget (BuildMainScreen) when the cards and the configuration
// are known.
#pragma once
#include <QPointer>
#include <memory>
#include <string>

#include "recstation/app/main_form.h"
#include "recstation/app/main_seams.h"
#include "recstation/app/pane_layout.h"
#include "recstation/app/program.h"
#include "recstation/devices/channel_control.h"
#include "recstation/gui/main_screen.h"
#include "recstation/dialogs/app_bar_form.h"
#include "recstation/dialogs/start_form.h"
#include "recstation/gui/main_window_commands.h"

namespace rec::gui {

class ProgramScreen final : public MainScreen, public ChannelViewHooks, private MainScreenHooks {
 public:
  ProgramScreen();
  ~ProgramScreen() override;
  void attach(TMainFrm& form) { form_ = &form; }
  // How the windowed program runs the recorder on this screen: the screen
  // and the channel display's view, the start form while the main window
  // starts up, the app bar once it has (the caller adds the message loop).
  ProgramOptions program_options();
  // The start form while the main window starts up; nullptr after.
  ui::StartForm* start_form() const { return start_form_.get(); }
  // The app bar, made once the main window has started; nullptr before.
  ui::AppBar* app_bar() const { return app_bar_; }
  // The widget once BuildMainScreen has run; nullptr before.
  MainScreenWidget* widget() const { return widget_.get(); }
  // The main window's commands once the screen is built; nullptr before.
  MainWindowCommands* commands() const { return commands_.get(); }
  // The logged-in operator ("" when nobody) and the login state, for the
  // launcher's command lines.
  std::string operator_name() const { return form_ ? form_->operator_name() : std::string(); }
  bool logged_in() const { return form_ && form_->logged_in(); }

  // MainScreen
  void BuildMainScreen() override;
  void SetCaption(const std::string& caption) override;
  void SetClock(const std::string& text) override;
  void ShowDiskUse(int percent) override;
  void SetStateLamp(int bitmap) override;
  void ShowLogoPanel() override;
  void SetAlarmCallButton(bool enabled) override;
  void Wake() override;
  void SequenceStep() override;
  void CamerasCounted(int count) override;
  void ApplyRights(uint32_t rights, bool logged_in) override;
  void RefreshOperatorList() override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool MotionOrMaskDialogOpen() override;
  bool PictureDialogOpen() override;
  void ShowRecordMode(int camera, uint8_t mode) override;
  void SetAlarmVideoMask(int camera, bool on) override;

  // ChannelViewHooks
  PaneRect display_rect(int camera) override;
  PaneRect pane_size(int camera) override;
  void monitor_button(int camera, bool on) override;
  void repaint(int camera) override;
  plat::Hwnd pane_window(int camera) override;
  // A camera that cannot be shown keeps its pane as an empty frame: the
  // pane paints that from Shown, which the repaint that follows reads.
  void set_failure_look(int) override {}
  void camera_buttons_enabled(int camera, bool active) override;
  void hide_from_pane(int camera) override;
  void release_record_button(int camera) override;
  bool mask_edit_mode() override;

 private:
  // MainScreenHooks
  uint8_t CameraState(int camera) override;
  void ShowCamera(int camera) override;
  void HideCamera(int camera) override;
  void RedisplayCamera(int camera) override;
  // A layout was chosen: MonitorMode and its pane words are kept.
  void LayoutChanged() override;
  bool Handle(const std::string& handler, int tag) override;
  bool MotionDialogOpen(int camera) override { return MainWindowCommands::MotionDialogOpen(camera); }
  bool MaskDialogOpen(int camera) override { return MainWindowCommands::MaskDialogOpen(camera); }
  DiskSizes DiskSizesNow() override;
  bool CameraButtonAllowed(bool record) override;
  // Closing goes through the main window's WM_CLOSE, which only the exit
  // dialog, the daily power-off or reboot and the session's end allow.
  void CloseRequested() override;

  void ShowStartForm();
  void MakeForms();

  TMainFrm* form_ = nullptr;
  std::unique_ptr<ui::StartForm> start_form_;
  QPointer<ui::AppBar> app_bar_;
  DisplayPanes panes_;
  std::string caption_;
  std::unique_ptr<MainScreenWidget> widget_;
  std::unique_ptr<MainWindowCommands> commands_;  // before the widget goes
};

}  // namespace rec::gui
