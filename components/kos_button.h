// TKosButton: the graphic push button of the recorder's main screen and app
// bar (and, in an earlier revision, of the playback program). It behaves like
// a speed button: it can be grouped so that one button of a group stays down
// (GroupIndex, Down, AllowAllUp), it can be flat with hot tracking, and it
// shows a glyph strip beside its caption. Its face has two frame styles
// (NewFun), an optional frame (HaveFrame), three fill colours (InColor,
// OutColor, DownColor) and the choice of keeping the face colour when
// disabled (DisableChangeColor). The state machine and the paint rules are in
// kos_button_logic.h; this widget holds the model and draws it.
//
// Buttons with the same non-zero GroupIndex on one parent widget form a
// group. Tag is a free integer, as forms use it to tell buttons apart.
#pragma once
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

#include "components/kos_button_logic.h"

class TKosButton : public QWidget {
  Q_OBJECT

 public:
  using TColor = kos::TColor;
  using Handler = std::function<void(TKosButton*)>;
  using MouseHandler = std::function<void(TKosButton*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)>;

  explicit TKosButton(QWidget* parent = nullptr);
  ~TKosButton() override;

  // ---- properties ----
  bool NewFun() const { return m_.NewFun; }
  void SetNewFun(bool v);
  bool HaveFrame() const { return m_.HaveFrame; }
  void SetHaveFrame(bool v);
  TColor InColor() const { return m_.InColor; }
  void SetInColor(TColor v);
  TColor OutColor() const { return m_.OutColor; }
  void SetOutColor(TColor v);
  TColor DownColor() const { return m_.DownColor; }
  void SetDownColor(TColor v);
  bool AllowAllUp() const { return m_.AllowAllUp; }
  void SetAllowAllUp(bool v);
  TColor Color() const { return m_.Color; }
  void SetColor(TColor v);
  int32_t GroupIndex() const { return m_.GroupIndex; }
  void SetGroupIndex(int32_t v);
  bool Down() const { return m_.Down; }
  void SetDown(bool v);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& v);
  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool v) { setEnabled(v); }
  bool Flat() const { return m_.Flat; }
  void SetFlat(bool v);
  bool DisableChangeColor() const { return m_.DisableChangeColor; }
  void SetDisableChangeColor(bool v);
  kos::ButtonLayout Layout() const { return m_.Layout; }
  void SetLayout(kos::ButtonLayout v);
  int32_t Margin() const { return m_.Margin; }
  void SetMargin(int32_t v);  // values below -1 are ignored
  int NumGlyphs() const { return m_.NumGlyphs; }
  void SetNumGlyphs(int v);  // 1..4; above 4 becomes 4
  int32_t Spacing() const { return m_.Spacing; }
  void SetSpacing(int32_t v);
  bool Transparent() const { return m_.Transparent; }
  void SetTransparent(bool v);
  bool ShowHint() const { return show_hint_; }
  void SetShowHint(bool v);
  QString Hint() const { return hint_; }
  void SetHint(const QString& v);
  int Tag() const { return tag_; }
  void SetTag(int v) { tag_ = v; }
  // The glyph strip: NumGlyphs images side by side for the up, disabled,
  // down and exclusive states. Its transparent colour is the bottom-left
  // pixel unless one is set.
  const QImage& Glyph() const { return glyph_; }
  void SetGlyph(const QImage& bitmap);
  void SetGlyphTransparentColor(TColor c);
  // Design mode draws the edge of a flat, framed button in every state.
  void SetDesigning(bool v);

  // ---- events ----
  Handler OnClick, OnDblClick;
  MouseHandler OnMouseDown, OnMouseUp, OnMouseMove;

  // Click: the OnClick event.
  void Click();
  // CM_DIALOGCHAR: the caption's accelerator clicks an enabled, visible
  // button; true when the key was handled.
  bool DialogChar(char32_t c);

  // For tests and forms: the model, the drawing state, the mouse-inside mark.
  const kos::KosButtonModel& model() const { return m_; }
  kos::ButtonState State() const { return m_.state; }
  bool MouseInControl() const { return m_.mouse_inside; }
  // The image drawn for a state (generated for a disabled state the strip
  // lacks); null when there is no glyph.
  QImage GlyphImage(kos::ButtonState state) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void announce();
  void button_pressed(int32_t group, TKosButton* sender);
  void update_tracking();
  void glyph_changed();
  template <class T>
  void set(T& field, T v) {
    if (field == v) return;
    field = v;
    update();
  }

  kos::KosButtonModel m_;
  QString caption_;
  QString hint_;
  bool show_hint_ = false;
  int tag_ = 0;
  bool designing_ = false;
  QImage glyph_;
  bool explicit_transparent_ = false;
  TColor transparent_ = kos::clNone;
  mutable QImage cache_[4];
  mutable bool cache_valid_[4] = {};
};

namespace kos {
// A colour as Qt paints it.
QColor ToQColor(TColor c);
}  // namespace kos
