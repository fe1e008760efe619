/*
 * Builds the recorder's main window from a table of control specs and keeps its buttons, labels
 * and camera panes in step with the settings and the camera states. Clicks, menu choices and timer
 * ticks travel as a handler name and a tag through dispatch, which offers them to the hooks first
 * and falls back on a plain action of its own. Monitor and record buttons show one page of 16
 * cameras at a time, so a change to a camera on another page is dropped and worked out anew when
 * that page is shown. The constructor builds the controls before anything else, because the other
 * methods use panes and buttons mostly without a null check.
 */
#include "recstation/gui/main_screen.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

#include "recstation/gui/screen_pictures.h"
#include "recstation/state/resource_module.h"

namespace rec::gui {

namespace {

QString text(int number) { return QString::fromStdString(TextByNumber(number)); }

}  // namespace

// layouts_ is given state_.panes, the member and not the moved-from parameter, so state_ has to be
// declared ahead of layouts_ in the class. The hooks must be ready before this runs: building the
// screen already asks them for disk sizes and camera states.
MainScreenWidget::MainScreenWidget(MainScreenState state, MainScreenHooks& hooks, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), hooks_(hooks), layouts_(state_.panes, *this) {
  // A borderless window over the whole 1024 x 768 screen: no frame to move
  // or close it by, whether the desktop is locked or not.
  setWindowFlag(Qt::FramelessWindowHint);
  setGeometry(0, 0, 1024, 768);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  // Creates logo_panel_, which ShowLogoPanel uses right after.
  BuildMainScreen();
  ShowLogoPanel();
}

MainScreenWidget::~MainScreenWidget() = default;

// The window does not close by itself: the event is refused and the request handed to the hooks,
// which decide what happens.
void MainScreenWidget::closeEvent(QCloseEvent* e) {
  e->ignore();
  hooks_.CloseRequested();
}

// The picture is made for the button's present size, so the geometry must be set before this is
// called. The same count goes to both calls, so that the button divides the picture into as many
// glyphs as it was made with.
void MainScreenWidget::set_button_picture(TKosButton* b, int number, int count) {
  b->SetGlyph(ScreenPicture(number, b->size(), count));
  b->SetNumGlyphs(count);
}

// Turns one row of the control table into a button. Zero for the picture or the text and an empty
// handler mean that the button has none.
TKosButton* MainScreenWidget::make_button(const ControlSpec& s) {
  auto* b = new TKosButton(this);
  b->setObjectName(QString::fromLatin1(s.name));
  b->setGeometry(s.left, s.top, s.width, s.height);
  b->SetFlat(true);
  b->SetHaveFrame(false);
  b->SetSpacing(0);
  const int count = (s.flags & kOneGlyph) ? 1 : 4;
  b->SetNumGlyphs(count);
  b->SetTag(s.tag);
  if (s.flags & kTransparent) b->SetTransparent(true);
  // A double negative: the flag turns the disabling of the colour change off.
  if (s.flags & kNoChangeColorOff) b->SetDisableChangeColor(false);
  if (s.flags & kBoldFont) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
  }
  if (s.flags & kGlyphBottom) {
    b->SetLayout(kos::ButtonLayout::blGlyphBottom);
    b->SetMargin(7);
  }
  if (s.picture != 0) set_button_picture(b, s.picture, count);
  if (s.flags & kClearGlyph) b->SetGlyphTransparentColor(0x004242);
  if (s.text != 0) {
    b->SetHint(text(s.text));
    b->SetShowHint(true);
  }
  if (s.flags & kToggle) b->SetAllowAllUp(true);
  b->SetGroupIndex(s.group);
  if (s.flags & kToggle) b->SetAllowAllUp(true);
  // The name is copied into the lambda, so the button does not depend on the spec afterwards. The
  // tag is read from the sender at the time of the click.
  if (*s.handler) {
    const std::string handler = s.handler;
    b->OnClick = [this, handler](TKosButton* sender) { dispatch(handler, sender->Tag()); };
  }
  // Names repeat, as with MonitorBtn and RecordBtn, so Control tells such buttons apart by their
  // tag.
  controls_.emplace(s.name, b);
  b->show();
  return b;
}

