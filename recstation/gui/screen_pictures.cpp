#include "recstation/gui/screen_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "recstation/app/main_screen_table.h"
#include "recstation/app/pane_layout.h"
#include "recstation/state/resource_module.h"

namespace rec::gui {

namespace {

const QColor kKey = QColor::fromRgb(kClearGlyphColour);

// Short labels of the tool icons.
QString icon_label(int n) {
  switch (n) {
    case 13: return "TB";
    case 14: return "";  // drawn: a plus sign
    case 15: return "";  // drawn: a minus sign
    case 16: return "100";
    case 17: return "Snap";
    case 19: return "Sel";
    case 20: return "Aud";
    case 21: return "Vol";
    case 22: return "Q";
    case 23: return "Map";
    case 24: return "Log";
    case 25: return "Pic";
    case 26: return "Msk";
    case 27: return "Lock";
    case 28: return "Win";
    case 29: return "Cfg";
    case 30: return "?";
    case 31: return "Srv";
    case 32: return "Call";
    case 40: return "Login";
    case 42: return "Util";
    case 43: return "Play";
    case 44: return "Full";
    case 45: return "Exit";
    case 46: return "Record all";
    case 11: return "<";
    case 12: return ">";
    default: return QString::number(n);
  }
}

// One state image of a rounded icon: state 0 up, 1 disabled, 2 down, 3 latched.
void draw_icon(QPainter& p, const QRect& r, const QString& label, int state, QColor base) {
  p.fillRect(r, kKey);
  p.setRenderHint(QPainter::Antialiasing, false);
  QColor face = base;
  if (state == 1) face = QColor(110, 110, 110);
  if (state == 3) face = base.lighter(150);
  if (state == 2) face = base.darker(130);
  const QRect in = r.adjusted(1, 1, -2, -2);
  p.setPen(QColor(20, 24, 30));
  p.setBrush(face);
  p.drawRoundedRect(in, 4, 4);
  if (state == 3) {
    p.setPen(QColor(255, 230, 90));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(in.adjusted(1, 1, -1, -1), 3, 3);
  }
  QFont f = p.font();
  f.setPixelSize(std::max(7, std::min(12, r.height() / 3)));
  f.setBold(true);
  p.setFont(f);
  p.setPen(state == 1 ? QColor(170, 170, 170) : QColor(250, 250, 250));
  p.drawText(in.translated(state == 2 ? 1 : 0, state == 2 ? 1 : 0), Qt::AlignCenter, label);
}

QImage strip(int count, QSize size, const std::function<void(QPainter&, const QRect&, int)>& draw) {
  QImage img(size.width() * count, size.height(), QImage::Format_RGB32);
  img.fill(kKey);
  QPainter p(&img);
  for (int i = 0; i < count; ++i) draw(p, QRect(i * size.width(), 0, size.width(), size.height()), i);
  return img;
}

// A picture w by h filled with a gradient from `from` at the top left corner
// to `to` at (to_x, to_y).
QImage gradient_picture(int w, int h, int to_x, int to_y, QColor from, QColor to) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, to_x, to_y);
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  p.fillRect(img.rect(), g);
  return img;
}

QImage background() {
  QImage img = gradient_picture(1024, 768, 0, 768, QColor(40, 52, 70), QColor(18, 24, 34));
  QPainter p(&img);
  // The display area and the channel button panels.
  p.setPen(QColor(90, 110, 140));
  p.setBrush(QColor(10, 12, 16));
  p.drawRect(138, 14, 745, 628);
  p.setBrush(QColor(30, 38, 52));
  p.drawRoundedRect(898, 150, 116, 150, 6, 6);
  p.drawRoundedRect(898, 334, 116, 185, 6, 6);
  p.drawRoundedRect(14, 140, 110, 480, 6, 6);
  p.drawRoundedRect(425, 668, 436, 66, 6, 6);
  QFont f = p.font();
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(200, 210, 225));
  p.drawText(QRect(898, 152, 116, 14), Qt::AlignCenter, "MONITOR");
  p.drawText(QRect(898, 336, 116, 14), Qt::AlignCenter, "RECORD");
  // The layout icons above the mode buttons' lamps: each layout's panes as
  // they lie on the full screen, drawn to the icon's scale.
  for (int i = 1; i <= 9; ++i) {
    const QRect icon(ModeButtonLeft(i) + 7, 683, 29, 24);
    p.setPen(QColor(160, 180, 210));
    p.setBrush(QColor(50, 64, 86));
    p.drawRect(icon);
    const int panes = PaneCounts[size_t(i)];
    if (panes == 0) {
      p.drawText(icon, Qt::AlignCenter, "SEQ");
      continue;
    }
    p.setBrush(Qt::NoBrush);
    const double sx = icon.width() / 1024.0, sy = icon.height() / 768.0;
    // The 32-pane layout's logo fills its last 2 x 2 cells.
    for (int k = 1; k <= (panes == 32 ? kLogoPaneIndex : panes); ++k) {
      const auto g = FullPaneGeometry(panes, k);
      if (!g) continue;
      p.drawRect(QRectF(icon.left() + g->left * sx, icon.top() + g->top * sy, g->width * sx, g->height * sy));
    }
  }
  f.setPixelSize(22);
  p.setFont(f);
  p.setPen(QColor(120, 150, 190));
  p.drawText(QRect(14, 20, 120, 40), Qt::AlignCenter, "VQL");
  return img;
}

