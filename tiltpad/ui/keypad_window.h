// The keypad's widgets: TMainPTZForm (a frameless, always-on-top keypad of
// 137 x 552, or a 34 x 34 button when collapsed), the login dialog
// TTiltpadClientForm and the diagnostic dialog TDiagnosticForm, over the
// keypad's logic.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "components/mousebar.h"
#include "tiltpad/app/keypad.h"

namespace tiltpad::ui {

class TTiltpadClientForm : public QDialog {
  Q_OBJECT
 public:
  explicit TTiltpadClientForm(LoginModel& model, QWidget* parent = nullptr);
  // Fills the boxes from the model, each showing its last (most recent) item.
  void load();
  QComboBox* ServerComboBox;
  QComboBox* UserComboBox;
  QPushButton* BrowseButton;
  QPushButton* OKButton;
  QPushButton* CancelButton;

 private:
  void ok();
  void browse();
  LoginModel& model_;
};

class TDiagnosticForm : public QDialog {
  Q_OBJECT
 public:
  TDiagnosticForm(Keypad& keypad, QWidget* parent = nullptr);
  void load();          // the list from the model, the text field emptied
  void append_line();   // the newest received line
  QPlainTextEdit* Memo;
  QComboBox* TextComboBox;
  QPushButton* SendButton;

 private:
  void send();
  Keypad& keypad_;
};

// A control that reports its left-button press and release.
class PadButton : public QPushButton {
  Q_OBJECT
 public:
  PadButton(const QString& text, PtzCode code, Keypad& k, QWidget* parent);
  PtzCode code;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Keypad& keypad_;
};

class IdleCodeBox : public QCheckBox {
  Q_OBJECT
 public:
  IdleCodeBox(const QString& text, Keypad& k, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Keypad& keypad_;
};

class TMainPTZForm : public QWidget, public KeypadScreen {
  Q_OBJECT
 public:
  explicit TMainPTZForm(const std::vector<std::string>& args, QWidget* parent = nullptr);
  ~TMainPTZForm() override;

  Keypad& keypad() { return keypad_; }
  // FormShow: the login dialog (or local mode's collapse), then the keypad.
  void start();

  // KeypadScreen
  void refresh() override;
  bool run_login_dialog(bool centred_on_keypad) override;
  void run_diagnostic_dialog() override;
  void diag_line_added() override;
  void close_keypad() override;
  void wake() override;
  void show_request(plat::ShowRequest r) override;
  void focus_reconnect_button() override;

  PadButton* button(PtzCode c) { return buttons_.at(c); }
  QLabel* PTZButtonImage;
  QLabel* Image1;
  QPushButton* aFreshBitBtn;
  QLabel* ServerPanel;
  QLabel* UserPanel;
  QLabel* ModePanel;
  TMousebar* Speed_Mousebar;
  QSpinBox* MonitorSpinEdit;
  QSpinBox* Camera_SpinEdit;
  QSpinBox* BefSetSpinEdit;
  QSpinBox* AuxSpinEdit;
  IdleCodeBox* IdleCodeCheckBox;
  QLabel* PresetLabel;
  QLabel* AuxLabel;
  QMenu* PopupMenu;
  QAction* ServerSubMenu;
  QAction* DiagnosticSubMenu;
  QAction* ExitSubMenu;
  TTiltpadClientForm* login_form() { return login_form_.get(); }
  TDiagnosticForm* diag_form() { return diag_form_; }

 Q_SIGNALS:
  // The keypad closed (a tool window does not end the application by itself).
  void closed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  // Shown as SW_SHOW does: in front, with the focus.
  void show_in_front();
  PadButton* add_button(const QString& text, PtzCode code, int x, int y, int w, int h);
  QSpinBox* add_spin(int x, int y, int w, int h, NumberField KeypadModel::*field);
  void centre_over_keypad(QDialog* d);
  // Puts the keypad at the place the model keeps for its state, brought
  // onto the screen when most of it would lie outside.
  void place(bool expanded, QPoint kept);

  Keypad keypad_;
  std::map<PtzCode, PadButton*> buttons_;
  std::map<QSpinBox*, NumberField KeypadModel::*> spins_;
  // A window of its own, as at the start it stands alone in the middle of
  // the screen; from the menu it comes over the keypad.
  std::unique_ptr<TTiltpadClientForm> login_form_;
  TDiagnosticForm* diag_form_ = nullptr;
  QPoint drag_from_;
  bool dragging_ = false;
  // Where the keypad was put last: in which state, from which kept place,
  // and where it stands; a move by anyone else since is the keypad's new
  // place.
  struct Placed {
    bool expanded;
    QPoint kept, at;
  };
  std::optional<Placed> placed_;
  bool placing_ = false;
  bool refreshing_ = false;
  bool closed_ = false;
  // A hide asked of the X server whose unmapping has not come back yet, and
  // a show asked meanwhile: the show waits for it, since a window mapped
  // again before the window manager has seen it go may be dropped by it.
  bool unmap_pending_ = false;
  bool show_pending_ = false;
};

}  // namespace tiltpad::ui
