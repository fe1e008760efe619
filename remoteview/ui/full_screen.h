// The full-screen window: a borderless window over the whole screen whose
// panel shows the pictures while it is open. A click on the panel closes it;
// its context menu is the main window's popup menu.
#pragma once
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include "remoteview/app/remote_client.h"

namespace remoteview::ui {

class FullScreenPanel : public QWidget {
  Q_OBJECT
 public:
  FullScreenPanel(RemoteClient& c, QMenu* popup, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  RemoteClient& client_;
  QMenu* popup_;
};

class FullScreenWindow : public QDialog {
  Q_OBJECT
 public:
  FullScreenWindow(RemoteClient& c, QMenu* popup, QWidget* parent = nullptr);
  FullScreenPanel* panel() { return panel_; }

 private:
  RemoteClient& client_;
  FullScreenPanel* panel_;
  QTimer repaint_;
  uint64_t seen_ = ~0ull;
};

}  // namespace remoteview::ui
