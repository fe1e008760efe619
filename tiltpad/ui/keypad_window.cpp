#include "tiltpad/ui/keypad_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include <xcb/xcb.h>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "platform/text.h"

namespace tiltpad::ui {
namespace {

// A field that holds what a frame's text carries (the login's user name,
// a diagnostic text): a key or a paste that would take the text past the
// frame's bytes in code page 936, or bring in a character the code page
// cannot hold, does not go in.
class FrameTextValidator : public QValidator {
 public:
  FrameTextValidator(size_t max_bytes, QObject* parent) : QValidator(parent), max_(max_bytes) {}
  State validate(QString& text, int&) const override {
    return FrameText(text.toStdString(), max_) ? Acceptable : Invalid;
  }

 private:
  size_t max_;
};

QString t(int n) { return QString::fromStdString(plat::text(n)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* framed_field(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// The title picture: the keypad's name on a dark band.
QPixmap title_picture(int w, int h) {
  QPixmap p(w, h);
  p.fill(QColor(0, 64, 128));
  QPainter g(&p);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setBold(true);
  f.setPixelSize(13);
  g.setFont(f);
  g.drawText(QRect(4, 0, w - 30, h), Qt::AlignVCenter | Qt::AlignLeft, "Tiltpad");
  return p;
}

// The icon picture: a camera on its pan-tilt head.
QPixmap icon_picture() {
  QPixmap p(kCollapsedSize, kCollapsedSize);
  p.fill(QColor(0, 64, 128));
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(230, 230, 230));
  g.setPen(Qt::NoPen);
  g.drawRoundedRect(6, 9, 17, 11, 2, 2);
  g.drawPolygon(QPolygon({QPoint(23, 12), QPoint(29, 9), QPoint(29, 20), QPoint(23, 17)}));
  g.drawRect(13, 20, 4, 5);
  g.drawRect(8, 25, 14, 3);
  return p;
}

// The screen nearest to a point: the one that holds it, else the one whose
// edge is closest.
QScreen* screen_nearest(QPoint p) {
  QScreen* best = QGuiApplication::primaryScreen();
  long best_distance = -1;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    const long dx = std::max({g.left() - p.x(), 0, p.x() - g.right()});
    const long dy = std::max({g.top() - p.y(), 0, p.y() - g.bottom()});
    if (best_distance < 0 || dx * dx + dy * dy < best_distance) {
      best = s;
      best_distance = dx * dx + dy * dy;
    }
  }
  return best;
}

// The place nearest to r's where r lies whole on the free part of the
// screen nearest to its centre (its top left when it is the larger).
QPoint inside_screen(const QRect& r) {
  const QScreen* s = screen_nearest(r.center());
  if (!s) return r.topLeft();
  const QRect a = s->availableGeometry();
  return {std::clamp(r.left(), a.left(), std::max(a.left(), a.right() + 1 - r.width())),
          std::clamp(r.top(), a.top(), std::max(a.top(), a.bottom() + 1 - r.height()))};
}

// Whether less than half of r shows on the screens.
bool mostly_off_screen(const QRect& r) {
  long long shown = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect i = r.intersected(s->geometry());
    shown += (long long)i.width() * i.height();
  }
  return 2 * shown < (long long)r.width() * r.height();
}

// A combo box whose typed text is cleared when its list drops down.
class DropComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override {
    setEditText({});
    QComboBox::showPopup();
  }
};

}  // namespace

// ---- login dialog ---------------------------------------------------------

