// The recorder's main screen: the 1024x768 client area of the main window
// with every control of the screen table (recstation/app/main_screen_table.h)
// as TKosButton buttons, labels and images, the 64 display panes and the
// logo panel, and the pane layouts over them.
//
// One entry point for the program: construct a MainScreenWidget with the
// state it reads (configuration, per-camera records, the pane table) and the
// hooks it calls, and show it at (0, 0) as the main window's client area.
// Its constructor runs BuildMainScreen and ShowLogoPanel. The channel display
// then takes the panes' rectangles (DisplayRectOf, ClientSizeOf) and calls
// the button routines (SetMonitorButton, EnableMonitorButton, ...).
#pragma once
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "components/kos_button.h"
#include "recstation/app/main_screen_table.h"
#include "recstation/app/pane_layout.h"
#include "recstation/devices/channel_control.h"
#include "recstation/gui/pane_widget.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config_store.h"

namespace rec::gui {

// What the screen asks of the rest of the recorder.
class MainScreenHooks {
 public:
  virtual ~MainScreenHooks() = default;
  virtual uint8_t CameraState(int camera) = 0;
  // Channel display: show a camera in its pane, hide it, show it again at
  // its pane's new rectangle with the zoom reset.
  virtual void ShowCamera(int camera) = 0;
  virtual void HideCamera(int camera) = 0;
  virtual void RedisplayCamera(int camera) = 0;
  virtual bool MotionDialogOpen(int camera) = 0;
  virtual bool MaskDialogOpen(int camera) = 0;
  // A control's handler by its name in the screen table ("MonitorBtnClick",
  // "DispAreaMouseDown", "MainTimerTimer", ...), with the control's Tag.
  // Answer true when handled; for false the screen does the plain part
  // itself (layouts, monitor buttons, pages, full screen, tool bar).
  virtual bool Handle(const std::string& handler, int tag) = 0;
  // The layout changed (the kept status is saved then).
  virtual void LayoutChanged() = 0;
  virtual DiskSizes DiskSizesNow() = 0;
  // The operator may use a camera's monitor button (record false) or record
  // button (record true): somebody is logged in, with RightRecord for a
  // record button. A page turn enables only what this allows.
  virtual bool CameraButtonAllowed(bool record) = 0;
  // The window manager asked to close the window (its close button, Alt+F4):
  // the main window decides; the screen itself never closes or hides.
  virtual void CloseRequested() = 0;
};

struct MainScreenState {
  ConfigStore& config;
  ChannelRecordStates& states;
  DisplayPanes& panes;
  CardList cards;                // for the listen menu
  bool except_exit = false;      // the last run ended abnormally
  int disk_percent = 0;          // the stored disk use
  std::string start_time;        // "yyyy-mm-dd hh:mm", for the clock's hint
};

class MainScreenWidget : public QWidget, private PaneSource, private PaneHooks {
  Q_OBJECT

 public:
  MainScreenWidget(MainScreenState state, MainScreenHooks& hooks, QWidget* parent = nullptr);
  ~MainScreenWidget() override;

  // ---- the screen's routines ----
  void ShowDiskUse(int percent, bool force);
  void RefreshMonitorPage(int page);
  void RefreshRecordPage(int page);
  void SetModeButtonDown(int index, bool down);
  void SetMonitorButton(int camera, bool down, bool motion_on);
  void SetRecordButtonPicture(int camera, uint8_t mode);
  void EnableMonitorButton(int camera, bool enabled);
  void EnableRecordButton(int camera, bool enabled);
  void HideToolBar();
  void ShowToolBar();
  // The desktop lock: the window covers the whole screen (on), or goes back
  // to its 1024 x 768 at (0, 0); either way it stays among the other
  // windows, so that the programs it starts come up in front of it.
  void CoverScreen(bool on);
  // Shows the window where the desktop lock puts it (see CoverScreen).
  void PlaceOnScreen();
  bool Covering() const { return covering_; }
  int MonitorPage() const { return monitor_page_; }
  int RecordPage() const { return record_page_; }
  void SetMonitorPage(int page);
  void SetRecordPage(int page);
  // The clock label's caption and the state lamp.
  void SetClock(const std::string& caption);
  void SetStateImage(int bitmap);

