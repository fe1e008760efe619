/*
 * Draws a push button and feeds Qt mouse, enabled-state and palette events into the kos rule
 * functions, which work on the shared state m_ and report whether to repaint, tell the group or
 * click. Setters store into m_ and schedule a repaint or a group announcement. Painting asks
 * PlanPaint for a list of drawing steps, then places the glyph and caption on top. Glyph pictures
 * are cut from one strip and cached per state, so whatever changes their look must go through
 * glyph_changed. Buttons of one group find each other through their common parent widget.
 */
#include "components/kos_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

using kos::ButtonState;
using kos::IRect;
using kos::PaintOp;

namespace kos {
// Red sits in the low byte of the value and blue in the third, the reverse of QRgb: 0xFF8000 gives
// red 0, green 128, blue 255.
QColor ToQColor(TColor c) {
  const uint32_t v = ColorToRGB(c);
  return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}
}  // namespace kos

TKosButton::TKosButton(QWidget* parent) : QWidget(parent) {
  setGeometry(0, 0, 23, 22);
  setAttribute(Qt::WA_Hover, false);
  setFocusPolicy(Qt::NoFocus);
}

TKosButton::~TKosButton() = default;

void TKosButton::SetNewFun(bool v) { set(m_.NewFun, v); }
void TKosButton::SetHaveFrame(bool v) { set(m_.HaveFrame, v); }
void TKosButton::SetInColor(TColor v) { set(m_.InColor, v); }
void TKosButton::SetOutColor(TColor v) { set(m_.OutColor, v); }
void TKosButton::SetDownColor(TColor v) { set(m_.DownColor, v); }
void TKosButton::SetColor(TColor v) { set(m_.Color, v); }
void TKosButton::SetFlat(bool v) { set(m_.Flat, v); }
void TKosButton::SetDisableChangeColor(bool v) { set(m_.DisableChangeColor, v); }
void TKosButton::SetLayout(kos::ButtonLayout v) { set(m_.Layout, v); }
void TKosButton::SetSpacing(int32_t v) { set(m_.Spacing, v); }
void TKosButton::SetDesigning(bool v) { set(designing_, v); }

// -1 is the lowest value accepted; anything below it is ignored and the old margin stays.
void TKosButton::SetMargin(int32_t v) {
  if (v >= -1) set(m_.Margin, v);
}

// The value is clamped before the comparison, so 9 on a button that has 4 changes nothing. The
// lower bound also keeps the division in GlyphImage away from zero.
void TKosButton::SetNumGlyphs(int v) {
  if (v < 1) v = 1;
  if (v > 4) v = 4;
  if (v == m_.NumGlyphs) return;
  m_.NumGlyphs = v;
  glyph_changed();
}

void TKosButton::SetTransparent(bool v) {
  if (v == m_.Transparent) return;
  m_.Transparent = v;
  // A transparent button lets its parent show through where it draws nothing.
  setAttribute(Qt::WA_OpaquePaintEvent, !v);
  update();
}

void TKosButton::SetAllowAllUp(bool v) {
  if (v == m_.AllowAllUp) return;
  m_.AllowAllUp = v;
  announce();
}

// The new index is stored before announcing, so the buttons of the new group are told, not those
// of the old one. An index of 0 tells nobody.
void TKosButton::SetGroupIndex(int32_t v) {
  if (v == m_.GroupIndex) return;
  m_.GroupIndex = v;
  announce();
}

void TKosButton::SetDown(bool v) {
  const kos::ButtonEffect e = kos::SetDown(m_, v);
  if (e.repaint) update();
  if (e.announce) announce();
}

void TKosButton::SetCaption(const QString& v) {
  if (v == caption_) return;
  caption_ = v;
  update();
}

// The hint text is kept while hidden, so turning hints on again restores it.
void TKosButton::SetShowHint(bool v) {
  show_hint_ = v;
  setToolTip(show_hint_ ? hint_ : QString());
}

void TKosButton::SetHint(const QString& v) {
  hint_ = v;
  setToolTip(show_hint_ ? hint_ : QString());
}

// The RGB32 format drops any alpha, so transparency comes from the key colour alone. A null image
// leaves the glyph count as it was.
void TKosButton::SetGlyph(const QImage& bitmap) {
  glyph_ = bitmap.convertToFormat(QImage::Format_RGB32);
  if (!glyph_.isNull()) m_.NumGlyphs = kos::GlyphCountOf(glyph_.width(), glyph_.height(), m_.NumGlyphs);
  glyph_changed();
}

// clNone returns to the default key, the bottom left pixel of the strip.
void TKosButton::SetGlyphTransparentColor(TColor c) {
  explicit_transparent_ = c != kos::clNone;
  transparent_ = c;
  glyph_changed();
}

void TKosButton::glyph_changed() {
  for (bool& v : cache_valid_) v = false;
  update();
}