// Walks the table in order, and that order matters: the logo pane must come before LogoImage,
// which is made as its child, and tool-bar buttons must come before UtilityBtn, whose row hides
// those made so far.
void MainScreenWidget::BuildMainScreen() {
  const auto cfg = config();
  for (const ControlSpec& s : MainScreenControls()) {
    const std::string name = s.name;
    switch (s.kind) {
      case ControlKind::Image: {
        if (name == "LogoImage") {
          // A child of the panel, so it shows and hides with it. No layout resizes it, which is
          // why PlacePane and ShowLogoPanel set its geometry again.
          auto* img = new QLabel(logo_panel_);
          img->setObjectName("LogoImage");
          img->setScaledContents(true);  // Stretch
          img->setPixmap(QPixmap::fromImage(ScreenPicture(2)));
          img->setGeometry(logo_panel_->contentsRect());
          controls_.emplace(name, img);
          break;
        }
        auto* img = new QLabel(this);
        img->setObjectName(QString::fromStdString(name));
        if (name == "Img_Bottom") {
          img->setGeometry(rect());
          img->setScaledContents(true);
          img->setPixmap(QPixmap::fromImage(ScreenPicture(1)));
          background_ = img;
        } else {  // Img_State: bitmap 5 after an abnormal end, else 3; Tag = the number
          // Images with any other name end up here. state_image_ is set first because
          // SetStateImage writes through it.
          state_image_ = img;
          img->move(s.left, s.top);
          SetStateImage(state_.except_exit ? 5 : 3);
        }
        controls_.emplace(name, img);
        img->show();
        break;
      }
      case ControlKind::Label: {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromStdString(name));
        l->setAlignment(Qt::AlignCenter);
        l->setAttribute(Qt::WA_TranslucentBackground);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, QColor(225, 232, 240));
        l->setPalette(pal);
        // A height of 0 in the table stands for one line of the label's font. The clock gets at
        // least two: with a 15 pixel line, a table height of 20 becomes 30.
        int h = s.height != 0 ? s.height : l->fontMetrics().height();
        // The clock shows the date and the time on two lines.
        if (name == "Lbl_Clock") h = std::max(h, 2 * l->fontMetrics().height());
        l->setGeometry(s.left, s.top, s.width, h);
        controls_.emplace(name, l);
        if (name == "Lbl_Clock") {
          clock_ = l;
          // Date and time come from one reading, so they belong together even at midnight.
          const QDateTime now = QDateTime::currentDateTime();
          const QDate d = now.date();
          const QTime t = now.time();
          SetClock(ClockCaption(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()));
          l->setToolTip(text(105) + QString::fromStdString(state_.start_time));
        } else if (name == "Lbl_User") {
          user_ = l;
          l->setText(text(10));
        } else if (name == "Lbl_DiskUse") {
          disk_use_ = l;
          // disk_use_ has to be set before this call, which writes the caption and the hint
          // through it.
          ShowDiskUse(state_.disk_percent, true);
        }
        l->show();
        break;
      }
      case ControlKind::Button: {
        TKosButton* b = make_button(s);
        // A mode button's place comes from its position, because its tag is a number of panes and
        // not an index. A button 94 pixels to the right of ModeButtonLeft(1) gets 94 / 47 + 1 = 3.
        if (name == "MonitorModeBtn") mode_buttons_[size_t((s.left - ModeButtonLeft(1)) / 47 + 1)] = b;
        // Monitor and record buttons are filed under their tag, which has to be 1 to 16, the
        // places the page loops go through.
        if (name == "MonitorBtn") monitor_buttons_[size_t(s.tag)] = b;
        if (name == "RecordBtn") record_buttons_[size_t(s.tag)] = b;
        if (s.flags & kToolBar) tool_bar_.push_back(b);
        // The tool-bar group starts hidden, right after the utility button.
        if (name == "UtilityBtn") HideToolBar();
        break;
      }
      case ControlKind::PopupMenu:
        if (name == "ListMenu") {
          list_menu_ = new QMenu(this);
          list_menu_->setObjectName("ListMenu");
          auto* group = new QActionGroup(list_menu_);
          for (int k = 1; k <= state_.cards.count; ++k) {
            QAction* a = list_menu_->addAction(text(42) + " " + QString::number(k));
            // The card number is checked against kCaptureCards first, so a larger count does not
            // read past the arrays. A card that is missing or has no channels still gets its
            // entry, but a disabled one.
            const bool usable = k <= kCaptureCards && state_.cards.present[size_t(k)] && state_.cards.channels[size_t(k)] != 0;
            if (usable) {
              a->setCheckable(true);
              a->setActionGroup(group);
              a->setData(k);
              connect(a, &QAction::triggered, this, [this, k] { dispatch("ListMenuClick", k); });
            } else {
              a->setEnabled(false);
            }
          }
          // The entry for no single card: it carries 0, is checked at the start and shares the
          // group with the card entries, so one of them is checked at a time.
          QAction* last = list_menu_->addAction(text(53));
          last->setCheckable(true);
          last->setActionGroup(group);
          last->setChecked(true);
          last->setData(0);
          connect(last, &QAction::triggered, this, [this] { dispatch("ListMenuClick", 0); });
        } else {
          window_list_menu_ = new QMenu(this);
          window_list_menu_->setObjectName("WindowListMenu");
          QAction* vid = window_list_menu_->addAction(text(210));
          vid->setObjectName("VidHostItem");
          vid->setIcon(QIcon(QPixmap::fromImage(ScreenPicture(31, QSize(16, 16), 1))));
          connect(vid, &QAction::triggered, this, [this] { dispatch("VidHostItemClick", 0); });
        }
        break;
      case ControlKind::ImageList:
        break;  // the menu's images are taken by number above
      case ControlKind::Pane: {
        auto* p = new TMyStaticText(this, this);
        p->SetTag(s.tag);
        // Tags 1 to kCameras are camera panes and any other tag is the logo panel, which gets no
        // mouse handler.
        if (s.tag >= 1 && s.tag <= kCameras) {
          p->setObjectName(QString("DispArea%1").arg(s.tag));
          panes_[size_t(s.tag)] = p;
          p->OnMouse = [this](TMyStaticText* pane, const char* handler) { dispatch(handler, pane->Tag()); };
        } else {
          p->setObjectName("LogoPanel");
          logo_panel_ = p;
        }
        break;
      }
      case ControlKind::Timer:
        main_timer_ = new QTimer(this);
        main_timer_->setObjectName("MainTimer");
        main_timer_->setInterval(1000);
        // The plain part of dispatch has no branch for this name, so a tick does something only if
        // the hooks handle it.
        connect(main_timer_, &QTimer::timeout, this, [this] { dispatch("MainTimerTimer", 0); });
        break;
      case ControlKind::Serial:
        break;  // the serial component belongs to the program's devices
    }
  }
  // First pictures for page 0, where place and camera number are the same. This has to wait until
  // the whole table is built, because it writes to the buttons.
  for (int page_place = 1; page_place <= 16; ++page_place) {
    const int camera = page_place;
    SetMonitorButton(camera, false, cfg->cameras[size_t(camera)].MotionDetectionEnable);
    SetRecordButtonPicture(camera, 0);
  }
  // Panes are windows: they lie over the buttons and labels.
  for (int k = 1; k <= kCameras; ++k) panes_[size_t(k)]->raise();
  // Raised last, so the logo lies over the camera panes as well. The loop before it needs a pane
  // for every camera, so the table must hold tags 1 to kCameras.
  logo_panel_->raise();
  // The overlay shows moving pictures: shown panes are redrawn often.
  refresh_timer_ = new QTimer(this);
  // Ten times a second. update() only asks for a repaint, so requests that come faster than the
  // painting are merged.
  refresh_timer_->setInterval(100);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { refresh_panes(); });
  refresh_timer_->start();
}