  // ---- panes ----
  PaneLayouts& layouts() { return layouts_; }
  TMyStaticText* DispArea(int camera) const;
  TMyStaticText* LogoPanel() const { return logo_panel_; }
  void PlacePane(int camera, int panes, int index, bool full) override;
  void SetPaneVisible(int camera, int code) override;
  void HideAllPanes() override;
  void ShowLogoPanel() override;
  void HideLogoPanel() override;
  // For the channel display: the picture rectangle in screen coordinates and
  // the pane's client size.
  PaneRect DisplayRectOf(int camera) const;
  PaneRect ClientSizeOf(int camera) const;
  void RepaintPane(int camera);
  // The plain monitor routine: places (PlaceCamera) and shows a camera, or
  // hides it leaving its pane an empty frame.
  void MonitorCameraProc(int camera, bool on);

  // ---- controls by name (and Tag where several share one) ----
  TKosButton* Button(const std::string& name, int tag = -1) const;
  QWidget* Control(const std::string& name, int tag = -1) const;
  QLabel* ClockLabel() const { return clock_; }
  QLabel* UserLabel() const { return user_; }
  QLabel* DiskLabel() const { return disk_use_; }
  QMenu* ListMenu() const { return list_menu_; }
  QMenu* WindowListMenu() const { return window_list_menu_; }
  QTimer* MainTimer() const { return main_timer_; }
  // The picture number loaded into a monitor or record button place 1..16.
  int MonitorPicture(int place) const { return monitor_cache_.at(place); }
  int RecordPicture(int place) const { return record_cache_.at(place); }

 private:
  void BuildMainScreen();
  // A close request goes to the main window; the screen stays as it is.
  void closeEvent(QCloseEvent* e) override;
  TKosButton* make_button(const ControlSpec& s);
  void dispatch(const std::string& handler, int tag);
  void set_button_picture(TKosButton* b, int number, int count);
  void refresh_panes();
  bool camera_on_monitor_page(int camera) const { return PageOfCamera(camera) == monitor_page_; }
  bool camera_on_record_page(int camera) const { return PageOfCamera(camera) == record_page_; }
  std::shared_ptr<const Configuration> config() const { return state_.config.snapshot(); }

  // PaneSource
  const CameraSettings* Camera(int camera) override;
  bool Shown(int camera) override;
  bool MotionDialogOpen(int camera) override;
  bool MaskDialogOpen(int camera) override;
  // PaneHooks (the rest)
  void ShowCamera(int camera) override { hooks_.ShowCamera(camera); }
  void HideCamera(int camera) override { hooks_.HideCamera(camera); }
  void RedisplayCamera(int camera) override { hooks_.RedisplayCamera(camera); }
  uint8_t CameraState(int camera) override { return hooks_.CameraState(camera); }
  void SetScreenControlsVisible(bool visible) override;
  void LayoutChanged() override { hooks_.LayoutChanged(); }

  MainScreenState state_;
  MainScreenHooks& hooks_;
  PaneLayouts layouts_;
  std::shared_ptr<const Configuration> paint_config_;
  uint64_t paint_generation_ = 0;
  std::multimap<std::string, QWidget*> controls_;
  std::array<TMyStaticText*, kCameras + 1> panes_{};
  TMyStaticText* logo_panel_ = nullptr;
  QLabel* background_ = nullptr;
  QLabel* clock_ = nullptr;
  QLabel* user_ = nullptr;
  QLabel* disk_use_ = nullptr;
  QLabel* state_image_ = nullptr;
  QMenu* list_menu_ = nullptr;
  QMenu* window_list_menu_ = nullptr;
  QTimer* main_timer_ = nullptr;
  QTimer* refresh_timer_ = nullptr;
  std::array<TKosButton*, 10> mode_buttons_{};
  std::array<TKosButton*, 17> monitor_buttons_{};
  std::array<TKosButton*, 17> record_buttons_{};
  std::vector<TKosButton*> tool_bar_;
  ButtonPictureCache monitor_cache_, record_cache_;
  rec::DiskUseLabel disk_label_;
  int monitor_page_ = 0, record_page_ = 0;
  bool covering_ = false;  // the desktop is locked: the window covers the screen
};

}  // namespace rec::gui
