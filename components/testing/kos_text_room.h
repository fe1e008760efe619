// The caption room of the graphic button for the whole-text check
// (platform/qt/testing/text_fit.h): the caption must lie inside the face the
// button paints, beside or above its glyph, as paintEvent places it.
//   vqltest::TextFitOptions o;
//   o.custom = kos_text_room;
#pragma once
#include <QFontMetrics>
#include <QString>
#include <QWidget>

#include "components/kos_button.h"

inline bool kos_text_room(QWidget* w, QString& text, int& needed, int& available) {
  auto* b = qobject_cast<TKosButton*>(w);
  if (!b) return false;
  text = b->Caption();
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  if (text.isEmpty()) return true;
  kos::KosButtonModel m = b->model();
  const kos::PaintPlan plan = kos::PlanPaint(m, b->width(), b->height());
  QFont f = b->font();
  if (plan.bold) f.setBold(true);
  const QFontMetrics fm(f);
  const int tw = fm.horizontalAdvance(text);
  const QImage img = b->GlyphImage(plan.state);
  const kos::GlyphPlacement g = kos::CalcButtonLayout(plan.face, plan.offset, img.width(), img.height(), tw,
                                                      fm.height(), m.Layout, m.Margin, m.Spacing);
  // Inside the face: what the caption takes from the face's left edge on;
  // cut: the face's width and what runs past either edge.
  available = plan.face.width();
  const int overflow = std::max(0, plan.face.left - g.text_x) + std::max(0, g.text_x + tw - plan.face.right);
  needed = overflow > 0 ? available + overflow : g.text_x + tw - plan.face.left;
  return true;
}
