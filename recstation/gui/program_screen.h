// The recorder program's main screen: the MainScreen of the main window
// drawn by MainScreenWidget, and the channel display's view of its panes.
//
// The program creates one before the main window (it is the window's view
// hooks), attaches the window once it exists, and the window's start-up
// builds the widget (BuildMainScreen) when the cards and the configuration
// are known.
#pragma once
#include <memory>
#include <string>

#include "recstation/app/main_form.h"
#include "recstation/app/main_seams.h"
#include "recstation/app/pane_layout.h"
#include "recstation/devices/channel_control.h"
#include "recstation/gui/main_screen.h"

namespace rec::gui {

class ProgramScreen final : public MainScreen, public ChannelViewHooks, private MainScreenHooks {
 public:
  ProgramScreen();
  ~ProgramScreen() override;
  void attach(TMainFrm& form) { form_ = &form; }
  // The widget once BuildMainScreen has run; nullptr before.
  MainScreenWidget* widget() const { return widget_.get(); }

  // MainScreen
  void BuildMainScreen() override;
  void SetCaption(const std::string& caption) override;
  void SetClock(const std::string& text) override;
  void ShowDiskUse(int percent) override;
  void SetStateLamp(int bitmap) override;
  void ShowLogoPanel() override;
  void SetAlarmCallButton(bool enabled) override;
  void Wake() override;
  void CamerasCounted(int count) override;
  // After a login with the StatusRetain option on, the kept sequencing,
  // layout and full-screen state come back (the sequencing button, the kept
  // layout's mode button and the full-screen button pressed in this order).
  void ApplyRights(uint32_t rights, bool logged_in) override;

  // ChannelViewHooks
  PaneRect display_rect(int camera) override;
  PaneRect pane_size(int camera) override;
  void monitor_button(int camera, bool on) override;
  void repaint(int camera) override;

 private:
  // MainScreenHooks
  uint8_t CameraState(int camera) override;
  void ShowCamera(int camera) override;
  void HideCamera(int camera) override;
  void RedisplayCamera(int camera) override;
  // A layout was chosen: MonitorMode and its pane words are kept.
  void LayoutChanged() override;

  TMainFrm* form_ = nullptr;
  DisplayPanes panes_;
  std::string caption_;
  std::unique_ptr<MainScreenWidget> widget_;
};

}  // namespace rec::gui
