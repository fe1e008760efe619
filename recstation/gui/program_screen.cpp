/*
 * Stands between the recorder and its main window. Calls from the recorder go down to widget_,
 * while the widget's clicks and questions come back through the hooks to commands_ or the form's
 * channel control. The pieces appear in order: form_made attaches the form, BuildMainScreen makes
 * the widget and then its commands, and MakeForms adds the app bar. Until its piece exists, a call
 * does nothing or returns an empty answer.
 */
#include "recstation/gui/program_screen.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QString>

#include "platform/msgbox.h"
#include "recstation/app/main_hooks.h"
#include "recstation/app/motion_mask.h"
#include "recstation/app/startup_tools.h"
#include "recstation/dialogs/app_bar_form.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/start_form.h"
#include "recstation/state/config.h"

namespace rec::gui {

ProgramScreen::ProgramScreen() = default;
// The QPointer reads null if the bar was already destroyed elsewhere, and deleting null does
// nothing.
ProgramScreen::~ProgramScreen() {
  // The app bar runs the commands' steps: it goes first.
  delete app_bar_.data();
}

// The callbacks capture this, so the screen must outlive the options and the run that uses them.
ProgramOptions ProgramScreen::program_options() {
  ProgramOptions o;
  o.headless = false;
  o.make_screen = [this]() -> MainScreen* { return this; };
  o.view = this;
  o.form_made = [this](TMainFrm& f) {
    // Attaching comes first: BuildMainScreen returns without building anything while form_ is
    // null.
    attach(f);
    ShowStartForm();
  };
  o.forms_made = [this](TMainFrm&) { MakeForms(); };
  // Inside a controller bus wait the screen paints and its timers run; a
  // click or key waits for the end of the bus command, so that no dialog
  // opens in the middle of it.
  o.serve_events = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  return o;
}

void ProgramScreen::ShowStartForm() {
  start_form_ = std::make_unique<ui::StartForm>();
  start_form_->show();
  // repaint() draws at once instead of queuing a paint event for a later turn of the event loop.
  start_form_->repaint();
}

// After the main window's start-up: the app bar at the top of the screen,
// then the start form goes.
void ProgramScreen::MakeForms() {
  // The bar takes its services from commands_, so none is made if the screen was not built; a
  // second call keeps the existing bar.
  if (commands_ && !app_bar_) app_bar_ = ui::CreateAppBar(commands_->services());
  start_form_.reset();
}

void ProgramScreen::BuildMainScreen() {
  if (widget_ || !form_) return;
  // The cards the start-up scan found, for the listen menu.
  CardList cards;
  const CardScanState& scan = form_->scan();
  cards.count = scan.CardCount;
  // Cards are numbered from 1, and the second bound keeps a larger scan count from running past
  // kCaptureCards.
  for (int k = 1; k <= kCaptureCards && k <= scan.CardCount; ++k) {
    cards.present[size_t(k)] = scan.cards[size_t(k)].present;
    cards.channels[size_t(k)] = scan.cards[size_t(k)].present ? 0x1E : 0;
  }
  // The default assignment, then the kept words of the kept layout.
  panes_.table = DefaultPaneAssignment([this](int c) { return CameraState(c); });
  if (form_->Kept.MonitorCamera) TakeKeptPaneWords(panes_, form_->Kept.MonitorMode, *form_->Kept.MonitorCamera);
  const QDateTime start = QDateTime::currentDateTime();
  // The crash flag still holds the last run's end: the start-up sets it
  // for this run only later.
  widget_ = std::make_unique<MainScreenWidget>(
      MainScreenState{form_->config(), form_->states(), panes_, cards, CrashFlagSet(), form_->DiskUse,
                      start.toString("yyyy-MM-dd hh:mm").toStdString()},
      static_cast<MainScreenHooks&>(*this));
  if (!caption_.empty()) widget_->setWindowTitle(QString::fromStdString(caption_));
  widget_->PlaceOnScreen();
  commands_ = std::make_unique<MainWindowCommands>(*form_, *widget_, static_cast<MainScreenHooks&>(*this));
}

// The caption is kept even without a widget, so that one set early is applied when BuildMainScreen
// runs.
void ProgramScreen::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (widget_) widget_->setWindowTitle(QString::fromStdString(caption));
}

void ProgramScreen::SetClock(const std::string& text) {
  if (widget_) widget_->SetClock(text);
}

void ProgramScreen::ShowDiskUse(int percent) {
  if (widget_) widget_->ShowDiskUse(percent, false);
}

void ProgramScreen::SetStateLamp(int bitmap) {
  if (widget_) widget_->SetStateImage(bitmap);
}

void ProgramScreen::ShowLogoPanel() {
  if (widget_) widget_->ShowLogoPanel();
}

void ProgramScreen::SetAlarmCallButton(bool enabled) {
  if (!widget_) return;
  if (TKosButton* b = widget_->Button("Btn_AlarmCall")) b->setEnabled(enabled);
}

void ProgramScreen::Wake() {
  if (!widget_) return;
  widget_->PlaceOnScreen();
  widget_->activateWindow();
}

void ProgramScreen::CamerasCounted(int count) { LogoInBiggerLayouts(panes_.table, count); }