TTiltpadClientForm::TTiltpadClientForm(LoginModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(t(25));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setFixedSize(238, 152);
  auto* l1 = new QLabel(t(26), this);
  l1->setGeometry(8, 6, 222, 16);
  ServerComboBox = new DropComboBox(this);
  ServerComboBox->setEditable(true);
  ServerComboBox->lineEdit()->setMaxLength(30);
  ServerComboBox->setInsertPolicy(QComboBox::NoInsert);
  ServerComboBox->setGeometry(8, 24, 222, 24);
  auto* l2 = new QLabel(t(27), this);
  l2->setGeometry(8, 54, 222, 16);
  UserComboBox = new DropComboBox(this);
  UserComboBox->setEditable(true);
  UserComboBox->lineEdit()->setMaxLength(30);
  UserComboBox->setValidator(new FrameTextValidator(kMaxUserName, UserComboBox));
  UserComboBox->setInsertPolicy(QComboBox::NoInsert);
  UserComboBox->setGeometry(8, 72, 222, 24);
  BrowseButton = new QPushButton(t(28), this);
  BrowseButton->setGeometry(8, 114, 70, 26);
  OKButton = new QPushButton(t(29), this);
  OKButton->setGeometry(84, 114, 70, 26);
  OKButton->setDefault(true);
  CancelButton = new QPushButton(t(30), this);
  CancelButton->setGeometry(160, 114, 70, 26);
  connect(OKButton, &QPushButton::clicked, this, &TTiltpadClientForm::ok);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(BrowseButton, &QPushButton::clicked, this, &TTiltpadClientForm::browse);
}

void TTiltpadClientForm::load() {
  auto fill = [](QComboBox* b, const std::vector<std::string>& items) {
    b->clear();
    for (const auto& s : items) b->addItem(q(s));
    if (b->count() > 0) b->setCurrentIndex(b->count() - 1);
    else b->setEditText({});
  };
  fill(ServerComboBox, model_.servers);
  fill(UserComboBox, model_.users);
}

void TTiltpadClientForm::ok() {
  model_.server = ServerComboBox->currentText().trimmed().toStdString();
  model_.user = UserComboBox->currentText().trimmed().toStdString();
  model_.Accept();
  accept();
}

void TTiltpadClientForm::browse() {
  QInputDialog d(this);
  d.setObjectName("SelectComputer");
  d.setWindowTitle("Select a Computer");
  d.setLabelText(t(26));
  // Wide enough for the window manager to show its title whole.
  plat::qt::widen_for_title(&d);
  if (d.exec() != QDialog::Accepted) return;
  const std::string name = d.textValue().trimmed().toStdString();
  if (name.empty()) return;
  model_.Browsed(name);
  model_.user = UserComboBox->currentText().trimmed().toStdString();
  if (!model_.user.empty()) model_.Accept();
  accept();
}

// ---- diagnostic dialog ----------------------------------------------------

TDiagnosticForm::TDiagnosticForm(Keypad& keypad, QWidget* parent) : QDialog(parent), keypad_(keypad) {
  setWindowTitle(t(2));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(300, 180);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  // Lines keep coming while the dialog is hidden: the field holds the last
  // ones the keypad keeps, the oldest going first.
  Memo->setMaximumBlockCount(int(kMaxDiagLines));
  TextComboBox = new QComboBox(this);
  TextComboBox->setObjectName("TextComboBox");
  TextComboBox->setEditable(true);
  TextComboBox->setInsertPolicy(QComboBox::NoInsert);
  TextComboBox->lineEdit()->setMaxLength(256);
  TextComboBox->setValidator(new FrameTextValidator(kMaxDiagText, TextComboBox));
  // As wide as a short text, whatever the list holds: a box sized to its
  // longest text (124 Chinese characters) would take the dialog, its Send
  // button and its close button past the screen's edge. A longer text
  // scrolls in the field.
  //X
  TextComboBox->setMinimumContentsLength(20);
  SendButton = new QPushButton(t(31), this);
  SendButton->setObjectName("SendButton");
  auto* row = new QHBoxLayout;
  row->addWidget(TextComboBox, 1);
  row->addWidget(SendButton);
  auto* col = new QVBoxLayout(this);
  col->addWidget(Memo, 1);
  col->addLayout(row);
  connect(SendButton, &QPushButton::clicked, this, &TDiagnosticForm::send);
}

void TDiagnosticForm::load() {
  Memo->clear();
  TextComboBox->clear();
  for (const auto& s : keypad_.diag().items) TextComboBox->addItem(q(s));
  TextComboBox->setEditText({});
}

void TDiagnosticForm::append_line() {
  if (!keypad_.diag().lines.empty()) Memo->appendPlainText(q(keypad_.diag().lines.back()));
}

