#include "vqlcfg/ui/forms.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "platform/text.h"

namespace vqlcfg::ui {

namespace {

QString tr_text(int n) { return QString::fromStdString(plat::text(n)); }

constexpr uint32_t kTimerId = 1;

// The platform window's requests to show or raise a form.
void apply_show(QWidget* w, plat::WParam request) {
  switch (request) {
    case plat::kShowHide: w->hide(); break;
    case plat::kShowMinimized: w->showMinimized(); break;
    default:
      w->showNormal();
      w->raise();
      w->activateWindow();
      break;
  }
}

}  // namespace

// ---- Logon ----

TLogonForm::TLogonForm(Applet& applet, QWidget* parent) : QDialog(parent), applet_(applet) {
  setObjectName("LogonForm");
  // No title-bar buttons: the window closes by its own buttons only (a
  // window manager's close, Alt+F4, is its Cancel). Qt's flags cannot ask
  // for a title bar without buttons; the window manager is asked itself.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::None);
  setWindowTitle(tr_text(kTxtLogon));
  setFixedSize(209, 138);
  LogonPanel = new QFrame(this);
  LogonPanel->setObjectName("LogonPanel");
  LogonPanel->setFrameShape(QFrame::Panel);
  LogonPanel->setFrameShadow(QFrame::Raised);
  LogonPanel->setGeometry(0, 0, 209, 138);
  UserNameLabel = new QLabel(tr_text(kTxtUserName), LogonPanel);
  UserNameLabel->setObjectName("UserNameLabel");
  UserNameLabel->setGeometry(12, 24, 70, 16);
  PassWordLabel = new QLabel(tr_text(kTxtPassword), LogonPanel);
  PassWordLabel->setObjectName("PassWordLabel");
  PassWordLabel->setGeometry(12, 56, 70, 16);
  // The operator list: the recorder's operators, shown upper-case, SUPER
  // chosen when the recorder has it. The registry folds the case of ASCII
  // letters only, so a name whose upper-cased form names another record or
  // none ("дежурный", "Weiß", "émile" beside "Émile") is shown as stored:
  // every row names its own record, and no two rows look alike. Each row
  // keeps the name as stored too.
  OperatorList = new QComboBox(LogonPanel);
  OperatorList->setObjectName("OperatorList");
  OperatorList->setEditable(false);
  OperatorList->setGeometry(83, 21, 95, 21);
  for (const std::string& name : ListOperators()) {
    const QString stored = QString::fromStdString(name);
    const QString upper = stored.toUpper();
    OperatorList->addItem(vqlcfg::SameOperatorName(upper.toStdString(), name) ? upper : stored, stored);
  }
  OperatorList->setCurrentIndex(OperatorList->findText("SUPER"));
  PassWordEdit = new QLineEdit(LogonPanel);
  PassWordEdit->setObjectName("PassWordEdit");
  PassWordEdit->setEchoMode(QLineEdit::Password);
  PassWordEdit->setGeometry(83, 53, 95, 21);
  SureButton = new QPushButton(tr_text(kTxtOk), LogonPanel);
  SureButton->setObjectName("SureButton");
  SureButton->setDefault(true);
  SureButton->setGeometry(24, 96, 75, 25);
  CancelButton = new QPushButton(tr_text(kTxtCancel), LogonPanel);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(112, 96, 75, 25);
  setTabOrder(OperatorList, PassWordEdit);
  setTabOrder(PassWordEdit, SureButton);
  setTabOrder(SureButton, CancelButton);
  connect(SureButton, &QPushButton::clicked, this, [this] { SureButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

  hwnd_ = plat::create_window(kLogonClass, tr_text(kTxtLogon).toStdString(), [this](const plat::Msg& m) -> plat::LResult {
    if (m.message == plat::WM_CLOSE) reject();
    if (m.message == plat::WM_PLAT_SHOW) apply_show(this, m.wparam);
    return 0;
  });
}

TLogonForm::~TLogonForm() {
  if (hwnd_) plat::destroy_window(hwnd_);
}

bool TLogonForm::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) OperatorList->setFocus();
  return QDialog::event(e);
}

void TLogonForm::SureButtonClick() {
  const std::string shown = OperatorList->currentText().toStdString();
  const std::string stored = OperatorList->currentData().toString().toStdString();
  switch (applet_.LogonOk(stored, shown, PassWordEdit->text().toStdString())) {
    case LogonResult::Accepted: accept(); break;
    case LogonResult::BadPassword:
      plat::message_box(plat::text(kTxtBadPassword), plat::text(kTxtLogon), plat::MB_ICONWARNING);
      break;
    case LogonResult::NoRight:
      plat::message_box(plat::text(kTxtNoRight), plat::text(kTxtLogon), plat::MB_ICONWARNING);
      break;
  }
}

// Cancel, Esc and a WM_CLOSE all end the logon without OK.
void TLogonForm::done(int r) {
  if (r != QDialog::Accepted && isVisible()) applet_.LogonCancel();
  QDialog::done(r);
}

// ---- Configuration ----

TConfigForm::TConfigForm(Applet& applet, QWidget* parent) : QDialog(parent), applet_(applet) {
  setObjectName("ConfigForm");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // A fixed dialog: the close box alone, neither maximised nor minimised.
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::CloseOnly);
  setWindowTitle(tr_text(kTxtTitle));
  setFixedSize(297, 242);
  OptionListBox = new QListWidget(this);
  OptionListBox->setObjectName("OptionListBox");
  OptionListBox->setGeometry(8, 8, 281, 185);
  FileNameListBox = new QListWidget(this);
  FileNameListBox->setObjectName("FileNameListBox");
  FileNameListBox->hide();
  SureButton = new QPushButton(tr_text(kTxtSetup), this);
  SureButton->setObjectName("SureButton");
  SureButton->setDefault(true);
  SureButton->setGeometry(128, 205, 75, 25);
  CancelButton = new QPushButton(tr_text(kTxtCancel), this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(214, 205, 75, 25);
  connect(SureButton, &QPushButton::clicked, this, [this] { SureButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
  connect(OptionListBox, &QListWidget::itemDoubleClicked, this, [this] { SureButtonClick(); });
  if (QScreen* s = QApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

  hwnd_ = plat::create_window(kConfigClass, tr_text(kTxtTitle).toStdString(), [this](const plat::Msg& m) -> plat::LResult {
    switch (m.message) {
      case WM_TOOL_REGISTER: applet_.ToolRegister(m.wparam, m.lparam); break;
      case plat::WM_TIMER: applet_.TimerTick(); break;
      case plat::WM_CLOSE: reject(); break;
      case plat::WM_PLAT_SHOW: apply_show(this, m.wparam); break;
      default: break;
    }
    return 0;
  });
}

TConfigForm::~TConfigForm() {
  if (hwnd_) {
    plat::kill_timer(hwnd_, kTimerId);
    plat::destroy_window(hwnd_);
  }
}

void TConfigForm::SetTools(const std::vector<std::string>& captions, const std::vector<std::string>& programs) {
  OptionListBox->clear();
  FileNameListBox->clear();
  for (const auto& c : captions) OptionListBox->addItem(QString::fromStdString(c));
  for (const auto& p : programs) FileNameListBox->addItem(QString::fromStdString(p));
}

void TConfigForm::StartTimer() { plat::set_timer(hwnd_, kTimerId, 1000); }

void TConfigForm::SureButtonClick() {
  const QListWidgetItem* item = OptionListBox->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  applet_.Launch(OptionListBox->currentRow());
}

// Cancel, Esc, the close box and a WM_CLOSE: the registered tools are asked
// to close and the recorder is told, once.
void TConfigForm::done(int r) {
  if (!closed_ && isVisible()) {
    closed_ = true;
    plat::kill_timer(hwnd_, kTimerId);
    applet_.ConfigClosing();
  }
  QDialog::done(r);
}

// ---- The windows of the open request ----

QtAppletWindows::QtAppletWindows(Applet& applet)
    : applet_(applet), config_(std::make_unique<TConfigForm>(applet)), logon_(std::make_unique<TLogonForm>(applet)) {}

QtAppletWindows::~QtAppletWindows() = default;

plat::Hwnd QtAppletWindows::logon_window() { return logon_ ? logon_->Handle() : 0; }
plat::Hwnd QtAppletWindows::config_window() { return config_->Handle(); }

bool QtAppletWindows::run_logon() { return logon_->exec() == QDialog::Accepted; }

void QtAppletWindows::destroy_logon() { logon_.reset(); }

void QtAppletWindows::show_tools(const std::vector<std::string>& captions) {
  config_->SetTools(captions, applet_.Programs());
}

void QtAppletWindows::start_timer() { config_->StartTimer(); }

void QtAppletWindows::run_config() { config_->exec(); }

void QtAppletWindows::let_messages_run() { QCoreApplication::processEvents(); }

}  // namespace vqlcfg::ui