// The second save reports the words it wrote, and these are taken back into panes_ so that the
// panes in memory agree with what was kept for this layout.
void ProgramScreen::LayoutChanged() {
  if (!form_) return;
  StatusRetainNow now;
  now.MonitorMode = panes_.MonitorMode;
  now.panes = KeptPaneEntries(panes_, [this](int camera) { return form_->states()[size_t(camera)].Shown.load(); });
  SaveStatusRetain(1, now);
  std::vector<uint16_t> written;
  SaveStatusRetain(3, now, &written);
  TakeKeptPaneWords(panes_, panes_.MonitorMode, written);
}

PaneRect ProgramScreen::display_rect(int camera) {
  return widget_ ? widget_->DisplayRectOf(camera) : PaneRect{};
}

PaneRect ProgramScreen::pane_size(int camera) { return widget_ ? widget_->ClientSizeOf(camera) : PaneRect{}; }

void ProgramScreen::monitor_button(int camera, bool on) {
  // The camera number indexes the configuration's array directly, so it is checked first.
  if (!widget_ || !form_ || camera < 1 || camera > kCameras) return;
  widget_->SetMonitorButton(camera, on, form_->config().snapshot()->cameras[size_t(camera)].MotionDetectionEnable);
}

void ProgramScreen::repaint(int camera) {
  if (widget_) widget_->RepaintPane(camera);
}

uint8_t ProgramScreen::CameraState(int camera) { return form_ ? form_->channels().CameraState(camera) : uint8_t(kCameraNone); }
void ProgramScreen::ShowCamera(int camera) {
  if (form_) form_->channels().ShowCamera(camera);
}
void ProgramScreen::HideCamera(int camera) {
  if (form_) form_->channels().HideCamera(camera);
}
void ProgramScreen::RedisplayCamera(int camera) {
  if (form_) form_->channels().ZoomCamera(camera, kZoomReset);
}

// Only the login state is passed on; CameraButtonAllowed reads the rights from the form when
// asked.
void ProgramScreen::ApplyRights(uint32_t /*rights*/, bool logged_in) {
  if (commands_) commands_->ApplyRights(logged_in);
}

void ProgramScreen::SequenceStep() {
  if (commands_) commands_->SequenceStep();
}

void ProgramScreen::RefreshOperatorList() {
  if (commands_) commands_->RefreshOperatorList();
}

int ProgramScreen::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return plat::message_box(text, caption, flags);
}

// One open dialog on one camera is enough for true; sequencing holds its step meanwhile.
bool ProgramScreen::MotionOrMaskDialogOpen() {
  for (int camera = 1; camera <= kCameras; ++camera)
    if (MainWindowCommands::MotionDialogOpen(camera) || MainWindowCommands::MaskDialogOpen(camera)) return true;
  return false;
}

bool ProgramScreen::PictureDialogOpen() { return ui::quality_dialog() != nullptr; }

void ProgramScreen::ShowRecordMode(int camera, uint8_t mode) {
  if (widget_ && camera >= 1 && camera <= kCameras) widget_->SetRecordButtonPicture(camera, mode);
}

// An alarm's begin passes false to lift the mask and its end passes true to restore it. Before
// commands_ exists, services made straight from the form are used, so this works without a built
// screen.
void ProgramScreen::SetAlarmVideoMask(int camera, bool on) {
  if (!form_) return;
  MotionRoutines r(commands_ ? commands_->services() : FormServices(*form_));
  if (on)
    r.ApplyVideoMask(camera);
  else
    r.CancelVideoMask(camera);
}

plat::Hwnd ProgramScreen::pane_window(int camera) {
  TMyStaticText* pane = widget_ ? widget_->DispArea(camera) : nullptr;
  return pane ? pane->Handle() : 0;
}

// An active camera is not enough: with an operator logged in who lacks RightRecord, the monitor
// button is enabled and the record button disabled. Logged out, both are disabled.
void ProgramScreen::camera_buttons_enabled(int camera, bool active) {
  if (!widget_) return;
  widget_->EnableMonitorButton(camera, active && CameraButtonAllowed(false));
  widget_->EnableRecordButton(camera, active && CameraButtonAllowed(true));
}

// Monitoring needs only a login; recording also needs the RightRecord bit.
bool ProgramScreen::CameraButtonAllowed(bool record) {
  if (!form_ || !form_->logged_in()) return false;
  return !record || (form_->CurrentRights & RightRecord) != 0;
}

void ProgramScreen::hide_from_pane(int camera) {
  if (widget_) widget_->MonitorCameraProc(camera, false);
}

void ProgramScreen::release_record_button(int camera) {
  // Record buttons are found by place on the page, so the same button serves different cameras on
  // different pages. Without the page test, another camera's button could be released.
  if (!widget_ || camera < 1 || camera > kCameras || PageOfCamera(camera) != widget_->RecordPage()) return;
  if (TKosButton* b = widget_->Button("RecordBtn", PlaceOfCamera(camera)); b && b->Down()) b->SetDown(false);
}

bool ProgramScreen::mask_edit_mode() { return commands_ && commands_->MaskModeOn(); }

DiskSizes ProgramScreen::DiskSizesNow() {
  if (!form_) return {};
  return {double(form_->DriveSpace.total_mb), double(form_->DriveSpace.free_mb)};
}

void ProgramScreen::CloseRequested() {
  // Posting returns at once, so the close is handled later from the message queue and not inside
  // the widget's own event.
  if (form_) plat::post_message(form_->Handle(), plat::WM_CLOSE, 0, 0);
}

bool ProgramScreen::Handle(const std::string& handler, int tag) {
  return commands_ && commands_->Handle(handler, tag);
}

}  // namespace rec::gui