// The strip holds NumGlyphs pictures side by side: 64 pixels wide with 4 glyphs gives w = 16, and
// index 2 starts at x = 32. A strip narrower than its count gives w = 0 and an empty image, which
// is not cached.
QImage TKosButton::GlyphImage(ButtonState state) const {
  if (glyph_.isNull() || glyph_.height() == 0) return {};
  const int slot = static_cast<int>(state);
  if (cache_valid_[slot]) return cache_[slot];
  const int w = glyph_.width() / m_.NumGlyphs, h = glyph_.height();
  if (w <= 0) return {};
  const QRgb key = explicit_transparent_ ? kos::ToQColor(transparent_).rgb() : glyph_.pixel(0, h - 1);
  const int index = kos::GlyphIndex(state, m_.NumGlyphs);
  QImage out(w, h, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  // A negative index means the strip has no picture for this state, and the look is made from the
  // first one instead.
  if (index >= 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb p = glyph_.pixel(index * w + x, y);
        if ((p & 0xFFFFFF) != (key & 0xFFFFFF)) out.setPixel(x, y, p | 0xFF000000);
      }
  } else {
    // The disabled look: the dark parts of the up image, embossed in the
    // highlight colour one pixel down and right and in the shadow colour.
    const QRgb hi = kos::ToQColor(kos::clBtnHighlight).rgb(), sh = kos::ToQColor(kos::clBtnShadow).rgb();
    // Coordinates carry no index offset, so this reads the first picture. Key pixels and greys of
    // 192 or lighter do not count as dark.
    auto dark = [&](int x, int y) {
      const QRgb p = glyph_.pixel(x, y);
      if ((p & 0xFFFFFF) == (key & 0xFFFFFF)) return false;
      return qGray(p) < 192;
    };
    // The highlight goes first so that the shadow pass wins where both fall on one pixel. Dark
    // pixels in the last row or column get no highlight, as it would land outside the image.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (dark(x, y) && x + 1 < w && y + 1 < h) out.setPixel(x + 1, y + 1, hi);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (dark(x, y)) out.setPixel(x, y, sh);
  }
  cache_[slot] = out;
  cache_valid_[slot] = true;
  return out;
}

// Siblings are called directly and read this button's Down and AllowAllUp during the call, so m_
// must be final before announcing.
void TKosButton::announce() {
  if (m_.GroupIndex == 0 || !parentWidget()) return;
  for (QObject* o : parentWidget()->children())
    if (auto* b = qobject_cast<TKosButton*>(o); b && b != this) b->button_pressed(m_.GroupIndex, this);
}

// This never announces in turn, which keeps a group change from bouncing between siblings.
void TKosButton::button_pressed(int32_t group, TKosButton* sender) {
  if (kos::GroupButtonPressed(m_, group, sender->m_.Down, sender->m_.AllowAllUp)) update();
}

void TKosButton::Click() {
  if (OnClick) OnClick(this);
}

// Only the typed character is folded to lower case, and only for A to Z, so a letter from
// Accelerator has to be lower case to match. A match runs Click without touching the down state.
bool TKosButton::DialogChar(char32_t c) {
  const char32_t a = kos::Accelerator(caption_.toStdU32String());
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  if (a == 0 || a != c || !isEnabled() || !isVisible() || !parentWidget() || !parentWidget()->isVisible())
    return false;
  Click();
  return true;
}

void TKosButton::update_tracking() {
  if (!m_.Flat || !isEnabled()) return;
  const bool under = QApplication::widgetAt(QCursor::pos()) == this;
  // The mark is set opposite to where the mouse is; the enter or leave
  // handling then settles it.
  m_.mouse_inside = !under;
  const bool changed = under ? kos::MouseEnter(m_, QWidget::mouseGrabber() != nullptr) : kos::MouseLeave(m_);
  if (changed) update();
}

// OnMouseDown runs before the rules, so its handler still sees the state from before the press.
void TKosButton::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (OnMouseDown) OnMouseDown(this, e->button(), e->modifiers(), p.x(), p.y());
  const kos::ButtonEffect r = kos::MouseDown(m_, e->button() == Qt::LeftButton && isEnabled());
  if (r.repaint) update();
}

// Qt keeps sending moves to the pressed widget even outside its bounds, so the size goes along to
// let MouseMove tell inside from outside.
void TKosButton::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (OnMouseMove) OnMouseMove(this, Qt::NoButton, e->modifiers(), p.x(), p.y());
  if (m_.dragging) {
    if (kos::MouseMove(m_, p.x(), p.y(), width(), height()).repaint) update();
  } else if (!m_.mouse_inside) {
    update_tracking();
  }
}

void TKosButton::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // Read before MouseUp works on the state, since the tracking at the end depends on whether a
  // drag was under way.
  const bool was_dragging = m_.dragging;
  const kos::ButtonEffect r =
      kos::MouseUp(m_, e->button() == Qt::LeftButton, p.x(), p.y(), width(), height());
  if (r.repaint) update();
  // The group is settled before OnMouseUp and Click, so their handlers find the siblings already
  // updated.
  if (r.announce) announce();
  if (OnMouseUp) OnMouseUp(this, e->button(), e->modifiers(), p.x(), p.y());
  if (r.click) Click();
  if (was_dragging) update_tracking();
}

// Qt sends this event in place of the second press, which would otherwise be lost.
void TKosButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // A double click is first a press, as with any control.
  mousePressEvent(e);
  if (m_.Down && OnDblClick) OnDblClick(this);
}

