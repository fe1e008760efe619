/*
 * Builds a pane's picture in two stages and paints the result. PaneImage draws the frame, the key
 * colour and the camera's marks; ScreenImage hands those pixels, with the pane's position, to the
 * simulated display and returns what comes back, which paintEvent draws. Both stages depend on
 * DispRect and the sizes that ComputeDisplayRect stored, and a move or resize only asks for a
 * repaint, so the caller has to place the pane first and then compute the rectangle again. Mouse
 * events store the client position before OnMouse is called with a handler name.
 */
#include "recstation/gui/pane_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "components/kos_button.h"
#include "simhw/surfaces.h"

namespace rec::gui {

TMyStaticText::TMyStaticText(PaneSource* source, QWidget* parent) : QFrame(parent), source_(source) {
  // The pane answers no message of its own; its paint is Qt's.
  handle_ = plat::create_window("TMyStaticText", "", [](const plat::Msg&) -> plat::LResult { return 0; });
  SetSunken(true);
  // PaneImage fills the whole widget with the face colour first, so Qt need not erase the
  // background before a paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

TMyStaticText::~TMyStaticText() {
  if (handle_ != 0) plat::destroy_window(handle_);
}

// Repaints as well as setting the tooltip, because paint_marks compares the hint to decide whether
// the mask cells are drawn.
void TMyStaticText::SetHint(const QString& h) {
  hint_ = h;
  setToolTip(h);
  update();
}

void TMyStaticText::SetSunken(bool on) {
  if (on) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
}

// The border is read from the current frame, so SetSunken has to come before Place. With the
// sunken frame of width 1, a client size of 100 x 80 gives a widget of 102 x 82.
void TMyStaticText::Place(const PaneGeometry& g) {
  const int border = frameWidth();
  if (g.outer)
    setGeometry(g.left, g.top, g.width, g.height);
  else
    setGeometry(g.left, g.top, g.width + 2 * border, g.height + 2 * border);
}

// DispRect is relative to the client area, inside the border, while DispLeft and DispTop are the
// same corner in main window coordinates. They go stale when the pane moves.
void TMyStaticText::ComputeDisplayRect(uint16_t eddy_angle, bool stretch) {
  DispRect = rec::ComputeDisplayRect(ClientWidth(), ClientHeight(), eddy_angle, stretch);
  DispWidth = DispRect.DispWidth;
  DispHeight = DispRect.DispHeight;
  const QPoint o = screen_origin() + contentsRect().topLeft();
  DispLeft = o.x() + DispRect.left;
  DispTop = o.y() + DispRect.top;
}

QPoint TMyStaticText::screen_origin() const {
  // The main window covers the whole screen, so its coordinates are the
  // screen's (and the overlay's).
  return mapTo(window(), QPoint(0, 0));
}

// The composited picture depends on where the pane stands, so pixels painted at the old position
// can't be kept.
void TMyStaticText::moveEvent(QMoveEvent* e) {
  QFrame::moveEvent(e);
  update();
}

void TMyStaticText::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  update();
}

// The border is subtracted, so a position on the top or left border, or dragged beyond it, is
// negative.
void TMyStaticText::mousePressEvent(QMouseEvent* e) {
  last_mouse = e->position().toPoint() - contentsRect().topLeft();
  last_button = e->button();
  if (OnMouse) OnMouse(this, "DispAreaMouseDown");
}
void TMyStaticText::mouseReleaseEvent(QMouseEvent* e) {
  last_mouse = e->position().toPoint() - contentsRect().topLeft();
  last_button = e->button();
  if (OnMouse) OnMouse(this, "DispAreaMouseUp");
}
// last_button is left alone: Qt reports no button for a move, and the handler can still see the
// last one pressed or released.
void TMyStaticText::mouseMoveEvent(QMouseEvent* e) {
  last_mouse = e->position().toPoint() - contentsRect().topLeft();
  if (OnMouse) OnMouse(this, "DispAreaMouseMove");
}
void TMyStaticText::mouseDoubleClickEvent(QMouseEvent* e) {
  last_mouse = e->position().toPoint() - contentsRect().topLeft();
  if (OnMouse) OnMouse(this, "DispAreaDbClick");
}

namespace {

QColor colour(uint32_t c) { return kos::ToQColor(c); }

}  // namespace

void TMyStaticText::paint_marks(QPainter& p, const CameraSettings& cam) {
  const QPoint c0 = contentsRect().topLeft();
  const int L = DispRect.left + c0.x(), T = DispRect.top + c0.y();
  // The settings are stored as 24 rows of 32 cells; at 90 degrees the screen grid becomes 24
  // columns by 32 rows.
  const bool turned = cam.EddyAngle == 90;
  const int cols = turned ? 24 : 32, rows = turned ? 32 : 24;
  const double cw = double(DispWidth) / cols, ch = double(DispHeight) / rows;
  // The rectangle of a grid cell on the screen (column sx, row sy from 0).
  auto cell_rect = [&](int sx, int sy) {
    QRect r;
    const int left = int(std::trunc(sx * cw)) + L, top = int(std::trunc(sy * ch)) + T;
    int right, bottom;
    // Upright cells are one pixel larger than the truncated size, so they overlap rather than
    // leave gaps: at a width of 360, cw is 11.25 and the first two cells cover pixels 0-11 and
    // 11-22. Turned cells end where the next begins: at a width of 270, they cover 0-10 and 11-21.
    if (!turned) {
      right = left + int(std::trunc(cw)) + 1;
      bottom = top + int(std::trunc(ch)) + 1;
    } else {
      right = int(std::trunc((sx + 1) * cw)) + L;
      bottom = int(std::trunc((sy + 1) * ch)) + T;
    }
    // right and bottom are exclusive, but QRect's two-point form includes its second corner.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  };
  // A setting cell (row r 1..24, column c 1..32) on the screen grid.
  auto screen_cell = [&](int r, int c) { return turned ? QPoint(24 - r, c - 1) : QPoint(c - 1, r - 1); };
  // The inverse of screen_cell: turned, setting cell (1, 1) is drawn at (23, 0) and is found again
  // from there. Positions outside the grid count as not set, which closes the outline at the
  // picture's edge.
  auto set_on_screen = [&](const CellMask& m, int sx, int sy) {
    if (sx < 0 || sy < 0 || sx >= cols || sy >= rows) return false;
    const int r = turned ? 24 - sx : sy + 1, c = turned ? sy + 1 : sx + 1;
    return m[size_t((r - 1) * 32 + (c - 1))] == 1;
  };

  const bool motion_open = source_->MotionDialogOpen(tag_);
  const bool mask_open = source_->MaskDialogOpen(tag_);
  if (!motion_open && !mask_open) {
    if (cam.ShowAtAllTime && cam.MotionDetectionEnable) {
      p.setPen(colour(0x00FFFF));  // yellow outline of the motion area
      for (int sy = 0; sy < rows; ++sy)
        for (int sx = 0; sx < cols; ++sx) {
          if (!set_on_screen(cam.MotionArea, sx, sy)) continue;
          const QRect r = cell_rect(sx, sy);
          // A side is drawn only where the neighbour is not set, so adjoining cells merge into one
          // outline.
          if (!set_on_screen(cam.MotionArea, sx, sy - 1)) p.drawLine(r.left(), r.top(), r.right(), r.top());
          if (!set_on_screen(cam.MotionArea, sx, sy + 1)) p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
          if (!set_on_screen(cam.MotionArea, sx - 1, sy)) p.drawLine(r.left(), r.top(), r.left(), r.bottom());
          if (!set_on_screen(cam.MotionArea, sx + 1, sy)) p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        }
    }
  } else {
    p.setPen(colour(0xC0C0C0));
    for (int row = 0; row < rows; ++row) {
      const int y = T + int(std::trunc(row * ch));
      p.drawLine(L, y, L + DispWidth - 1, y);
    }
    for (int col = 0; col < cols; ++col) {
      const int x = L + int(std::trunc(col * cw));
      p.drawLine(x, T, x, T + DispHeight - 1);
    }
  }
  if (cam.EnableMask && hint_ != QStringLiteral("CANCEL MASK")) {
    const QColor mc = colour(cam.MaskColor);
    for (int r = 1; r <= 24; ++r)
      for (int c = 1; c <= 32; ++c)
        if (cam.VideoMask[size_t((r - 1) * 32 + (c - 1))] == 1) {
          const QPoint s = screen_cell(r, c);
          p.fillRect(cell_rect(s.x(), s.y()), mc);
        }
  }
  // Dots on every second pixel in both directions leave the key colour between them, so the
  // picture stays visible under the marked cells.
  if (motion_open) {
    const QColor red(255, 0, 0);
    p.setPen(red);
    for (int r = 1; r <= 24; ++r)
      for (int c = 1; c <= 32; ++c) {
        if (cam.MotionArea[size_t((r - 1) * 32 + (c - 1))] != 1) continue;
        const QPoint s = screen_cell(r, c);
        const QRect cr = cell_rect(s.x(), s.y());
        for (int y = cr.top() + 1; y <= cr.bottom(); y += 2)
          for (int x = cr.left() + 1; x <= cr.right(); x += 2) p.drawPoint(x, y);
      }
  }
  // The title at client position (10, 10) on a transparent background.
  // Without smoothing: a smoothed edge would mix with the key colour and
  // leave a coloured fringe where the picture shows through.
  p.setPen(Qt::white);
  QFont f = font();
  f.setStyleStrategy(QFont::NoAntialias);
  p.setFont(f);
  p.drawText(c0 + QPoint(10, 10 + p.fontMetrics().ascent()), QString::fromStdString(cam.CameraTitle));
}

QImage TMyStaticText::PaneImage() {
  QImage img(size(), QImage::Format_RGB32);
  const QColor face = colour(kos::clBtnFace);
  img.fill(face);
  QPainter p(&img);
  drawFrame(&p);
  // The source is asked only about valid cameras. Without one, or when the camera is not shown,
  // the pane is just its frame and face, with no key colour for the overlay to show through.
  if (tag_ < 1 || tag_ > kCameras) return img;
  if (!source_->Shown(tag_)) return img;
  const CameraSettings* cam = source_->Camera(tag_);
  const QPoint c0 = contentsRect().topLeft();
  p.fillRect(QRect(c0.x() + DispRect.left, c0.y() + DispRect.top, DispRect.right - DispRect.left,
                   DispRect.bottom - DispRect.top),
             QColor::fromRgb(kOverlayKey));
  // Without settings the key colour is still painted; only the marks and title are left out.
  if (cam) paint_marks(p, *cam);
  return img;
}

QImage TMyStaticText::ScreenImage() {
  const QImage pane = PaneImage();
  simhw::RgbImage w;
  w.width = pane.width();
  w.height = pane.height();
  w.rgb.resize(size_t(w.width) * w.height * 3);
  for (int y = 0; y < w.height; ++y) {
    // Reading pixels as QRgb relies on PaneImage's 32-bit format. Rows are fetched one by one,
    // since the target is packed at three bytes per pixel.
    const QRgb* row = reinterpret_cast<const QRgb*>(pane.constScanLine(y));
    uint8_t* out = &w.rgb[size_t(y) * w.width * 3];
    for (int x = 0; x < w.width; ++x) {
      out[3 * x] = uint8_t(qRed(row[x]));
      out[3 * x + 1] = uint8_t(qGreen(row[x]));
      out[3 * x + 2] = uint8_t(qBlue(row[x]));
    }
  }
  const QPoint o = screen_origin();
  const simhw::RgbImage shown = simhw::show_window_pixels(o.x(), o.y(), w);
  // The size is taken from the returned image, not from the pane.
  QImage img(shown.width, shown.height, QImage::Format_RGB32);
  for (int y = 0; y < shown.height; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < shown.width; ++x) {
      const uint8_t* c = shown.at(x, y);
      row[x] = qRgb(c[0], c[1], c[2]);
    }
  }
  return img;
}

void TMyStaticText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, ScreenImage());
}

}  // namespace rec::gui
