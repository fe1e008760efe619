// The remote client's main window in Qt Widgets: the picture area (also the
// log memo), the detail panel, the status bar, the main menu and the popup
// menu, all drawn from the client's ViewModel; menu choices go back to the
// client as commands.
#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <map>
#include <string>
#include <vector>

#include "remoteview/app/remote_client.h"

namespace remoteview::ui {

// Draws the last picture (and the no-signal warning) over the rectangle.
void paint_picture(QPainter& p, const QRect& r, const ViewModel& m);

class PictureArea : public QWidget {
  Q_OBJECT
 public:
  PictureArea(RemoteClient& c, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 Q_SIGNALS:
  void popup(const QPoint& global);

 private:
  RemoteClient& client_;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(RemoteClient& c, std::vector<std::string> args);
  ~MainWindow() override { client_.set_listener(nullptr); }
  // Redraws everything from the model.
  void refresh();
  PictureArea* picture_area() { return area_; }
  QMenu* popup_menu() { return popup_; }

 protected:
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  QAction* add(QMenu* m, const std::string& id);
  void build_menus();
  RemoteClient& client_;
  std::vector<std::string> args_;
  bool shown_ = false, activated_ = false;
  uint64_t fitted_ = 0;  // the fit request last carried out
  void fit_picture_area();
  PictureArea* area_ = nullptr;
  QWidget* detail_ = nullptr;
  QLabel *status_ = nullptr, *server_ = nullptr, *camera_ = nullptr, *since_ = nullptr, *info_ = nullptr;
  QProgressBar* gauge_ = nullptr;
  std::array<QLabel*, 9> panels_{};
  QMenu* popup_ = nullptr;
  std::map<std::string, std::vector<QAction*>> actions_;
  std::map<std::string, QMenu*> menus_;
  uint64_t seen_ = ~0ull;
};

}  // namespace remoteview::ui