// Skips panes that are hidden and cameras that are not shown, so idle panes cost no painting.
void MainScreenWidget::refresh_panes() {
  for (int k = 1; k <= kCameras; ++k) {
    TMyStaticText* p = panes_[size_t(k)];
    if (p->isVisible() && state_.states[size_t(k)].Shown.load()) p->update();
  }
}

// Single entry for what the user and the timers do. When the hooks return true the event is dealt
// with and nothing below runs; names without a branch below are then ignored.
void MainScreenWidget::dispatch(const std::string& handler, int tag) {
  if (hooks_.Handle(handler, tag)) return;
  // The plain part of the handlers, so that the screen works on its own.
  if (handler == "MonitorModeClick") {
    // The tag is the number of panes wanted, and the loop looks up which layout has that many. The
    // first match wins.
    for (int i = 1; i <= 8; ++i)
      if (PaneCounts[size_t(i)] == tag) {
        layouts_.ChooseLayout(i);
        // Down follows state_.panes.MonitorMode, read after ChooseLayout, and not the button that
        // was clicked.
        for (int j = 1; j <= 9; ++j) SetModeButtonDown(j, j == state_.panes.MonitorMode);
        break;
      }
  } else if (handler == "MonitorBtnClick") {
    // Place to camera number: tag 5 on page 2 is camera 16 * 2 + 5 = 37.
    const int camera = 16 * monitor_page_ + tag;
    MonitorCameraProc(camera, monitor_buttons_[size_t(tag)]->Down());
  } else if (handler == "MonitorPageBtnClick") {
    // Tag 1 goes back a page and any other tag goes forward. The result is held to 0 to 3, so
    // going forward on page 3 just refreshes page 3.
    SetMonitorPage(tag == 1 ? std::max(0, monitor_page_ - 1) : std::min(3, monitor_page_ + 1));
  } else if (handler == "RecordPageBtnClick") {
    SetRecordPage(tag == 1 ? std::max(0, record_page_ - 1) : std::min(3, record_page_ + 1));
  } else if (handler == "FullScreenBtnClick") {
    if (!layouts_.FullScreen()) layouts_.EnterFullScreen();
  } else if (handler == "DispAreaMouseDown") {
    // A mouse press on a camera pane is the way out of full screen here; outside full screen it
    // does nothing.
    if (layouts_.FullScreen()) layouts_.LeaveFullScreen();
  } else if (handler == "Btn_ToolBarCtrlClick") {
    if (Button("Btn_ToolBarCtrl")->Down())
      ShowToolBar();
    else
      HideToolBar();
  }
}