void TKosButton::enterEvent(QEnterEvent*) {
  if (kos::MouseEnter(m_, QWidget::mouseGrabber() != nullptr)) update();
}

void TKosButton::leaveEvent(QEvent*) {
  if (kos::MouseLeave(m_)) update();
}

void TKosButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    // The rule functions see only m_, so the widget's enabled state has to be copied there.
    m_.Enabled = isEnabled();
    glyph_changed();
    if (!m_.Enabled) m_.mouse_inside = false;
  } else if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
    // The cached disabled look has system colours baked in, so a palette change must discard it.
    glyph_changed();
  }
  QWidget::changeEvent(e);
}

namespace {

void hline(QPainter& p, int x0, int x1, int y, const QColor& c) {
  if (x1 > x0) p.fillRect(x0, y, x1 - x0, 1, c);
}
void vline(QPainter& p, int x, int y0, int y1, const QColor& c) {
  if (y1 > y0) p.fillRect(x, y0, 1, y1 - y0, c);
}
// One ring of an edge: top and left in one colour, bottom and right in the
// other.
void ring(QPainter& p, const IRect& r, const QColor& tl, const QColor& br) {
  // Right and bottom are exclusive. For a 23 by 22 button the top line covers x 0 to 21 and the
  // right line stands at x = 22, so the top right and bottom left corners take the second colour.
  if (r.width() <= 0 || r.height() <= 0) return;
  hline(p, r.left, r.right - 1, r.top, tl);
  vline(p, r.left, r.top, r.bottom - 1, tl);
  hline(p, r.left, r.right, r.bottom - 1, br);
  vline(p, r.right - 1, r.top, r.bottom, br);
}
IRect inner(IRect r) { return {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}; }
QRect qrect(const IRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

}  // namespace

void TKosButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const kos::PaintPlan plan = kos::PlanPaint(m_, width(), height(), designing_);
  const QColor hi = kos::ToQColor(kos::clBtnHighlight), sh = kos::ToQColor(kos::clBtnShadow),
               dk = kos::ToQColor(kos::cl3DDkShadow), lt = kos::ToQColor(kos::cl3DLight),
               face = kos::ToQColor(kos::clBtnFace);
  // The steps run in plan order, as later ones paint over earlier ones.
  for (const PaintOp& op : plan.ops) {
    switch (op.kind) {
      case PaintOp::EdgeRaisedInner:
        ring(p, op.rect, hi, sh);
        if (op.middle) p.fillRect(qrect(inner(op.rect)), face);
        break;
      case PaintOp::EdgeSunkenOuter:
        ring(p, op.rect, sh, hi);
        if (op.middle) p.fillRect(qrect(inner(op.rect)), face);
        break;
      case PaintOp::FramePush:
        ring(p, op.rect, lt, dk);
        ring(p, inner(op.rect), hi, sh);
        break;
      case PaintOp::FramePushed:
        ring(p, op.rect, dk, dk);
        ring(p, inner(op.rect), sh, sh);
        break;
      case PaintOp::Fill:
        p.fillRect(qrect(op.rect), kos::ToQColor(op.a));
        break;
      case PaintOp::Checker: {
        const QColor a = kos::ToQColor(op.a), b = kos::ToQColor(op.b);
        for (int y = op.rect.top; y < op.rect.bottom; ++y)
          for (int x = op.rect.left; x < op.rect.right; ++x) p.fillRect(x, y, 1, 1, ((x + y) & 1) ? b : a);
        break;
      }
    }
  }

  // Glyph and caption.
  const QImage img = GlyphImage(plan.state);
  QFont f = font();
  if (plan.bold) f.setBold(true);
  p.setFont(f);
  // Doubled ampersands are parked as a control character while single ones are removed: "Save &&
  // E&xit" becomes "Save & Exit".
  QString text = caption_;
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  // Measured with the font after any bold change, so the layout matches the text drawn.
  const QFontMetrics fm(f);
  const int tw = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
  const int th = text.isEmpty() ? 0 : fm.height();
  const kos::GlyphPlacement g = kos::CalcButtonLayout(plan.face, plan.offset, img.width(), img.height(), tw, th,
                                                      m_.Layout, m_.Margin, m_.Spacing);
  // An oversized glyph or caption is cut at the face and cannot cover the frame.
  p.setClipRect(qrect(plan.face));
  if (!img.isNull()) p.drawImage(g.glyph_x, g.glyph_y, img);
  if (!text.isEmpty()) {
    const QRect tr(g.text_x, g.text_y, tw, th);
    // The highlight copy lies one pixel down and right, and the shadow copy is drawn over it,
    // matching the embossed glyph.
    if (plan.state == ButtonState::Disabled) {
      p.setPen(hi);
      p.drawText(tr.translated(1, 1), Qt::AlignLeft | Qt::AlignTop, text);
      p.setPen(sh);
    } else {
      p.setPen(kos::ToQColor(kos::clBtnText));
    }
    p.drawText(tr, Qt::AlignLeft | Qt::AlignTop, text);
  }
}