void TDiagnosticForm::send() {
  const std::string text = TextComboBox->currentText().toStdString();
  switch (keypad_.DiagSend(text)) {
    case DiagSendResult::Sent: break;
    case DiagSendResult::Empty: return;
    case DiagSendResult::NotHeld:
      plat::message_box(plat::text(40), plat::text(2), plat::MB_OK | plat::MB_ICONWARNING);
      return;
    case DiagSendResult::TooLong:
      plat::message_box(plat::text(41), plat::text(2), plat::MB_OK | plat::MB_ICONWARNING);
      return;
  }
  TextComboBox->clear();
  for (const auto& s : keypad_.diag().items) TextComboBox->addItem(q(s));
  TextComboBox->setCurrentIndex(TextComboBox->count() - 1);
}

// ---- controls -------------------------------------------------------------

PadButton::PadButton(const QString& text, PtzCode c, Keypad& k, QWidget* parent)
    : QPushButton(text, parent), code(c), keypad_(k) {
  setFocusPolicy(Qt::NoFocus);
}

void PadButton::mousePressEvent(QMouseEvent* e) {
  QPushButton::mousePressEvent(e);
  if (e->button() == Qt::LeftButton) keypad_.ControlDown(code);
}

void PadButton::mouseReleaseEvent(QMouseEvent* e) {
  QPushButton::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) keypad_.ControlUp(code);
}

IdleCodeBox::IdleCodeBox(const QString& text, Keypad& k, QWidget* parent) : QCheckBox(text, parent), keypad_(k) {}

void IdleCodeBox::mousePressEvent(QMouseEvent* e) {
  QCheckBox::mousePressEvent(e);
  if (e->button() != Qt::LeftButton) return;
  keypad_.SetIdleChecked(isChecked());
  keypad_.ControlDown(IdleCode);
}

void IdleCodeBox::mouseReleaseEvent(QMouseEvent* e) {
  QCheckBox::mouseReleaseEvent(e);  // the click turns the tick over first
  if (e->button() != Qt::LeftButton) return;
  keypad_.SetIdleChecked(isChecked());
  keypad_.ControlUp(IdleCode);
}

// ---- keypad ---------------------------------------------------------------

