// The login dialog TLoginFrm and the super-password dialog TPassFrm: the
// operator combo and password edit over LoginForm, and the 8-character
// entry over SuperPasswordFormOk. Both are made once and shown modally.
#pragma once
#include <QDialog>

#include "recstation/app/login.h"
#include "recstation/dialogs/dialog_common.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace rec::ui {

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  // box: the message boxes of the wrong passwords (the platform's when empty).
  explicit LoginDialog(LoginMessageBox box = {}, QWidget* parent = nullptr);

  LoginForm& form() { return form_; }
  // Reads the operator list again (the option program ended).
  void RefreshOperators();
  // Shown modally: kModalOk with form().Accepted(), else kModalCancel.
  int ShowModal();

  QComboBox* operator_box() const { return names_; }
  QLineEdit* password_edit() const { return password_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  // What OK does (also Enter); the dialog closes when it is not 0.
  void ok_clicked();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  LoginForm form_;
  QComboBox* names_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PasswordDialog(QWidget* parent = nullptr);
  // kModalOk when the super password was given, else kModalNo.
  int ShowModal();
  QLineEdit* entry() const { return entry_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  void ok_clicked();

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  QLineEdit* entry_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace rec::ui
