// The applet's two windows in Qt Widgets: the logon window (TLogonForm) and
// the configuration window (TConfigForm), each with a platform window of its
// class that the recorder and the tools reach, and the production
// AppletWindows that the open request drives.
#pragma once
#include <QDialog>
#include <memory>

#include "platform/messages.h"
#include "vqlcfg/app/applet.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QFrame;
class QLabel;

namespace vqlcfg::ui {

class TLogonForm : public QDialog {
  Q_OBJECT

 public:
  TLogonForm(Applet& applet, QWidget* parent = nullptr);
  ~TLogonForm() override;
  plat::Hwnd Handle() const { return hwnd_; }
  void done(int r) override;

 protected:
  bool event(QEvent* e) override;

 private:
  void SureButtonClick();

  Applet& applet_;
  plat::Hwnd hwnd_ = 0;
  QFrame* LogonPanel;
  QLabel* UserNameLabel;
  QLabel* PassWordLabel;
  QComboBox* OperatorList;
  QLineEdit* PassWordEdit;
  QPushButton* SureButton;
  QPushButton* CancelButton;
};

class TConfigForm : public QDialog {
  Q_OBJECT

 public:
  TConfigForm(Applet& applet, QWidget* parent = nullptr);
  ~TConfigForm() override;
  plat::Hwnd Handle() const { return hwnd_; }
  void SetTools(const std::vector<std::string>& captions, const std::vector<std::string>& programs);
  void StartTimer();
  void done(int r) override;

 private:
  void SureButtonClick();

  Applet& applet_;
  plat::Hwnd hwnd_ = 0;
  bool closed_ = false;
  QListWidget* OptionListBox;
  QListWidget* FileNameListBox;
  QPushButton* SureButton;
  QPushButton* CancelButton;
};

// The windows of one open request.
class QtAppletWindows : public AppletWindows {
 public:
  explicit QtAppletWindows(Applet& applet);
  ~QtAppletWindows() override;
  plat::Hwnd logon_window() override;
  plat::Hwnd config_window() override;
  bool run_logon() override;
  void destroy_logon() override;
  void show_tools(const std::vector<std::string>& captions) override;
  void start_timer() override;
  void run_config() override;
  void let_messages_run() override;

 private:
  Applet& applet_;
  std::unique_ptr<TConfigForm> config_;
  std::unique_ptr<TLogonForm> logon_;
};

}  // namespace vqlcfg::ui