TMainPTZForm::TMainPTZForm(const std::vector<std::string>& args, QWidget* parent)
    : QWidget(parent), keypad_(*this, args) {
  setWindowTitle(kWindowTitle);
  setObjectName("TMainPTZForm");
  // No caption bar, always on top, no task-bar button.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(kExpandedW, kExpandedH);

  PTZButtonImage = new QLabel(this);
  PTZButtonImage->setObjectName("PTZButtonImage");
  PTZButtonImage->setPixmap(icon_picture());
  PTZButtonImage->setGeometry(0, 0, kCollapsedSize, kCollapsedSize);
  PTZButtonImage->installEventFilter(this);
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(title_picture(kExpandedW - kCollapsedSize, kCollapsedSize));
  Image1->setGeometry(kCollapsedSize, 0, kExpandedW - kCollapsedSize, kCollapsedSize);
  Image1->installEventFilter(this);
  // The reconnect button sits on the title picture, as a caption bar's
  // button does.
  aFreshBitBtn = new QPushButton(QString::fromUtf8("\u21bb"), Image1);
  aFreshBitBtn->setObjectName("aFreshBitBtn");
  aFreshBitBtn->setGeometry(kExpandedW - kCollapsedSize - 27, 6, 22, 22);
  aFreshBitBtn->setToolTip(t(23));
  connect(aFreshBitBtn, &QPushButton::clicked, this, [this] { keypad_.Reconnect(); });

  auto caption = [this](int n, int y) {
    auto* l = new QLabel(t(n), this);
    l->setGeometry(2, y, 38, 18);
  };
  caption(1, 37);
  ServerPanel = framed_field(this);
  ServerPanel->setGeometry(40, 37, 95, 18);
  caption(4, 57);
  UserPanel = framed_field(this);
  UserPanel->setGeometry(40, 57, 95, 18);
  caption(5, 77);
  ModePanel = framed_field(this);
  ModePanel->setGeometry(40, 77, 95, 18);

  auto pair = [&](int text, PtzCode down, PtzCode up, int y) {
    auto* l = new QLabel(t(text), this);
    l->setGeometry(2, y, 38, 19);
    add_button("-", down, 40, y, 47, 19);
    add_button("+", up, 88, y, 47, 19);
  };
  pair(6, ZoomOut, ZoomIn, 99);
  pair(7, LightDec, LightAdd, 119);
  pair(8, FocusDec, FocusAdd, 139);

  Speed_Mousebar = new TMousebar(this);
  Speed_Mousebar->setGeometry(2, 160, 133, 18);
  Speed_Mousebar->setRange(0, 70);
  Speed_Mousebar->setValue(30);
  Speed_Mousebar->setPageStep(10);
  Speed_Mousebar->setTickPosition(QSlider::NoTicks);
  Speed_Mousebar->setToolTip(t(24));
  connect(Speed_Mousebar, &QSlider::valueChanged, this, [this](int v) {
    if (!refreshing_) keypad_.SetSpeed(v);
  });

  const struct {
    const char* text;
    PtzCode code;
  } dirs[9] = {{"\u2196", LTop}, {"\u2191", Top},    {"\u2197", RTop},  {"\u2190", Left},   {"\u25cf", Middle},
               {"\u2192", Right}, {"\u2199", Lbotton}, {"\u2193", Botton}, {"\u2198", RBotton}};
  for (int i = 0; i < 9; ++i)
    add_button(QString::fromUtf8(dirs[i].text), dirs[i].code, 2 + (i % 3) * 45, 180 + (i / 3) * 24, 43, 23);

  add_button(t(9), Monitor, 2, 254, 70, 20);
  MonitorSpinEdit = add_spin(74, 254, 61, 20, &KeypadModel::monitor);
  add_button(t(10), Camera, 2, 276, 70, 20);
  Camera_SpinEdit = add_spin(74, 276, 61, 20, &KeypadModel::camera);

  PresetLabel = new QLabel(t(11), this);
  PresetLabel->setGeometry(2, 300, 70, 20);
  BefSetSpinEdit = add_spin(74, 300, 61, 20, &KeypadModel::preset);
  add_button(t(12), Set, 2, 322, 66, 20);
  add_button(t(13), Disp, 69, 322, 66, 20);
  for (int i = 0; i < 4; ++i) add_button(QString::number(i + 1), PtzCode(Set1 + i), 2 + i * 34, 344, 32, 20);

  AuxLabel = new QLabel(t(14), this);
  AuxLabel->setGeometry(2, 368, 70, 20);
  AuxSpinEdit = add_spin(74, 368, 61, 20, &KeypadModel::aux);
  add_button(t(15), AuxOn, 2, 390, 66, 20);
  add_button(t(16), AuxOff, 69, 390, 66, 20);
  for (int i = 0; i < 4; ++i) add_button(QString::number(i + 1), PtzCode(Aux1 + i), 2 + i * 34, 412, 32, 20);

  add_button(t(17), AutoScan, 2, 436, 66, 20);
  add_button(t(18), AutoFocus, 69, 436, 66, 20);
  add_button(t(19), AutoIris, 2, 458, 66, 20);
  add_button(t(20), Vicon, 69, 458, 66, 20);
  add_button(t(22), Other, 2, 480, 50, 20);
  IdleCodeCheckBox = new IdleCodeBox(t(21), keypad_, this);
  IdleCodeCheckBox->setGeometry(56, 480, 80, 20);

  PopupMenu = new QMenu(this);
  ServerSubMenu = PopupMenu->addAction(t(1), this, [this] { keypad_.MenuServer(); });
  DiagnosticSubMenu = PopupMenu->addAction(t(2), this, [this] { keypad_.MenuDiagnostic(); });
  PopupMenu->addSeparator();
  ExitSubMenu = PopupMenu->addAction(t(3), this, [this] { keypad_.MenuExit(); });
  // The menu opens from a right click anywhere on the keypad: its controls
  // pass the click on, disabled ones included.
  for (QWidget* w : findChildren<QWidget*>())
    if (!w->isWindow()) w->installEventFilter(this);

  login_form_ = std::make_unique<TTiltpadClientForm>(keypad_.login());
  // Only the keypad's close ends the program.
  login_form_->setAttribute(Qt::WA_QuitOnClose, false);
  diag_form_ = new TDiagnosticForm(keypad_, this);
  keypad_.FormCreate();
}