QImage logo() {
  QImage img = gradient_picture(704, 576, 704, 576, QColor(22, 40, 70), QColor(8, 14, 24));
  QPainter p(&img);
  QFont f = p.font();
  f.setPixelSize(120);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(90, 140, 210));
  p.drawText(img.rect().adjusted(0, -60, 0, 0), Qt::AlignCenter, "VQL");
  f.setPixelSize(28);
  f.setBold(false);
  p.setFont(f);
  p.setPen(QColor(170, 190, 220));
  p.drawText(img.rect().adjusted(0, 140, 0, 0), Qt::AlignCenter, "Digital Video Recorder");
  return img;
}

// Camera button colours by picture kind (number div 100).
QColor camera_colour(int kind) {
  switch (kind) {
    case 1: return QColor(70, 84, 104);    // plain
    case 2: return QColor(200, 40, 40);    // alarm or motion recording
    case 3: return QColor(200, 160, 30);   // schedule recording
    case 4: return QColor(40, 150, 60);    // manual recording
    case 5: return QColor(40, 110, 200);   // motion detection with an area
    case 6: return QColor(110, 80, 170);   // motion detection, no area
    case 7: return QColor(170, 90, 40);    // armed for alarm recording
    case 8: return QColor(140, 60, 110);   // armed, no alarm recording time
    default: return QColor(90, 90, 90);
  }
}

}  // namespace

QImage DrawnPicture(int number, QSize size, int count) {
  if (number == 1) return background();
  if (number == 2) return logo();
  if (count < 1) count = 1;
  if (!size.isValid() || size.isEmpty()) size = QSize(32, 32);
  if (number >= 3 && number <= 6) {
    QImage img(16, 16, QImage::Format_RGB32);
    const QColor c = number == 3 ? QColor(0, 160, 0) : number == 4 ? QColor(200, 0, 0)
                   : number == 5 ? QColor(200, 200, 0) : QColor(96, 96, 96);
    img.fill(kKey);
    QPainter p(&img);
    p.setPen(QColor(20, 20, 20));
    p.setBrush(c);
    p.drawEllipse(1, 1, 13, 13);
    return img;
  }
  if (number == 1000) {
    // The layout lamp: dark when up, lit when down.
    const QSize lamp(29, 7);
    return strip(count, lamp, [&](QPainter& p, const QRect& r, int state) {
      p.fillRect(r, kKey);
      const QColor c = state == 3 || state == 2 ? QColor(80, 255, 90) : state == 1 ? QColor(60, 60, 60) : QColor(20, 70, 30);
      p.fillRect(r.adjusted(1, 1, -1, -1), c);
    });
  }
  if (number >= 101 && number <= 864) {
    const int camera = number % 100, kind = number / 100;
    return strip(count, size, [&](QPainter& p, const QRect& r, int state) {
      draw_icon(p, r, QString::number(camera), state, camera_colour(kind));
    });
  }
  return strip(count, size, [&](QPainter& p, const QRect& r, int state) {
    draw_icon(p, r, icon_label(number), state, QColor(60, 80, 110));
    // Picture 14 is the "more" button's (volume up, zoom in): a plus sign;
    // picture 15 the "less" button's (volume down, zoom out): a minus sign.
    if (number == 14 || number == 15) {
      const QPoint c = r.center() + (state == 2 ? QPoint(1, 1) : QPoint(0, 0));
      const int arm = std::max(3, std::min(r.width(), r.height()) / 4);
      const QColor ink = state == 1 ? QColor(170, 170, 170) : QColor(250, 250, 250);
      p.fillRect(QRect(c.x() - arm, c.y() - 1, 2 * arm + 1, 3), ink);
      if (number == 14) p.fillRect(QRect(c.x() - 1, c.y() - arm, 3, 2 * arm + 1), ink);
    }
  });
}

QImage ScreenPicture(int number, QSize size, int count) {
  if (auto body = resource_module().resource("BITMAP", std::to_string(number))) {
    QImage img;
    if (img.loadFromData(reinterpret_cast<const uchar*>(body->data()), int(body->size()), "BMP")) return img;
  }
  return DrawnPicture(number, size, count);
}

}  // namespace rec::gui
