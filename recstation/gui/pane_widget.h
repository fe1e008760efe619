// TMyStaticText: a display pane. It marks where a camera's picture goes on
// the screen: it paints the overlay colour key over its picture rectangle,
// so the overlay (the camera's preview, drawn there by the card) shows
// through, and draws the camera's title and its motion and mask marks on
// top. The simulated display composites the overlay into what the pane shows
// (simhw::show_window_pixels), so the pane shows the real picture.
#pragma once
#include <QFrame>
#include <QImage>
#include <functional>

#include "platform/messages.h"
#include "recstation/app/pane_layout.h"
#include "recstation/state/config.h"

namespace rec::gui {

inline constexpr QRgb kOverlayKey = 0xFFFF00FF;  // $FF00FF

// What a pane reads to paint (the main screen answers).
class PaneSource {
 public:
  virtual ~PaneSource() = default;
  virtual const CameraSettings* Camera(int camera) = 0;
  virtual bool Shown(int camera) = 0;
  virtual bool MotionDialogOpen(int camera) = 0;
  virtual bool MaskDialogOpen(int camera) = 0;
};

class TMyStaticText : public QFrame {
  Q_OBJECT

 public:
  TMyStaticText(PaneSource* source, QWidget* parent);
  ~TMyStaticText() override;

  // The pane's window handle on the platform bus: the window the card
  // library is given as the camera's preview window.
  plat::Hwnd Handle() const { return handle_; }

  int Tag() const { return tag_; }
  void SetTag(int t) { tag_ = t; }
  // The hint text; "CANCEL MASK" keeps the mask cells from being drawn.
  QString Hint() const { return hint_; }
  void SetHint(const QString& h);
  // Sunken border (style 2) or none.
  void SetSunken(bool on);
  // Places the pane: outer corner at (left, top), client size (or outer size).
  void Place(const PaneGeometry& g);
  int ClientWidth() const { return contentsRect().width(); }
  int ClientHeight() const { return contentsRect().height(); }

  // Written by ComputeDisplayRect only.
  DisplayRect DispRect;
  int DispLeft = 0, DispTop = 0;
  int DispWidth = 0, DispHeight = 0;
  void ComputeDisplayRect(uint16_t eddy_angle, bool stretch);

  // What the pane draws before the overlay is composited in (client area
  // and border), and what the screen shows there after.
  QImage PaneImage();
  QImage ScreenImage();

  // Mouse handlers by name: "DispAreaMouseDown", "DispAreaMouseUp",
  // "DispAreaMouseMove", "DispAreaDbClick".
  std::function<void(TMyStaticText*, const char* handler)> OnMouse;
  QPoint last_mouse;  // client position of the last mouse event
  Qt::MouseButton last_button = Qt::NoButton;  // the button pressed or released

 protected:
  void paintEvent(QPaintEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  void paint_marks(QPainter& p, const CameraSettings& cam);
  QPoint screen_origin() const;

  PaneSource* source_;
  plat::Hwnd handle_ = 0;
  int tag_ = 0;
  QString hint_;
};

}  // namespace rec::gui