TMainPTZForm::~TMainPTZForm() = default;

PadButton* TMainPTZForm::add_button(const QString& text, PtzCode code, int x, int y, int w, int h) {
  auto* b = new PadButton(text, code, keypad_, this);
  b->setGeometry(x, y, w, h);
  buttons_[code] = b;
  return b;
}

QSpinBox* TMainPTZForm::add_spin(int x, int y, int w, int h, NumberField KeypadModel::*field) {
  auto* s = new QSpinBox(this);
  s->setGeometry(x, y, w, h);
  spins_[s] = field;
  connect(s, &QSpinBox::valueChanged, this, [this, s, field](int v) {
    if (refreshing_) return;
    keypad_.SetNumber(keypad_.model().*field, v);
    refresh();
  });
  return s;
}

void TMainPTZForm::start() {
  keypad_.FormShow();
  refresh();
}

void TMainPTZForm::refresh() {
  refreshing_ = true;
  const KeypadModel& m = keypad_.model();
  for (auto& [code, b] : buttons_) b->setEnabled(m.enabled(code));
  for (auto& [spin, field] : spins_) {
    const NumberField& f = m.*field;
    spin->setRange(f.min, f.max);
    spin->setValue(f.value);
    if (auto* edit = spin->findChild<QLineEdit*>()) edit->setMaxLength(f.digits);
  }
  MonitorSpinEdit->setEnabled(m.group_on[2]);
  Camera_SpinEdit->setEnabled(m.group_on[1]);
  PresetLabel->setEnabled(m.group_on[16]);
  BefSetSpinEdit->setEnabled(m.group_on[16]);
  AuxLabel->setEnabled(m.group_on[15]);
  AuxSpinEdit->setEnabled(m.group_on[15]);
  Speed_Mousebar->setEnabled(m.speed_enabled());
  Speed_Mousebar->setRange(m.speed.min, m.speed.max);
  Speed_Mousebar->setPageStep(m.speed.step);
  Speed_Mousebar->setSingleStep(m.speed.step);
  Speed_Mousebar->setValue(m.speed.position);
  IdleCodeCheckBox->setChecked(m.idle_checked);
  IdleCodeCheckBox->setEnabled(m.group_on[10]);
  ServerPanel->setText(q(m.server_panel));
  UserPanel->setText(q(m.user_panel));
  ModePanel->setText(q(m.mode_panel));
  ServerSubMenu->setEnabled(m.server_menu);
  DiagnosticSubMenu->setEnabled(m.diag_menu);
  place(m.expanded, m.expanded ? QPoint(m.expanded_x, m.expanded_y) : QPoint(m.collapsed_x, m.collapsed_y));
  refreshing_ = false;
}

// Only when the state or its kept place changed: a refresh leaves the
// keypad where the window manager or the user put it since.
void TMainPTZForm::place(bool expanded, QPoint kept) {
  if (placed_ && placed_->expanded == expanded && placed_->kept == kept) return;
  const QSize size = expanded ? QSize(kExpandedW, kExpandedH) : QSize(kCollapsedSize, kCollapsedSize);
  // A place kept from a larger screen, the default place on a small one, or
  // one the keypad was dragged to past the screen's edge, would leave the
  // keypad out of reach: it comes onto the screen when most of it, or most
  // of its drag handle (the title picture, or the collapsed keypad's icon),
  // lies off the screen. The kept place stays as it was until the keypad is
  // moved.
  QRect r(kept, size);
  const QRect handle = expanded ? QRect(kept + QPoint(kCollapsedSize, 0), QSize(kExpandedW - kCollapsedSize, kCollapsedSize))
                                : r;
  if (mostly_off_screen(r) || mostly_off_screen(handle)) r.moveTopLeft(inside_screen(r));
  placing_ = true;
  setFixedSize(size);
  move(r.topLeft());
  placing_ = false;
  placed_ = Placed{expanded, kept, r.topLeft()};
}