// Puts a camera on the screen or takes it off. The show hook is called only if the layout accepted
// the camera.
void MainScreenWidget::MonitorCameraProc(int camera, bool on) {
  if (camera < 1 || camera > kCameras) return;
  if (on) {
    if (layouts_.PlaceCamera(camera)) hooks_.ShowCamera(camera);
  } else {
    hooks_.HideCamera(camera);
    // Code 2 keeps the pane visible and repaints it, so the layout keeps its place when the camera
    // goes.
    SetPaneVisible(camera, 2);
  }
  // The button is set from the Shown state and not from the request, so a button pressed for a
  // camera that is still not shown goes back up.
  if (camera_on_monitor_page(camera))
    SetMonitorButton(camera, state_.states[size_t(camera)].Shown.load(),
                     config()->cameras[size_t(camera)].MotionDetectionEnable);
}

// The wish is kept in covering_, so a later call of PlaceOnScreen places the window the same way.
void MainScreenWidget::CoverScreen(bool on) {
  covering_ = on;
  PlaceOnScreen();
}

// Locked, the window covers the whole screen; unlocked, it is its 1024 x 768
// from the screen's top left corner, whatever screen it had covered before.
// A window covering the screen is asked for as maximised, not as full
// screen: X window managers keep a full-screen window (and a borderless one
// exactly as large as the screen) above every other window while it or one
// of its dialogs has the focus, so the programs the recorder starts would
// open beneath it and closing one of its dialogs would bury them. Maximised,
// it stays among the other windows: what has the focus is in front.
void MainScreenWidget::PlaceOnScreen() {
  const QRect designed(0, 0, 1024, 768);
  const QScreen* s = screen();
  // A screen of exactly 1024 x 768 is handled as covered even when unlocked; on a 1280 x 1024
  // screen an unlocked window takes the other branch. The null test comes first because there may
  // be no screen.
  if (covering_ || (s && s->geometry() == designed)) {
    showMaximized();
  } else {
    // Leaves the maximised state first, so that the geometry is set on a normal window.
    showNormal();
    setGeometry(designed);
  }
  raise();
}

