// What the recorder's dialogs share: texts by number as Qt strings, the
// screen's hint font, the graphic button of the recorder's forms, and a push
// button that reports which mouse button pressed it.
#pragma once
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
// Moves a dialog so that it is centred over the recorder's screen.
void centre_over_recorder(QWidget* dialog, const QWidget* owner);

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