void TMainPTZForm::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  if (placing_ || !placed_ || pos() == placed_->at) return;
  if (!windowHandle() || !windowHandle()->isExposed()) {
    // Not on the screen yet: the window manager is still placing it, and
    // what the window system reports meanwhile (the corner of a frame that
    // has not moved there yet) is no move of the user's. The place is asked
    // for again, which also brings a true report of where the keypad is.
    QTimer::singleShot(0, this, [this] {
      if (!placed_ || pos() == placed_->at) return;
      placing_ = true;
      move(placed_->at);
      placing_ = false;
    });
    return;
  }
  // Moved by the window manager or by its title picture: it stays there,
  // and there is the expanded keypad's place from now on.
  placed_->at = pos();
  keypad_.Moved(x(), y());
  if (placed_->expanded) placed_->kept = pos();
}

// Over the keypad, and whole on the screen.
void TMainPTZForm::centre_over_keypad(QDialog* d) {
  d->adjustSize();
  QRect r = d->frameGeometry();
  r.moveCenter(frameGeometry().center());
  d->move(inside_screen(r));
}

bool TMainPTZForm::run_login_dialog(bool centred_on_keypad) {
  login_form_->load();
  if (centred_on_keypad) {
    centre_over_keypad(login_form_.get());
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    login_form_->move(s->availableGeometry().center() - login_form_->rect().center());
  }
  return login_form_->exec() == QDialog::Accepted;
}

void TMainPTZForm::run_diagnostic_dialog() {
  diag_form_->load();
  centre_over_keypad(diag_form_);
  diag_form_->exec();
}

void TMainPTZForm::diag_line_added() { diag_form_->append_line(); }

void TMainPTZForm::close_keypad() { close(); }

void TMainPTZForm::wake() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void TMainPTZForm::show_in_front() {
  showNormal();
  raise();
  activateWindow();
}

void TMainPTZForm::show_request(plat::ShowRequest r) {
  switch (r) {
    case plat::kShowHide:
      show_pending_ = false;
      if (isVisible() && QGuiApplication::platformName() == QLatin1String("xcb")) unmap_pending_ = true;
      hide();
      break;
    case plat::kShowNormal:
      if (unmap_pending_) {
        // Shown once the server says the window is gone, or after a second
        // at the latest.
        show_pending_ = true;
        QTimer::singleShot(1000, this, [this] {
          if (!show_pending_) return;
          unmap_pending_ = show_pending_ = false;
          show_in_front();
        });
        break;
      }
      show_in_front();
      break;
    case plat::kShowMinimized: showMinimized(); break;
    case plat::kShowBringToFront: wake(); break;
  }
}

bool TMainPTZForm::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  if (type == "xcb_generic_event_t" && message && unmap_pending_) {
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
        static_cast<const xcb_unmap_notify_event_t*>(message)->window == xcb_window_t(winId())) {
      unmap_pending_ = false;
      if (show_pending_) {
        show_pending_ = false;
        // After the toolkit has taken the unmapping in too.
        QTimer::singleShot(0, this, [this] { show_in_front(); });
      }
    }
  }
  return QWidget::nativeEvent(type, message, result);
}

void TMainPTZForm::focus_reconnect_button() { aFreshBitBtn->setFocus(); }

void TMainPTZForm::closeEvent(QCloseEvent* e) {
  if (!closed_) {
    closed_ = true;
    keypad_.FormClose();
  }
  e->accept();
  Q_EMIT closed();
}

void TMainPTZForm::contextMenuEvent(QContextMenuEvent* e) { PopupMenu->popup(e->globalPos()); }

bool TMainPTZForm::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::ContextMenu) {
    contextMenuEvent(static_cast<QContextMenuEvent*>(e));
    return true;
  }
  if (o == PTZButtonImage && e->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) keypad_.IconClick();
    return true;
  }
  const bool mouse = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove ||
                     e->type() == QEvent::MouseButtonRelease;
  if (o == Image1 && mouse) {
    // The title picture moves the keypad as a caption bar would.
    auto* me = static_cast<QMouseEvent*>(e);
    if (e->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
      dragging_ = true;
      drag_from_ = me->globalPosition().toPoint() - pos();
    } else if (e->type() == QEvent::MouseMove && dragging_) {
      move(me->globalPosition().toPoint() - drag_from_);
    } else if (e->type() == QEvent::MouseButtonRelease) {
      dragging_ = false;
    }
    return true;
  }
  return QWidget::eventFilter(o, e);
}

}  // namespace tiltpad::ui