// ---- buttons ----

void MainScreenWidget::ShowDiskUse(int percent, bool force) {
  // A false result leaves both the caption and the hint as they are.
  DiskUseText t;
  if (!disk_label_.ShowDiskUse(percent, force, hooks_.DiskSizesNow(), TextByNumber(80), &t)) return;
  disk_use_->setText(QString::fromStdString(t.caption));
  disk_use_->setToolTip(QString::fromStdString(t.hint));
}

// The place on the page follows from the camera number, so camera 37 on page 2 is drawn at place
// 5. The cache keeps the picture number of each place, and a picture is made again only when that
// number changes.
void MainScreenWidget::SetMonitorButton(int camera, bool down, bool motion_on) {
  if (camera < 1 || camera > kCameras || !camera_on_monitor_page(camera)) return;
  const int place = PlaceOfCamera(camera);
  TKosButton* b = monitor_buttons_[size_t(place)];
  const int n = MonitorButtonPicture(camera, motion_on, HasMotionArea(config()->cameras[size_t(camera)]));
  if (monitor_cache_.Change(place, n)) set_button_picture(b, n, 4);
  if (b->Down() != down) b->SetDown(down);
}

// Changes only the picture; whether the button is down is set in RefreshRecordPage. As with the
// monitor buttons, the cache saves making the same picture twice.
void MainScreenWidget::SetRecordButtonPicture(int camera, uint8_t mode) {
  if (camera < 1 || camera > kCameras || !camera_on_record_page(camera)) return;
  const int place = PlaceOfCamera(camera);
  const auto cfg = config();
  const RecordSchedule& s = cfg->schedules[size_t(camera)];
  const int n = RecordButtonPicture(camera, mode, hooks_.CameraState(camera), s.AlarmOn, s.AlarmRecordingSec);
  if (record_cache_.Change(place, n)) set_button_picture(record_buttons_[size_t(place)], n, 4);
}

// A call for a camera on another page is dropped without being stored. RefreshMonitorPage asks the
// hooks again when that page comes up.
void MainScreenWidget::EnableMonitorButton(int camera, bool enabled) {
  if (camera >= 1 && camera <= kCameras && camera_on_monitor_page(camera))
    monitor_buttons_[size_t(PlaceOfCamera(camera))]->SetEnabled(enabled);
}

void MainScreenWidget::EnableRecordButton(int camera, bool enabled) {
  if (camera >= 1 && camera <= kCameras && camera_on_record_page(camera))
    record_buttons_[size_t(PlaceOfCamera(camera))]->SetEnabled(enabled);
}

void MainScreenWidget::RefreshMonitorPage(int page) {
  if (page < 0 || page > 3) return;
  // Must be set before the loop, because SetMonitorButton ignores cameras that are not on the
  // current page.
  monitor_page_ = page;
  const auto cfg = config();
  for (int i = 1; i <= 16; ++i) {
    // Page 3 covers cameras 49 to 64.
    const int camera = 16 * page + i;
    SetMonitorButton(camera, state_.states[size_t(camera)].Shown.load(), cfg->cameras[size_t(camera)].MotionDetectionEnable);
    // Both hooks must agree: the camera has to be usable and the button allowed. The false asks
    // about monitor buttons; RefreshRecordPage passes true for record buttons.
    monitor_buttons_[size_t(i)]->SetEnabled(hooks_.CameraState(camera) == kCameraUsable &&
                                            hooks_.CameraButtonAllowed(false));
  }
}

