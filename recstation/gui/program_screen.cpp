#include "recstation/gui/program_screen.h"

#include <QDateTime>
#include <QString>

#include "recstation/app/startup_tools.h"
#include "recstation/state/config.h"

namespace rec::gui {

ProgramScreen::ProgramScreen() = default;
ProgramScreen::~ProgramScreen() = default;

void ProgramScreen::BuildMainScreen() {
  if (widget_ || !form_) return;
  // The cards the start-up scan found, for the listen menu.
  CardList cards;
  const CardScanState& scan = form_->scan();
  cards.count = scan.CardCount;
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
  widget_->move(0, 0);
  widget_->show();
  commands_ = std::make_unique<MainWindowCommands>(*form_, *widget_, static_cast<MainScreenHooks&>(*this));
}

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
  widget_->showNormal();
  widget_->raise();
  widget_->activateWindow();
}

void ProgramScreen::CamerasCounted(int count) { LogoInBiggerLayouts(panes_.table, count); }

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

void ProgramScreen::ApplyRights(uint32_t /*rights*/, bool logged_in) {
  if (commands_) commands_->ApplyRights(logged_in);
}

void ProgramScreen::SequenceStep() {
  if (commands_) commands_->SequenceStep();
}

void ProgramScreen::RefreshOperatorList() {
  if (commands_) commands_->RefreshOperatorList();
}

bool ProgramScreen::Handle(const std::string& handler, int tag) {
  return commands_ && commands_->Handle(handler, tag);
}

}  // namespace rec::gui
