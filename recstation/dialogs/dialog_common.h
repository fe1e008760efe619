// What the recorder's dialogs share: texts by number as Qt strings, the
// screen's hint font, the graphic button of the recorder's forms, and a push
// button that reports which mouse button pressed it.
#pragma once
#include <functional>

#include <QMouseEvent>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "components/kos_button.h"

namespace rec::ui {

// The recorder's graphic button: the shared button component.
using KosButton = TKosButton;

// Text by number as a QString ("" when the resource module lacks it).
QString text_no(int number);
// Takes the screen's hint font (what the recorder's dialogs show their
// captions in).
void take_hint_font(QWidget* w);
// Shows a message box through the platform (tests answer it).
void show_message(const QString& text, const QString& caption, unsigned flags);

// The recorder's screen: the area of the main window (the window of `owner`),
// in global coordinates. The recorder's dialogs stand on it where they would
// stand on the recorder's own 1024 x 768 screen, also when the desktop is
// larger. The primary screen when there is no owner.
QRect recorder_screen(const QWidget* owner);
// Whether the frame Qt reports for a shown dialog can be trusted.
bool frame_is_known(const QWidget* dialog);
// Where a dialog's frame stands, given the recorder's screen and the size of
// the dialog with its frame.
using DialogPlace = std::function<QPoint(const QRect& screen, const QSize& frame)>;
// Moves a dialog's frame to its place over the recorder's screen, now and
// again once the window manager has put its window on the screen.
void place_over_recorder(QWidget* dialog, const QWidget* owner, DialogPlace where);
// Moves a dialog so that it is centred over the recorder's screen.
void centre_over_recorder(QWidget* dialog, const QWidget* owner);
// The place of a dialog standing in the top right corner of the screen.
QPoint top_right_corner(const QRect& screen, const QSize& frame);

// A push button whose mouse presses are reported with the mouse button (the
// quality dialog's "0".."4" act on a press, left and right differently).
class PressButton : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;

 Q_SIGNALS:
  void mouse_pressed(Qt::MouseButton button);

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    Q_EMIT mouse_pressed(e->button());
    QPushButton::mousePressEvent(e);
  }
};

}  // namespace rec::ui