void MainScreenWidget::RefreshRecordPage(int page) {
  if (page < 0 || page > 3) return;
  // Set before the loop for the same reason as monitor_page_: SetRecordButtonPicture checks the
  // camera against it.
  record_page_ = page;
  for (int i = 1; i <= 16; ++i) {
    const int camera = 16 * page + i;
    // Down means that recording was switched on by hand; the recording mode shows only in the
    // picture.
    record_buttons_[size_t(i)]->SetDown(state_.states[size_t(camera)].ManualOn.load());
    SetRecordButtonPicture(camera, state_.states[size_t(camera)].Mode);
    record_buttons_[size_t(i)]->SetEnabled(hooks_.CameraState(camera) == kCameraUsable &&
                                           hooks_.CameraButtonAllowed(true));
  }
}

void MainScreenWidget::SetMonitorPage(int page) { RefreshMonitorPage(page); }
void MainScreenWidget::SetRecordPage(int page) { RefreshRecordPage(page); }

// Index 1 to 9 is the button's place in the row, not its number of panes. SetDown is called only
// on a real change.
void MainScreenWidget::SetModeButtonDown(int index, bool down) {
  if (index < 1 || index > 9 || !mode_buttons_[size_t(index)]) return;
  if (mode_buttons_[size_t(index)]->Down() != down) mode_buttons_[size_t(index)]->SetDown(down);
}

void MainScreenWidget::HideToolBar() {
  for (TKosButton* b : tool_bar_) b->hide();
}

void MainScreenWidget::ShowToolBar() {
  for (TKosButton* b : tool_bar_) b->show();
}

// The caption parts its lines with a carriage return, and the label breaks lines at a line feed.
void MainScreenWidget::SetClock(const std::string& caption) {
  QString c = QString::fromStdString(caption);
  c.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  clock_->setText(c);
}

// The bitmap number is kept as a property, so the present state can be read back from the label.
void MainScreenWidget::SetStateImage(int bitmap) {
  state_image_->setProperty("Tag", bitmap);
  const QImage img = ScreenPicture(bitmap, QSize(16, 16), 1);
  state_image_->setPixmap(QPixmap::fromImage(img));
  state_image_->resize(img.size());  // AutoSize
}

TKosButton* MainScreenWidget::Button(const std::string& name, int tag) const {
  return qobject_cast<TKosButton*>(Control(name, tag));
}

// A negative tag takes the first control of that name. With any other tag only buttons can match,
// so asking for a label or an image that way gives null.
QWidget* MainScreenWidget::Control(const std::string& name, int tag) const {
  auto [a, b] = controls_.equal_range(name);
  for (auto it = a; it != b; ++it) {
    if (tag < 0) return it->second;
    if (auto* btn = qobject_cast<TKosButton*>(it->second); btn && btn->Tag() == tag) return btn;
  }
  return nullptr;
}

void MainScreenWidget::SetScreenControlsVisible(bool visible) {
  background_->setVisible(visible);
  // Hiding always hides the tool bar, but showing brings it back only if its control button is
  // down, so a tool bar that was folded away stays away.
  if (!visible || (Button("Btn_ToolBarCtrl") && Button("Btn_ToolBarCtrl")->Down())) {
    for (TKosButton* b : tool_bar_) b->setVisible(visible);
  }
  for (int i = 1; i <= 9; ++i) mode_buttons_[size_t(i)]->setVisible(visible);
  for (int i = 1; i <= 16; ++i) {
    monitor_buttons_[size_t(i)]->setVisible(visible);
    record_buttons_[size_t(i)]->setVisible(visible);
  }
  // Looked up by name with a null test, so a table without one of these still works.
  for (const char* n : {"RecordAllBtn", "LoginBtn", "PlayBackBtn", "FullScreenBtn", "ExitBtn"})
    if (QWidget* w = Control(n)) w->setVisible(visible);
}

// ---- panes ----

TMyStaticText* MainScreenWidget::DispArea(int camera) const {
  return (camera >= 1 && camera <= kCameras) ? panes_[size_t(camera)] : nullptr;
}

