/*
 * Turns the main screen's control events into actions on the recorder. The screen passes a handler
 * name and the control's Tag to Handle, which picks a routine; a button's routine mostly takes the
 * button's Down state as what the operator asked for, changes layouts, recording or windows, then
 * writes a journal line and saves the kept status with save_kept. Presses on the panes go first to
 * the grid of an open motion or mask dialog, then to the chosen display tool, then to the
 * time-label gestures. The desktop lock has four parts that change together: window cover,
 * keyboard filter, switch keys and the look of its button.
 */
#include "recstation/gui/main_window_commands.h"

#include <QApplication>
#include <QPushButton>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "recstation/app/pane_layout.h"
#include "recstation/state/message_ids.h"
#include "recstation/dialogs/login_forms.h"
#include "recstation/dialogs/motion_mask_dialogs.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/volume_utility_forms.h"
#include "recstation/state/desktop.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"
#include "recstation/state/shared_routines.h"

namespace rec::gui {
namespace {

// Several pane cursors share one Qt shape (both zooms and Capture are a cross), so the shape alone
// does not tell which is set; set_pane_cursor keeps the name beside it.
Qt::CursorShape cursor_shape(PaneCursor c) {
  switch (c) {
    case PaneCursor::Switch: return Qt::SizeAllCursor;
    case PaneCursor::ZoomIn:
    case PaneCursor::ZoomOut: return Qt::CrossCursor;
    case PaneCursor::HandPoint: return Qt::PointingHandCursor;
    case PaneCursor::NoDrop: return Qt::ForbiddenCursor;
    case PaneCursor::Capture: return Qt::CrossCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

// The services hold pointers into the form and callbacks on this object, so the form and the
// widget must outlive it.
MainWindowCommands::MainWindowCommands(TMainFrm& form, MainScreenWidget& widget, MainScreenHooks& hooks)
    : form_(form), widget_(widget), hooks_(hooks), sequencer_(widget.layouts().panes(), *this) {
  get_volume = [] { return GetWaveOutVolume(); };
  set_volume = [](uint16_t v) { SetWaveOutVolume(v); };
  // Wall-clock time in whole seconds; the time-label gestures are timed with it.
  now_seconds = [] {
    return int64_t(std::chrono::duration_cast<std::chrono::seconds>(plat::clock().wall().time_since_epoch()).count());
  };
  // These two images are watched directly and again through the application, whose filters run
  // first. A press that eventFilter answers with true stops there, so it is handled once.
  if (QWidget* bottom = widget_.Control("Img_Bottom")) bottom->installEventFilter(this);
  if (QWidget* status = widget_.Control("Img_State")) status->installEventFilter(this);
  if (qApp) qApp->installEventFilter(this);
  services_.calls = &form_.calls();
  services_.config = &form_.config();
  services_.states = &form_.states();
  services_.channels = &form_.channels();
  services_.journal = &form_.journal();
  services_.pictures = &form_.pictures();
  services_.main_window = form_.Handle();
  // Cards are numbered from 1; the loop stops at the smaller of the array's limit and the number
  // of cards the scan reported.
  for (int k = 1; k <= kCaptureCards && k <= form_.scan().CardCount; ++k)
    services_.cards.present[size_t(k)] = form_.scan().cards[size_t(k)].present;
  services_.cards.count = form_.scan().CardCount;
  // The operator, rights, slots and options are fetched at each call, so a dialog that stays open
  // sees a later login or option change.
  services_.current_operator = [this] { return form_.CurrentOperator; };
  services_.current_rights = [this] { return form_.CurrentRights; };
  services_.window_slot = [this](int slot) { return form_.Slots.get(slot); };
  services_.options = [this] { return form_.config().snapshot()->options; };
  services_.repaint_pane = [this](int camera) { widget_.RepaintPane(camera); };
  services_.set_pane_hint = [this](int camera, std::string_view hint) {
    // A string_view need not end in a zero byte, so its length is passed along.
    if (TMyStaticText* pane = widget_.DispArea(camera)) pane->SetHint(QString::fromUtf8(hint.data(), qsizetype(hint.size())));
  };
  services_.refresh_monitor_button = [this](int camera, bool motion_on) {
    widget_.SetMonitorButton(camera, form_.states()[size_t(camera)].Shown.load(), motion_on);
  };
  // The app bar runs the same steps as the main window's buttons.
  services_.monitor_control = [this](int tool) {
    // kNoTool counts as a released button, any other tool as a pressed one. Unlike
    // monitor_control, this path sets the tool and leaves the pane cursors as they are.
    const ToolChoice choice = ChooseDisplayTool(tool, tool != kNoTool);
    widget_.layouts().panes().DisplayTool = uint8_t(choice.tool);
  };
  services_.listen_card = [this](int card) { form_.ListenCard = card; };
  services_.desktop_control = [this](bool down) { return DesktopControlClick(*this, down); };
  services_.journal_opened = [this] { form_.LastRunAbnormal = false; };
  // The desktop starts locked when the DisableWindow option is on; the
  // keyboard filter goes with the lock.
  keyboard_.InstallKeyboardHook(Options().DisableWindow);
  // The keyboard filter, the switch keys, the window cover and the button all follow the same
  // option here; Lock and Unlock change the same four, so a new part of the lock belongs in all
  // three places.
  switch_keys_.set(Options().DisableWindow);
  // The program locked the desktop before the window existed: the window
  // takes its part of the lock now.
  if (Options().DisableWindow) widget_.CoverScreen(true);
  show_desktop_state(!Options().DisableWindow);
}

// The desktop-control button is down while the desktop is unlocked, and its
// hint names what a press does next.
void MainWindowCommands::show_desktop_state(bool unlocked) {
  TKosButton* b = widget_.Button("Btn_DesktopControl");
  if (!b) return;
  // The button is touched only when it differs, as on a locking press it is already up.
  if (b->Down() != unlocked) b->SetDown(unlocked);
  b->SetHint(QString::fromStdString(TextByNumber(unlocked ? 130 : 129)));
}

MainWindowCommands::~MainWindowCommands() {
  // qApp is null once the application object is gone.
  if (qApp) qApp->removeEventFilter(this);
}

// Camera 0 means the text has no camera in it and is written as it stands; otherwise the text is a
// pattern filled with the camera's number and title. A camera passed here must be within
// 1..kCameras.
void MainWindowCommands::journal(int text, int camera) {
  std::string line = TextByNumber(text);
  if (camera != 0) {
    const auto cfg = form_.config().snapshot();
    line = FormatText(line, camera, cfg->cameras[size_t(camera)].CameraTitle);
  }
  form_.journal().WriteJournalLine(form_.CurrentOperator, line);
}

// After the shared routines have applied the rights, the login button is made to match: down with
// text 3 as its hint while logged in, up with text 2 otherwise.
void MainWindowCommands::ApplyRights(bool logged_in) {
  if (logged_in)
    ApplyLoginRights(*this);
  else
    ApplyLogoutState(*this);
  if (TKosButton* b = widget_.Button("LoginBtn")) {
    if (b->Down() != logged_in) b->SetDown(logged_in);
    b->SetHint(QString::fromStdString(TextByNumber(logged_in ? 3 : 2)));
  }
}

void MainWindowCommands::RefreshOperatorList() {
  // The login form is made at its first showing; before that there is no list to refresh.
  if (login_) login_->RefreshOperators();
}

// The answer says whether the name is known, not whether anything happened: a known handler whose
// button is missing or whose tag is out of range still gives true, so the screen does not run its
// plain part as well.
bool MainWindowCommands::Handle(const std::string& h, int tag) {
  if (h == "LoginBtnClick") {
    LoginBtnClick(*this);
    // The press has already moved the button, but a cancelled login leaves the login state as it
    // was; the button is put back to the real state.
    if (TKosButton* b = widget_.Button("LoginBtn"); b && b->Down() != form_.logged_in()) b->SetDown(form_.logged_in());
    return true;
  }
  if (h == "SeqBtnClick") {
    sequence_button();
    return true;
  }
  if (h == "MonitorModeClick") {
    mode_button(tag);
    return true;
  }
  if (h == "MonitorBtnClick") {
    monitor_button(tag);
    return true;
  }
  if (h == "Btn_ListenClick") {
    // The point (0, height) is the button's lower left corner, so the menu drops down from it.
    if (TKosButton* b = widget_.Button("Btn_Listen"); b && widget_.ListMenu())
      widget_.ListMenu()->popup(b->mapToGlobal(QPoint(0, b->height())));
    return true;
  }
  if (h == "ListMenuClick") {
    choose_listen(tag);
    return true;
  }
  if (h == "VidHostItemClick") {
    // The slot is checked at each press because the other program's window may have gone; without
    // a live window the press does nothing.
    if (plat::is_window(form_.Slots.get(4))) plat::post_message(form_.Slots.get(4), WM_VIDHOST_CONTROL, 1, 0);
    return true;
  }
  if (h == "AlarmCallItemClick") {
    if (plat::is_window(form_.Slots.get(5))) plat::post_message(form_.Slots.get(5), WM_ALARM_CALLER, 1, 1);
    return true;
  }
  if (h == "PlayBackBtnClick" || h == "Btn_LoadDvrCfgClick" || h == "Btn_SnapshelfClick") {
    using Outside = ProgramActions::Outside;
    // A name that matches neither of the first two becomes PhotoManager, so a fourth handler added
    // to the condition above needs its own branch here.
    const Outside which = h == "PlayBackBtnClick"      ? Outside::Playback
                          : h == "Btn_LoadDvrCfgClick" ? Outside::ControlPanel
                                                       : Outside::PhotoManager;
    form_.programs().StartOutside(which);
    return true;
  }
  if (h == "Btn_MapSetClick") {
    // The map button stays down or up, and its state after the press is what MapButton receives; a
    // missing button counts as up.
    TKosButton* b = widget_.Button("Btn_MapSet");
    form_.programs().MapButton(b && b->Down());
    return true;
  }
  if (h == "Btn_WindowListClick") {
    window_list();
    return true;
  }
  if (h == "Btn_HelpClick") {
    // Opened by the platform's file-type association; where none exists
    // nothing opens.
    plat::shell_execute("TKX5100.hlp", "", plat::program_dir());
    return true;
  }
  if (h == "UtilityBtnClick") {
    // Made at the first press and kept, so later presses show the same form again.
    if (!utility_) utility_.reset(ui::CreateUtilityForm(services_, &widget_));
    ui::ShowUtilityForm(utility_.get());
    return true;
  }
  if (h == "ExitBtnClick") {
    exit_dialog();
    return true;
  }
  if (h == "Btn_QualitySetClick") {
    ui::OpenQualityDialog(services_, &widget_);
    return true;
  }
  if (h == "Btn_ViewLogClick") {
    // Looking at the journal settles the notice of an abnormal last run; the services'
    // journal_opened clears the same flag for the other ways in.
    form_.LastRunAbnormal = false;
    ui::OpenJournalViewer(services_, &widget_);
    return true;
  }
  if (h == "MonitorControlClick") {
    monitor_control(tag);
    return true;
  }
  if (h == "Btn_SetVolumeClick") {
    // A tag that is a volume step gives a new volume to set; an empty result means the tag asks
    // for the volume dialog instead.
    if (const auto v = VolumeAfterStep(get_volume(), tag))
      set_volume(*v);
    else
      ui::OpenVolumeDialog(services_, &widget_);
    return true;
  }
  if (h == "Btn_DesktopControlClick") {
    TKosButton* b = widget_.Button("Btn_DesktopControl");
    // A false answer, such as a refused password, puts the button up, which is how
    // show_desktop_state draws a locked desktop.
    if (b && !DesktopControlClick(*this, b->Down())) b->SetDown(false);
    return true;
  }
  if (h == "MonitorPageBtnClick") {
    // The tag tells PageAfterStep which way to turn from the present page.
    widget_.SetMonitorPage(PageAfterStep(widget_.MonitorPage(), tag));
    return true;
  }
  if (h == "RecordPageBtnClick") {
    widget_.SetRecordPage(PageAfterStep(widget_.RecordPage(), tag));
    return true;
  }
  if (h == "RecordBtnClick") {
    record_button(tag);
    return true;
  }
  if (h == "FullScreenBtnClick") {
    // The press is journalled in every case, but full screen is entered and saved (item 5) only
    // when a layout is on and the screen is not already full.
    journal(kJtFullScreen);
    if (MonitorMode() != 0 && !widget_.layouts().FullScreen()) {
      widget_.layouts().EnterFullScreen();
      save_kept(5);
    }
    return true;
  }
  if (h == "DispAreaMouseDown") {
    pane_down(tag);
    return true;
  }
  if (h == "DispAreaMouseMove") {
    pane_move(tag);
    return true;
  }
  if (h == "DispAreaMouseUp") {
    pane_up(tag);
    return true;
  }
  if (h == "DispAreaDbClick") {
    pane_double_click(tag);
    return true;
  }
  return false;
}

// ---- rights host ----

void MainWindowCommands::SaveKeptMonitorMode(uint8_t mode) {
  // Item 1 is written with the mode given here, which may differ from the live one; save_kept(1)
  // would take the live mode.
  StatusRetainNow now;
  now.MonitorMode = mode;
  SaveStatusRetain(1, now);
}

bool MainWindowCommands::AlarmCallLive() { return plat::is_window(form_.Slots.get(5)); }
bool MainWindowCommands::KeypadLive() {
  // With the PTZ option on, the slots are searched again first, since that program's window may
  // have appeared after the last search.
  if (Options().PTZ) FindLatePtzWindows(form_.Slots);
  return plat::is_window(form_.Slots.get(kSlotTiltpad));
}
void MainWindowCommands::ShowKeypad(bool show) {
  plat::request_show(form_.Slots.get(0), show ? plat::kShowNormal : plat::kShowHide);
}

bool MainWindowCommands::MotionDialogOpen(int camera) { return ui::motion_dialog(camera) != nullptr; }
bool MainWindowCommands::MaskDialogOpen(int camera) { return ui::mask_dialog(camera) != nullptr; }

void MainWindowCommands::CloseMotionAndMaskDialogs() {
  for (int c = 1; c <= kCameras; ++c) {
    if (auto* d = ui::motion_dialog(c)) d->close();
    if (auto* d = ui::mask_dialog(c)) d->close();
  }
}

// The mode buttons 1..8 (the Tag is the pane count): the layout changes, or
// goes off when its own button is pressed again; the journal and the kept
// state follow.
void MainWindowCommands::mode_button(int pane_count) {
  // The buttons carry pane counts while the layouts are numbered 1..8, so the count is looked up
  // in PaneCounts; a count that is not there changes nothing and writes nothing.
  for (int i = 1; i <= 8; ++i) {
    if (PaneCounts[size_t(i)] != pane_count) continue;
    widget_.layouts().ChooseLayout(i);
    // The mode is read back after ChooseLayout because the same press can turn a layout on or off.
    // If layout 3 is on and its button is pressed again, the mode is now 0, all eight buttons go
    // up and the "off" line is journalled.
    const uint8_t mode = MonitorMode();
    for (int j = 1; j <= 8; ++j) widget_.SetModeButtonDown(j, j == mode);
    if (mode != 0)
      form_.journal().WriteJournalLine(form_.CurrentOperator,
                                       FormatText(TextByNumber(kJtMonitorMode), pane_count, ""));
    else
      journal(kJtMonitorOff);
    // Both the mode (item 1) and the panes (item 3) are saved, as a new layout brings its own set
    // of panes.
    save_kept(1);
    save_kept(3);
    return;
  }
}

// A camera button: while the sequence runs it only flips back.
void MainWindowCommands::monitor_button(int tag) {
  TKosButton* b = widget_.Button("MonitorBtn", tag);
  if (!b || tag < 1 || tag > 16) return;
  // The press has already flipped the button, so flipping it once more restores it; the sequence
  // alone decides what is shown while it runs.
  if (ModeButtonDown(SequenceButtonIndex())) {
    b->SetDown(!b->Down());
    return;
  }
  // Pages count from 0 and places from 1: tag 5 on page 2 is camera 5 + 32 = 37.
  const int camera = tag + 16 * widget_.MonitorPage();
  const bool on = b->Down();
  // With no layout on there is no pane to show the camera in, so the button goes back up.
  if (MonitorMode() == 0) {
    b->SetDown(false);
  } else {
    widget_.MonitorCameraProc(camera, on);
  }
  journal(on ? kJtChannelMonitorOn : kJtChannelMonitorOff, camera);
  save_kept(3);
}

// The sequencing button: down builds the lists from the panes now, starts
// the dwell time and locks the monitor pages; up unlocks them.
void MainWindowCommands::sequence_button() {
  const int seq = SequenceButtonIndex();
  // The sequencing button shares its control name with the layout buttons and is told apart by the
  // PaneCounts entry of its index.
  TKosButton* b = widget_.Button("MonitorModeBtn", PaneCounts[size_t(seq)]);
  const bool down = b && b->Down();
  if (down) {
    // The lists are built before the dwell time starts, so the first change already has them. The
    // dwell is measured on the monotonic clock, which setting the system time does not move.
    sequencer_.BuildSequenceLists();
    form_.Sequence.Pressed(plat::clock().monotonic());
    journal(kJtSequenceOn);
  } else {
    form_.Sequence.Released();
    journal(kJtSequenceOff);
  }
  for (int tag : {1, 2})
    if (TKosButton* page = widget_.Button("MonitorPageBtn", tag)) page->SetEnabled(!down);
  widget_.SetModeButtonDown(seq, down);
  save_kept(2);
}

bool MainWindowCommands::Sequencing(int camera) {
  // The range is tested before the arrays are indexed; camera 0 and numbers past kCameras simply
  // answer false.
  return camera >= 1 && camera <= kCameras && form_.config().snapshot()->cameras[size_t(camera)].Sequencing;
}
bool MainWindowCommands::Shown(int camera) {
  return camera >= 1 && camera <= kCameras && form_.states()[size_t(camera)].Shown.load();
}
void MainWindowCommands::MonitorCameraProc(int camera, bool on) { widget_.MonitorCameraProc(camera, on); }
// This goes through the widget's SetMonitorPage and not its routine of the same name, so the
// current page changes too, and with it the camera numbers that monitor_button works out.
void MainWindowCommands::RefreshMonitorPage(int page) { widget_.SetMonitorPage(page); }

// The window list: the first item (the video server's status) stays; the
// configuration applet's window (slot 6) follows with its title. The
// alarm-calling program has its own button.
void MainWindowCommands::window_list() {
  QMenu* m = widget_.WindowListMenu();
  if (!m) return;
  // A copy of the list, so removing actions from the menu does not disturb the loop. It starts at
  // 1 to keep the fixed first item.
  const auto actions = m->actions();
  for (int i = 1; i < actions.size(); ++i) {
    m->removeAction(actions[i]);
    // removeAction only takes the action out of the menu; without the delete, old entries would
    // pile up until the menu itself is destroyed.
    delete actions[i];
  }
  if (const plat::Hwnd window = form_.Slots.get(6); plat::is_window(window)) {
    // A window whose title cannot be read gets an empty entry; a long title is cut after 256
    // bytes.
    const std::string title = plat::window_title(window).value_or("").substr(0, 256);
    QAction* a = m->addAction(QString::fromStdString(title));
    a->setData(QVariant::fromValue<qulonglong>(window));
    // DVRCfgItemClick: hidden and shown again, which brings it to the front.
    connect(a, &QAction::triggered, this, [window] {
      plat::request_show(window, plat::kShowHide);
      // A short gap between the hide and show requests; the user interface waits for these 10 ms.
      plat::sleep_ms(10);
      plat::request_show(window, plat::kShowNormal);
    });
  }
  m->popup(QCursor::pos());
}

// The caller owns the dialog and must keep chosen alive as long as it. Only a button click writes
// chosen, so closing the dialog another way leaves the value the caller put there.
QDialog* MakeExitDialog(QWidget* parent, const std::vector<ExitButton>& buttons, int* chosen) {
  auto* d = new QDialog(parent);
  d->setWindowTitle(QString::fromStdString(TextByNumber(41)));
  d->setFixedSize(614, 380);
  auto* question = new QLabel(QString::fromStdString(TextByNumber(38)), d);
  QFont f = question->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() + 2);
  question->setFont(f);
  question->setAlignment(Qt::AlignCenter);
  question->setGeometry(0, 120, 614, 60);
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto* b = new QPushButton(QString::fromStdString(TextByNumber(buttons[i].text)), d);
    b->setGeometry(buttons[i].left, 326, 100, 35);
    b->setDefault(buttons[i].is_default);
    // The index is captured by value, because i has moved on by the time a button is clicked.
    QObject::connect(b, &QPushButton::clicked, d, [d, chosen, i] {
      *chosen = int(i);
      d->accept();
    });
  }
  return d;
}

// The exit dialog TExitFrm: made when asked, shown modally; an OK button
// closes the main window with its exit kind.
void MainWindowCommands::exit_dialog() {
  const std::vector<ExitButton> buttons = ExitDialogButtons(form_.CurrentRights);
  // -1 stands for no choice, and it stays when the dialog is closed without a button.
  int chosen = -1;
  // When choose_exit is set it answers in place of the dialog.
  if (choose_exit) {
    chosen = choose_exit(buttons);
  } else {
    std::unique_ptr<QDialog> d(MakeExitDialog(&widget_, buttons, &chosen));
    ui::centre_over_recorder(d.get(), &widget_);
    d->exec();
  }
  // Both ends are checked, which covers the -1 and an index from choose_exit that is past the
  // list; in either case the program keeps running.
  if (chosen >= 0 && size_t(chosen) < buttons.size()) ExitDialogChoice(form_, buttons[size_t(chosen)]);
}

void MainWindowCommands::choose_listen(int card) {
  // An action without data reads as 0, the number for "listening off"; the isCheckable test keeps
  // such entries, separators for example, from being marked when card 0 is chosen.
  if (QMenu* m = widget_.ListMenu())
    for (QAction* a : m->actions())
      if (a->data().toInt() == card && a->isCheckable()) a->setChecked(true);
  form_.ListenCard = card;
  if (card == 0)
    journal(kJtListenOff);
  else
    form_.journal().WriteJournalLine(form_.CurrentOperator, format_text_number(TextByNumber(kJtListenCard), card));
}

void MainWindowCommands::SetControlEnabled(const ControlEnable& c) {
  if (TKosButton* b = widget_.Button(c.name, c.tag)) b->SetEnabled(c.enabled);
}

void MainWindowCommands::SetUserCaption(const std::string& caption) {
  if (QLabel* l = widget_.UserLabel()) l->setText(QString::fromStdString(caption));
}

bool MainWindowCommands::ModeButtonDown(int index) {
  // Index 0 is refused because a monitor mode of 0 means no layout and has no button; 1..8 are
  // layouts, and 9 is allowed as well.
  if (index < 1 || index > 9) return false;
  TKosButton* b = widget_.Button("MonitorModeBtn", PaneCounts[size_t(index)]);
  return b && b->Down();
}

void MainWindowCommands::ClickModeButton(int index) {
  if (index < 1 || index > 9) return;
  // Click is used rather than SetDown so that the button's normal handler does the work.
  if (TKosButton* b = widget_.Button("MonitorModeBtn", PaneCounts[size_t(index)])) b->Click();
}

bool MainWindowCommands::ManualOn(int camera) {
  return camera >= 1 && camera <= kCameras && form_.states()[size_t(camera)].ManualOn.load();
}

// Used for single presses and for "record all". The ring event and the ManualOn flag are set for
// every camera in range, but a button exists only for the page in view: camera 37 touches the
// button at place 5 only while page 2 is shown.
void MainWindowCommands::RecordCameraProc(int camera, bool on) {
  if (camera < 1 || camera > kCameras) return;
  form_.rings().PushRecordEvent(camera, on ? kEvManualOn : kEvManualOff);
  form_.states()[size_t(camera)].ManualOn = on;
  if (PageOfCamera(camera) == widget_.RecordPage())
    if (TKosButton* b = widget_.Button("RecordBtn", PlaceOfCamera(camera)); b && b->Down() != on) b->SetDown(on);
}

void MainWindowCommands::ClickFullScreen() {
  if (TKosButton* b = widget_.Button("FullScreenBtn")) b->Click();
}

// Gathers the whole present state and leaves the choice of what is written to item, so it must be
// called after the change. The callers pass 1 for the mode, 2 for the sequence, 3 for the panes, 4
// for manual recording and 5 for full screen.
void MainWindowCommands::save_kept(int item) {
  StatusRetainNow now;
  now.MonitorMode = MonitorMode();
  now.SEQ = ModeButtonDown(SequenceButtonIndex());
  for (int c = 1; c <= kCameras; ++c) now.ManualOn[size_t(c)] = ManualOn(c);
  now.FullScreen = widget_.layouts().FullScreen();
  DisplayPanes& panes = widget_.layouts().panes();
  now.panes = KeptPaneEntries(panes, [this](int camera) { return form_.states()[size_t(camera)].Shown.load(); });
  // The pane words as written come back into the pane table, as when a
  // layout is chosen; an empty list would wipe the kept layout.
  std::vector<uint16_t> written;
  // Only item 3 asks for the written words; for the other items the pane table is left alone.
  SaveStatusRetain(item, now, item == 3 ? &written : nullptr);
  if (item == 3) TakeKeptPaneWords(panes, now.MonitorMode, written);
}

void MainWindowCommands::record_button(int tag) {
  if (tag >= 1 && tag <= 16) {
    // Same numbering as the monitor buttons, but with the record page, which turns on its own: tag
    // 3 on record page 1 is camera 19.
    const int camera = tag + 16 * widget_.RecordPage();
    TKosButton* b = widget_.Button("RecordBtn", tag);
    const bool down = b && b->Down();
    RecordCameraProc(camera, down);
    journal(down ? kJtChannelRecordOn : kJtChannelRecordOff, camera);
  } else if (tag == 17) {
    TKosButton* all = widget_.Button("RecordAllBtn");
    const bool down = all && all->Down();
    for (int c = 1; c <= kCameras; ++c) {
      // Switching all on skips cameras already recording by hand and those not usable; switching
      // all off stops each one that is on, whatever its camera state. Either way a camera whose
      // flag is already right gets no second event.
      if (down && !ManualOn(c) && CameraState(c) == kCameraUsable) RecordCameraProc(c, true);
      if (!down && ManualOn(c)) RecordCameraProc(c, false);
    }
    journal(down ? kJtAllRecordOn : kJtAllRecordOff);
  } else {
    // Other tags leave before the save, so nothing is journalled or written for them.
    return;
  }
  save_kept(4);
}

// ---- login and desktop ----

int MainWindowCommands::ShowLoginForm() {
  int r = kModalCancel;
  // The show_login, login_failed and login_name functions, when set, each replace one part of the
  // login form.
  if (show_login) {
    r = show_login();
  } else {
    // Kept after it closes, because AcceptedName and the failure flag below read its form
    // afterwards.
    if (!login_) login_ = std::make_unique<ui::LoginDialog>(LoginMessageBox{}, &widget_);
    r = login_->ShowModal();
  }
  // Read after the form has closed and stored on each showing, so a later good login also clears
  // an earlier failure.
  const bool failed = login_failed ? login_failed() : (login_ && login_->form().LoginFailed());
  form_.LoginFailed = failed;
  return r;
}

std::string MainWindowCommands::AcceptedName() {
  if (login_name) return login_name();
  return login_ ? login_->form().Accepted() : std::string();
}

void MainWindowCommands::LogIn(const std::string& name) { form_.LogIn(name); }

void MainWindowCommands::SetLoginHint(const std::string& hint) {
  if (TKosButton* b = widget_.Button("LoginBtn")) b->SetHint(QString::fromStdString(hint));
}

int MainWindowCommands::ShowPasswordForm() {
  if (show_password) return show_password();
  // Made once and used again, like the login form.
  if (!password_) password_ = std::make_unique<ui::PasswordDialog>(&widget_);
  return password_->ShowModal();
}

void MainWindowCommands::Unlock() {
  journal(kJtDesktopUnlocked);
  DesktopLock lock;
  // The callback must be in place before the call below, as it is how the lock reaches this
  // window.
  lock.on_full_screen = [this](bool on) { widget_.CoverScreen(on); };
  // The option is only read here: unlocking does not turn DisableWindow off, whereas Lock turns it
  // on.
  lock.UnlockDesktop(Options().DisableWindow);
  keyboard_.InstallKeyboardHook(false);
  switch_keys_.set(false);
  show_desktop_state(true);
}

void MainWindowCommands::Lock() {
  // Turned on before anything else, so code that reads the options during the lock already finds
  // the desktop disabled.
  form_.config().update([](Configuration& c) { c.options.DisableWindow = true; });
  journal(kJtDesktopLocked);
  DesktopLock lock;
  lock.on_full_screen = [this](bool on) { widget_.CoverScreen(on); };
  lock.LockDesktop(true);
  keyboard_.InstallKeyboardHook(true);
  switch_keys_.set(true);
  show_desktop_state(false);
}

// ---- tools ----

PaneCursor MainWindowCommands::pane_cursor(int camera) const {
  // A camera outside the table has the default cursor.
  return camera >= 1 && camera <= kCameras ? cursors_[size_t(camera)] : PaneCursor::Default;
}

void MainWindowCommands::set_pane_cursor(int camera, PaneCursor c) {
  // The camera must be within 1..kCameras, as the index is not tested here. The cursor is
  // remembered even when the camera has no pane widget.
  cursors_[size_t(camera)] = c;
  if (TMyStaticText* p = widget_.DispArea(camera)) {
    p->setCursor(cursor_shape(c));
    // The name is kept as a property because different pane cursors can look the same on screen.
    p->setProperty("CursorName", QString::fromLatin1(PaneCursorName(c)));
  }
}

void MainWindowCommands::monitor_control(int tag) {
  TKosButton* b = widget_.Button("MonitorControl", tag);
  const ToolChoice choice = ChooseDisplayTool(tag, b && b->Down());
  widget_.layouts().panes().DisplayTool = uint8_t(choice.tool);
  // Some choices carry no cursor; the tool then changes while the panes keep the cursor they had.
  if (!choice.cursor) return;
  for (int c = 1; c <= kCameras; ++c) {
    const uint8_t s = CameraState(c);
    // Cameras in any other state keep their cursor, so a pane may show a different one from its
    // neighbours.
    if (s == kCameraUsable || s == kCameraNotActive) set_pane_cursor(c, *choice.cursor);
  }
}

PictureRect MainWindowCommands::picture_rect(int camera) const {
  const TMyStaticText* p = widget_.DispArea(camera);
  if (!p) return {};
  return {p->DispRect.left, p->DispRect.top, p->DispRect.right, p->DispRect.bottom};
}

// The grid a left press edits: the motion area while the camera's motion
// dialog is open and the mask mode is off, the video mask while its mask
// dialog is open and the mask mode is on.
bool MainWindowCommands::MaskModeOn() const {
  // The button alone is not enough: left down after a logout, or pressed by an operator without
  // the video mask right, it does not count as mask mode.
  const TKosButton* mode = widget_.Button("Btn_MaskMode");
  return mode && mode->Down() && form_.logged_in() && (form_.CurrentRights & RightVideoMask) != 0;
}

std::optional<CellGrid*> MainWindowCommands::edited_grid(int camera, bool* mask) {
  // With both dialogs open for a camera, the mask mode alone decides which grid is edited.
  const bool mask_mode = MaskModeOn();
  const auto cfg = form_.config().snapshot();
  const CameraSettings& cam = cfg->cameras[size_t(camera)];
  if (MotionDialogOpen(camera) && !mask_mode) {
    *mask = false;
    // The saved cells are copied into edit_grid_ and the pointer returned is to that copy, so
    // edits reach the configuration only when edit_cells writes them back.
    std::copy(cam.MotionArea.begin(), cam.MotionArea.end(), edit_grid_.begin());
  } else if (MaskDialogOpen(camera) && mask_mode) {
    *mask = true;
    std::copy(cam.VideoMask.begin(), cam.VideoMask.end(), edit_grid_.begin());
  } else {
    return std::nullopt;
  }
  return &edit_grid_;
}

// True means the mouse belongs to cell editing, even if no cell changed; pane_down then leaves the
// display tool alone. A press loads the grid and starts the drag, and moves carry on with the same
// grid.
bool MainWindowCommands::edit_cells(int camera, bool down) {
  const auto cfg = form_.config().snapshot();
  const uint16_t eddy = cfg->cameras[size_t(camera)].EddyAngle;
  const TMyStaticText* p = widget_.DispArea(camera);
  if (!p) return false;
  const QPoint at = p->last_mouse;
  bool changed = false;
  if (down) {
    bool mask = false;
    auto grid = edited_grid(camera, &mask);
    if (!grid) return false;
    if (!cells_.MouseDown(camera, **grid, picture_rect(camera), eddy, at.x(), at.y())) return false;
    // Remembered for the whole drag, so moves go to the grid the press began on even if the mask
    // mode changes meanwhile.
    edit_mask_ = mask;
    changed = true;
  } else {
    // A drag goes on only over the pane where it started.
    if (!cells_.active() || cells_.camera() != camera) return false;
    // An empty result means the pointer is still over cells already done; the configuration is
    // then not written and the pane not repainted.
    changed = !cells_.MouseMove(camera, edit_grid_, picture_rect(camera), eddy, at.x(), at.y()).empty();
  }
  if (changed) {
    const bool mask = edit_mask_;
    const CellGrid g = edit_grid_;
    form_.config().update([&](Configuration& c) {
      CellMask& m = mask ? c.cameras[size_t(camera)].VideoMask : c.cameras[size_t(camera)].MotionArea;
      std::copy(g.begin(), g.end(), m.begin());
    });
    // After the update, so that the pane is drawn with the new cells.
    widget_.RepaintPane(camera);
  }
  return true;
}

void MainWindowCommands::pane_down(int camera) {
  // Pane presses do nothing until somebody is logged in.
  if (!form_.logged_in() || camera < 1 || camera > kCameras) return;
  TMyStaticText* p = widget_.DispArea(camera);
  if (!p) return;
  const QPoint at = p->last_mouse;
  PaneLayouts& layouts = widget_.layouts();
  const bool shown = form_.states()[size_t(camera)].Shown.load();
  if (p->last_button == Qt::RightButton) {
    // One right press does one thing: in full screen it only goes back to the layout, and a second
    // press is needed to open a dialog.
    if (layouts.FullScreen()) {
      layouts.LeaveFullScreen();
      save_kept(5);
      journal(kJtLeaveEnlargedPane);
    } else if (shown) {
      // 100 is the unzoomed picture, so the reset is sent only when there is a zoom to undo.
      if (form_.states()[size_t(camera)].Zoom != 100) form_.channels().ZoomCamera(camera, kZoomReset);
      // Mask mode is asked first, so an operator with both rights gets the mask dialog while it is
      // on and the motion dialog otherwise.
      if (MaskModeOn())
        ui::OpenMaskDialog(services_, camera, &widget_);
      else if (form_.CurrentRights & RightMotionSetup)
        ui::OpenMotionDialog(services_, camera, &widget_);
    }
    return;
  }
  if (p->last_button != Qt::LeftButton) return;
  // Cell editing is tried first and works in full screen too; the display tools below do not.
  if (!edit_cells(camera, true) && !layouts.FullScreen()) {
    DisplayPanes& panes = layouts.panes();
    switch (panes.DisplayTool) {
      case 1: {
        const int mode = panes.MonitorMode;
        // A layout with a single pane offers nothing to select.
        if (mode >= 1 && mode <= 8 && PaneCount(mode) > 1) {
          const auto words = panes.words(mode);
          // Finds the pane that holds this camera; the words count from 0 and panes from 1, so a
          // match in words[2] selects pane 3.
          for (size_t i = 0; i < words.size(); ++i)
            if ((words[i] & kPaneCameraBits) == camera) panes.set_selected_pane(mode, int(i) + 1);
        }
        break;
      }
      case 2:
      case 3:
        // The tool number, 2 or 3, is itself the zoom command, applied at the point pressed.
        if (shown) form_.channels().ZoomCamera(camera, panes.DisplayTool, at.x(), at.y());
        break;
      case 4:
        if (shown) {
          // Only the starting point is kept; pane_up sends the distance. Pressed at (100, 80) and
          // released at (130, 60), the picture is moved by (30, -20).
          pan_x_ = at.x();
          pan_y_ = at.y();
        }
        break;
      case 6:
        if (shown && form_.states()[size_t(camera)].Zoom != 100) form_.channels().ZoomCamera(camera, kZoomReset);
        break;
      case 8: {
        // Only a camera shown in its pane: an empty pane has no picture,
        // and its camera may be one this operator is not shown.
        if (!shown) break;
        const auto cfg = form_.config().snapshot();
        const CameraSettings& cam = cfg->cameras[size_t(camera)];
        TakeSnapshot(form_.calls(), camera, cam.Card, cam.Channel);
        break;
      }
      default:
        break;
    }
  }
  // Reached by every left press, whatever the tool or cell editing did with it, so that the
  // gesture's timing stays complete.
  if (gesture_.PaneMouseDown(now_seconds()) == LabelGesture::kMoveHere)
    form_.channels().PlaceSecondLine(true, camera, at.x(), at.y());
}

void MainWindowCommands::pane_move(int camera) {
  if (cells_.active() && cells_.camera() == camera) edit_cells(camera, false);
}

void MainWindowCommands::pane_up(int camera) {
  // Ends a cell drag before the tests below, so that any released button closes it.
  cells_.MouseUp();
  TMyStaticText* p = widget_.DispArea(camera);
  if (!p || p->last_button != Qt::LeftButton) return;
  PaneLayouts& layouts = widget_.layouts();
  if (layouts.panes().DisplayTool == 4 && !layouts.FullScreen() && form_.states()[size_t(camera)].Shown.load())
    form_.channels().ZoomCamera(camera, 4, p->last_mouse.x() - pan_x_, p->last_mouse.y() - pan_y_);
  gesture_.PaneMouseUp(now_seconds());
}

void MainWindowCommands::pane_double_click(int camera) {
  PaneLayouts& layouts = widget_.layouts();
  DisplayPanes& panes = layouts.panes();
  const int tool = panes.DisplayTool;
  // Tools 2 to 5 take double clicks as ordinary presses, and full screen is left with the right
  // button, so neither switches to a single pane.
  if (tool == 2 || tool == 3 || tool == 4 || tool == 5 || layouts.FullScreen()) return;
  const int mode = panes.MonitorMode;
  if (mode < 1 || mode > 8 || PaneCount(mode) <= 1 || camera < 1 || camera > kCameras) return;
  // The single-pane layout's word is set before its button is clicked, because the layout takes
  // its camera from this word. Camera 5 is stored as 5 with the show bit added.
  panes.table.single = uint16_t(camera | kPaneShowBit);
  // The single-pane layout is found by its count, so its place in PaneCounts may change.
  for (int i = 1; i <= 8; ++i)
    if (PaneCounts[size_t(i)] == 1) {
      SetModeButtonDown(i, true);
      ClickModeButton(i);
      break;
    }
}

// The double click on the background (the watchdog test), the camera-status
// picture's presses (the time-label gestures) and, while the desktop is
// locked, the keys that would leave the recorder.
bool MainWindowCommands::eventFilter(QObject* watched, QEvent* e) {
  // While the filter is installed, key presses are settled in this block: true swallows the key,
  // false lets it go on to its widget.
  if (e->type() == QEvent::KeyPress && keyboard_.installed()) {
    auto* k = static_cast<QKeyEvent*>(e);
    uint32_t vk = 0;
    switch (k->key()) {
      case Qt::Key_Escape: vk = kVkEscape; break;
      case Qt::Key_Tab:
      // Qt reports Shift+Tab as Key_Backtab, so without this line it would get past the filter.
      case Qt::Key_Backtab: vk = kVkTab; break;
      case Qt::Key_Meta:
      case Qt::Key_Super_L: vk = kVkLWin; break;
      case Qt::Key_Super_R: vk = kVkRWin; break;
      default: break;
    }
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    // Alt goes in as a flag bit and Ctrl as its own argument, the way a Windows low-level keyboard
    // hook sees them.
    const uint32_t flags = (k->modifiers() & Qt::AltModifier) ? kLlkhfAltDown : 0;
    // Keys without a code above have vk 0 and pass without asking the filter.
    if (vk != 0 && keyboard_.Filter(vk, ctrl, flags)) return true;
    return false;
  }
  if (watched == widget_.Control("Img_Bottom") && e->type() == QEvent::MouseButtonDblClick) {
    // The position is relative to the background image.
    const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
    form_.WatchdogTest(at.x(), at.y());
    return true;
  }
  const bool press = e->type() == QEvent::MouseButtonPress, release = e->type() == QEvent::MouseButtonRelease;
  if ((press || release) && watched == widget_.Control("Img_State") &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    if (press) {
      // The same gesture_ follows presses here and on the panes: here it can ask for the label's
      // second line to be put back, there for it to be moved to the point pressed.
      if (gesture_.CameraStatMouseDown(now_seconds()) == LabelGesture::kPutBack)
        form_.channels().PlaceSecondLine(false, 0, 0, 0);
    } else {
      gesture_.CameraStatMouseUp(now_seconds());
    }
    // Left presses and releases on this picture are used up here, also when they complete no
    // gesture.
    return true;
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace rec::gui
