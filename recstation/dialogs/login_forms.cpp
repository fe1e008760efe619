/*
 * Runs two modal password dialogs whose decisions are made outside the widgets: one passes the
 * chosen name and typed password to its LoginForm, the other passes its entry to
 * SuperPasswordFormOk. The codes returned there end the dialog through done(), and ShowModal
 * narrows them to two values for the caller. A dialog can be shown repeatedly, so each clears its
 * password field itself, one as it is shown and the other as it is hidden.
 */
#include "recstation/dialogs/login_forms.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShowEvent>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"

namespace rec::ui {
namespace {

constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

}  // namespace

LoginDialog::LoginDialog(LoginMessageBox box, QWidget* parent) : QDialog(parent, kDialogFlags), form_(std::move(box)) {
  setObjectName("LoginFrm");
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::None);
  take_hint_font(this);
  setWindowTitle(text_no(2));
  setFixedSize(260, 130);
  auto* name_label = new QLabel(text_no(11), this);
  name_label->setObjectName("Label1");
  name_label->setGeometry(16, 18, 80, 20);
  names_ = new QComboBox(this);
  names_->setObjectName("ComboBox1");
  names_->setEditable(false);  // a drop-down list: only listed names
  names_->setGeometry(100, 16, 140, 22);
  auto* pass_label = new QLabel(text_no(12), this);
  pass_label->setObjectName("Label2");
  pass_label->setGeometry(16, 52, 80, 20);
  password_ = new QLineEdit(this);
  password_->setObjectName("Edit1");
  password_->setEchoMode(QLineEdit::Password);
  password_->setGeometry(100, 50, 140, 22);
  ok_ = new QPushButton(text_no(13), this);
  ok_->setObjectName("OKBtn");
  ok_->setGeometry(50, 90, 75, 25);
  ok_->setDefault(true);
  cancel_ = new QPushButton(text_no(14), this);
  cancel_->setObjectName("CancelBtn");
  cancel_->setGeometry(140, 90, 75, 25);
  connect(ok_, &QPushButton::clicked, this, [this] { ok_clicked(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(form_.Cancel()); });
  RefreshOperators();
}

// Rebuilds the box from the form's fresh list, so the choice goes back to the first name. With no
// operators the index is -1 and OK passes an empty name.
void LoginDialog::RefreshOperators() {
  form_.RefreshOperators();
  names_->clear();
  for (const std::string& n : form_.Operators()) names_->addItem(QString::fromStdString(n));
  names_->setCurrentIndex(names_->count() > 0 ? 0 : -1);
}

// Wipes what an earlier showing left in the password field; the operator chosen last stays
// selected, as the names are not read again here.
void LoginDialog::showEvent(QShowEvent* e) {
  form_.Showing();
  password_->clear();
  password_->setFocus();
  centre_over_recorder(this, parentWidget());
  QDialog::showEvent(e);
}

void LoginDialog::ok_clicked() {
  const std::string typed = password_->text().toStdString();
  // 0 keeps the dialog open with an empty password field for another try; any other value becomes
  // the dialog's result.
  const int r = form_.Ok(names_->currentText().toStdString(), typed);
  if (r != 0) {
    done(r);
    return;
  }
  password_->clear();
  password_->setFocus();
}

// Esc ends exec() with QDialog's own 0, which comes out as kModalCancel.
int LoginDialog::ShowModal() {
  const int r = exec();
  return r == kModalOk ? kModalOk : kModalCancel;
}

PasswordDialog::PasswordDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("PassFrm");
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::None);
  take_hint_font(this);
  setWindowTitle(text_no(12));
  setFixedSize(240, 110);
  auto* prompt = new QLabel(text_no(209), this);
  prompt->setObjectName("Label1");
  prompt->setGeometry(16, 14, 208, 20);
  entry_ = new QLineEdit(this);
  entry_->setObjectName("Edit1");
  entry_->setEchoMode(QLineEdit::Password);
  entry_->setMaxLength(kSuperPasswordMaxLength);
  entry_->setGeometry(16, 40, 208, 22);
  ok_ = new QPushButton(text_no(13), this);
  ok_->setObjectName("OKBtn");
  ok_->setGeometry(40, 74, 75, 25);
  ok_->setDefault(true);
  cancel_ = new QPushButton(text_no(14), this);
  cancel_->setObjectName("CancelBtn");
  cancel_->setGeometry(125, 74, 75, 25);
  connect(ok_, &QPushButton::clicked, this, [this] { ok_clicked(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(kModalNo); });
}

// Closes on each OK, whether or not the password was right; a new try needs a new showing.
void PasswordDialog::ok_clicked() { done(SuperPasswordFormOk(entry_->text().toStdString())); }

// done() hides the dialog, so the typed text is gone before exec() returns; ok_clicked reads it
// before that.
void PasswordDialog::hideEvent(QHideEvent* e) {
  entry_->clear();
  QDialog::hideEvent(e);
}

int PasswordDialog::ShowModal() {
  centre_over_recorder(this, parentWidget());
  return exec() == kModalOk ? kModalOk : kModalNo;
}

}  // namespace rec::ui