// Moves one pane to its place in a layout, normal or full screen. An unknown camera is ignored,
// and if there is no geometry for this index the pane stays where it is.
void MainScreenWidget::PlacePane(int camera, int panes, int index, bool full) {
  TMyStaticText* p = nullptr;
  if (camera == kLogoPaneWord) {
    p = logo_panel_;
    p->SetSunken(true);
  } else {
    p = DispArea(camera);
  }
  if (!p) return;
  if (auto g = full ? FullPaneGeometry(panes, index) : NormalPaneGeometry(panes, index)) p->Place(*g);
  if (camera == kLogoPaneWord) {
    if (QWidget* img = Control("LogoImage")) img->setGeometry(p->contentsRect());
    return;
  }
  const CameraSettings& cam = config()->cameras[size_t(camera)];
  // Comes after Place, so that the picture area is worked out for the pane's new size, with the
  // camera's own angle and stretch settings.
  p->ComputeDisplayRect(cam.EddyAngle, cam.Stretch);
}

// Codes 1 and 2 show a camera pane and ask for a repaint, 3 hides it and other codes change
// nothing. The logo panel differs: any code but 3 shows it.
void MainScreenWidget::SetPaneVisible(int camera, int code) {
  if (camera == kLogoPaneWord) {
    logo_panel_->setVisible(code != 3);
    return;
  }
  TMyStaticText* p = DispArea(camera);
  if (!p) return;
  if (code == 1 || code == 2) {
    p->show();
    p->update();
  } else if (code == 3) {
    p->hide();
  }
}

void MainScreenWidget::HideAllPanes() {
  for (int k = 1; k <= kCameras; ++k) panes_[size_t(k)]->hide();
  logo_panel_->hide();
}

// Puts the logo at its fixed place, from (158, 42) to (862, 618), and not sunken as PlacePane
// makes it within a layout.
void MainScreenWidget::ShowLogoPanel() {
  logo_panel_->SetSunken(false);
  logo_panel_->setGeometry(158, 42, 704, 576);
  if (QWidget* img = Control("LogoImage")) img->setGeometry(logo_panel_->contentsRect());
  logo_panel_->show();
}

void MainScreenWidget::HideLogoPanel() { logo_panel_->hide(); }

PaneRect MainScreenWidget::DisplayRectOf(int camera) const {
  const TMyStaticText* p = DispArea(camera);
  if (!p) return {};
  return {p->DispLeft, p->DispTop, p->DispWidth, p->DispHeight};
}

PaneRect MainScreenWidget::ClientSizeOf(int camera) const {
  const TMyStaticText* p = DispArea(camera);
  if (!p) return {};
  return {0, 0, p->ClientWidth(), p->ClientHeight()};
}

void MainScreenWidget::RepaintPane(int camera) {
  if (TMyStaticText* p = DispArea(camera)) p->update();
}

// Painting asks for this often, so the settings are kept and fetched again only when their
// generation changes. The result points into the kept settings, so it should not be held beyond
// the next call.
const CameraSettings* MainScreenWidget::Camera(int camera) {
  if (camera < 1 || camera > kCameras) return nullptr;
  // Settings changed since the last look: paint with the new ones.
  if (!paint_config_ || paint_generation_ != state_.config.generation()) {
    // The generation is read before the settings. If new ones are published between the two lines,
    // the stored number is too old and the next call fetches again; the other way round, old
    // settings could stay in use.
    paint_generation_ = state_.config.generation();
    paint_config_ = config();
  }
  return &paint_config_->cameras[size_t(camera)];
}

bool MainScreenWidget::Shown(int camera) {
  return camera >= 1 && camera <= kCameras && state_.states[size_t(camera)].Shown.load();
}

bool MainScreenWidget::MotionDialogOpen(int camera) { return hooks_.MotionDialogOpen(camera); }
bool MainScreenWidget::MaskDialogOpen(int camera) { return hooks_.MaskDialogOpen(camera); }

}  // namespace rec::gui
