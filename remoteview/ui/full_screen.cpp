/*
 * Polls the client's model on a timer and redraws the picture whenever its revision number moves
 * on. The panel paints through paint_picture, shared with the main window, and reports its size to
 * the client at each resize. The window owns the panel through Qt's parent link.
 */
#include "remoteview/ui/full_screen.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "remoteview/ui/main_window.h"

namespace remoteview::ui {

FullScreenPanel::FullScreenPanel(RemoteClient& c, QMenu* popup, QWidget* parent)
    : QWidget(parent), client_(c), popup_(popup) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}

void FullScreenPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_picture(p, rect(), client_.model());
}

void FullScreenPanel::resizeEvent(QResizeEvent*) { client_.resize_full_screen_area(width(), height()); }

void FullScreenPanel::mousePressEvent(QMouseEvent* e) {
  // The panel is a child widget, so window() is what reaches the enclosing dialog.
  if (e->button() == Qt::LeftButton) window()->close();
}

void FullScreenPanel::contextMenuEvent(QContextMenuEvent* e) {
  if (popup_) popup_->exec(e->globalPos());
}

FullScreenWindow::FullScreenWindow(RemoteClient& c, QMenu* popup, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), client_(c) {
  setWindowTitle(QString::fromStdString(c.model().full_screen_caption));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  panel_ = new FullScreenPanel(c, popup, this);
  v->addWidget(panel_);
  const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen) setGeometry(QRect(QPoint(0, 0), screen->geometry().size()));
  connect(&repaint_, &QTimer::timeout, this, [this] {
    // seen_ starts with all bits set, so an ordinary first revision counts as new and gets
    // painted. Later ticks, 40 ms apart, cost one comparison while nothing changes.
    if (client_.model().revision == seen_) return;
    seen_ = client_.model().revision;
    panel_->update();
  });
  repaint_.start(40);
}

}  // namespace remoteview::ui
