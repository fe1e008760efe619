// TMousebar: a trackbar that publishes its mouse events (down, move, up with
// the button and the position), so that a form can act on where the user let
// go instead of on every change of the position.
#pragma once
#include <QMouseEvent>
#include <QSlider>
#include <functional>

class TMousebar : public QSlider {
  Q_OBJECT

 public:
  using MouseHandler = std::function<void(TMousebar*, Qt::MouseButton, int x, int y)>;
  explicit TMousebar(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {}
  MouseHandler OnMouseDown, OnMouseMove, OnMouseUp;
  int Tag = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QSlider::mousePressEvent(e);
    if (OnMouseDown) OnMouseDown(this, e->button(), e->position().toPoint().x(), e->position().toPoint().y());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    QSlider::mouseMoveEvent(e);
    if (OnMouseMove) OnMouseMove(this, e->button(), e->position().toPoint().x(), e->position().toPoint().y());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QSlider::mouseReleaseEvent(e);
    if (OnMouseUp) OnMouseUp(this, e->button(), e->position().toPoint().x(), e->position().toPoint().y());
  }
};
