// The video server's status window as a Qt dialog over the headless status
// model (vidhost/status_window.h): the client list, the log, the Disconnect
// and Close buttons, the Encrypt, Registry and Recompress boxes, and the tray
// icon where the desktop has a tray. A Qt program that holds the server makes
// one on the thread that owns the server's window (its GUI thread); while it
// exists the log goes to the window instead of the log file.
#pragma once
#include <QWidget>
#include <atomic>

#include "vidhost/status_window.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QSystemTrayIcon;
class QTreeWidget;

namespace vidhost::qt {

class StatusDialog : public QWidget, public status::View {
  Q_OBJECT

 public:
  explicit StatusDialog(QWidget* parent = nullptr);
  ~StatusDialog() override;

  void status_changed() override;

  QTreeWidget* client_list() const { return clients_; }
  QListWidget* log_list() const { return log_; }
  QCheckBox* box(int id) const;
  QPushButton* button(int id) const;
  QSystemTrayIcon* tray() const { return tray_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  Q_INVOKABLE void refresh();

  QTreeWidget* clients_ = nullptr;
  QListWidget* log_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QPushButton* close_ = nullptr;
  QCheckBox* encrypt_ = nullptr;
  QCheckBox* registry_ = nullptr;
  QCheckBox* recompress_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  std::atomic<bool> refresh_pending_{false};
};

}  // namespace vidhost::qt
