// TKosButton: the state machine and group rules on real widgets on the
// offscreen platform, the paint rules as drawing steps, and pixel checks of
// the faces and glyphs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <memory>

#include "components/kos_button.h"
#include "platform/qt/testing/offscreen_app.h"

using kos::ButtonState;
using kos::PaintOp;

namespace {

void mouse(TKosButton& b, QEvent::Type t, int x, int y, Qt::MouseButton btn = Qt::LeftButton) {
  const QPointF local(x, y);
  // A move while dragging reports the held left button.
  const Qt::MouseButton button = t == QEvent::MouseMove ? Qt::NoButton : btn;
  const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(btn);
  QMouseEvent e(t, local, b.mapToGlobal(local), button, held, Qt::NoModifier);
  QApplication::sendEvent(&b, &e);
}
void click(TKosButton& b, int x = 3, int y = 3) {
  mouse(b, QEvent::MouseButtonPress, x, y);
  mouse(b, QEvent::MouseButtonRelease, x, y);
}

struct KosButtonTest : ::testing::Test {
  void SetUp() override {
    vqltest::qt_app();
    form = std::make_unique<QWidget>();
    form->resize(200, 100);
  }
  TKosButton* make(int group = 0, bool allow_all_up = false) {
    auto* b = new TKosButton(form.get());
    b->SetGroupIndex(group);
    b->SetAllowAllUp(allow_all_up);
    b->OnClick = [this](TKosButton* s) { clicks.push_back(s); };
    return b;
  }
  // The button drawn over a parent filled with a colour that no rule uses.
  QImage shot(TKosButton& b) {
    QImage img(b.size(), QImage::Format_RGB32);
    img.fill(QColor(1, 2, 3));
    b.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
  }
  std::unique_ptr<QWidget> form;
  std::vector<TKosButton*> clicks;
};

TEST_F(KosButtonTest, ARunTimeButtonHasTheConstructorsDefaults) {
  TKosButton* b = make();
  EXPECT_EQ(b->width(), 23);
  EXPECT_EQ(b->height(), 22);
  EXPECT_EQ(b->InColor(), kos::clNone);
  EXPECT_EQ(b->OutColor(), kos::clNone);
  EXPECT_EQ(b->DownColor(), kos::clNone);
  EXPECT_EQ(b->Color(), kos::clBtnFace);
  EXPECT_TRUE(b->HaveFrame());
  EXPECT_TRUE(b->DisableChangeColor());
  EXPECT_TRUE(b->Transparent());
  EXPECT_FALSE(b->NewFun() || b->Flat() || b->Down() || b->AllowAllUp());
  EXPECT_EQ(b->Spacing(), 4);
  EXPECT_EQ(b->Margin(), -1);
  EXPECT_EQ(b->Layout(), kos::ButtonLayout::blGlyphLeft);
  EXPECT_EQ(b->NumGlyphs(), 1);
  // Margin below -1 is ignored; NumGlyphs is cut to 4.
  b->SetMargin(-5);
  EXPECT_EQ(b->Margin(), -1);
  b->SetNumGlyphs(9);
  EXPECT_EQ(b->NumGlyphs(), 4);
}

TEST_F(KosButtonTest, DownOutsideAGroupStaysUp) {
  TKosButton* b = make();
  b->SetDown(true);
  EXPECT_FALSE(b->Down());
  click(*b);
  EXPECT_FALSE(b->Down());
  EXPECT_EQ(b->State(), ButtonState::Up);
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(KosButtonTest, AGroupKeepsOneButtonDown) {
  TKosButton* a = make(7);
  TKosButton* b = make(7);
  TKosButton* other = make(8);
  other->SetDown(true);
  click(*a);
  EXPECT_TRUE(a->Down());
  EXPECT_EQ(a->State(), ButtonState::Exclusive);
  click(*b);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  EXPECT_EQ(a->State(), ButtonState::Up);
  EXPECT_TRUE(other->Down());  // another group is untouched
  // AllowAllUp off: clicking the down button leaves it down (and clicks).
  click(*b);
  EXPECT_TRUE(b->Down());
  EXPECT_EQ(b->State(), ButtonState::Exclusive);
  EXPECT_EQ(clicks.size(), 3u);
  // Setting Down false on the down button of such a group does nothing.
  b->SetDown(false);
  EXPECT_TRUE(b->Down());
}

TEST_F(KosButtonTest, AllowAllUpLetsTheDownButtonComeUpAndSpreadsToTheGroup) {
  TKosButton* a = make(500);
  TKosButton* b = make(500);
  a->SetAllowAllUp(true);  // announced: b takes it too
  EXPECT_TRUE(b->AllowAllUp());
  click(*b);
  EXPECT_TRUE(b->Down());
  click(*b);
  EXPECT_FALSE(b->Down());
  EXPECT_EQ(b->State(), ButtonState::Up);
  // A group of one with AllowAllUp is a toggle.
  TKosButton* t = make(600, true);
  click(*t);
  EXPECT_TRUE(t->Down());
  click(*t);
  EXPECT_FALSE(t->Down());
}

TEST_F(KosButtonTest, PressMoveOutAndReleaseGivesNoClick) {
  TKosButton* b = make();
  mouse(*b, QEvent::MouseButtonPress, 5, 5);
  EXPECT_EQ(b->State(), ButtonState::Down);
  mouse(*b, QEvent::MouseMove, 40, 5);
  EXPECT_EQ(b->State(), ButtonState::Up);
  // The bottom edge (y == height) still counts as inside.
  mouse(*b, QEvent::MouseMove, 5, b->height());
  EXPECT_EQ(b->State(), ButtonState::Down);
  mouse(*b, QEvent::MouseMove, 5, b->height() + 1);
  mouse(*b, QEvent::MouseButtonRelease, 5, b->height() + 1);
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(b->State(), ButtonState::Up);
  // In a group, a down button pressed and released outside stays latched.
  TKosButton* g = make(3);
  g->SetDown(true);
  mouse(*g, QEvent::MouseButtonPress, 5, 5);
  mouse(*g, QEvent::MouseButtonRelease, -1, 5);
  EXPECT_TRUE(g->Down());
  EXPECT_EQ(g->State(), ButtonState::Exclusive);
  EXPECT_TRUE(clicks.empty());
  // The right button does not press.
  mouse(*b, QEvent::MouseButtonPress, 5, 5, Qt::RightButton);
  EXPECT_EQ(b->State(), ButtonState::Up);
}

TEST_F(KosButtonTest, InsideTestCountsTheBottomEdge) {
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{0, 0, true}, {22, 21, true}, {22, 22, true}, {23, 0, false}, {-1, 0, false}, {0, -1, false}, {0, 23, false}};
  for (const Case& c : cases) EXPECT_EQ(kos::MouseInside(c.x, c.y, 23, 22), c.inside) << c.x << "," << c.y;
}

TEST_F(KosButtonTest, HotTrackingOnlyForFlatEnabledButtons) {
  TKosButton* b = make();
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &enter);
  EXPECT_FALSE(b->MouseInControl());  // not flat
  b->SetFlat(true);
  QApplication::sendEvent(b, &enter);
  EXPECT_TRUE(b->MouseInControl());
  QApplication::sendEvent(b, &leave);
  EXPECT_FALSE(b->MouseInControl());
  b->SetEnabled(false);
  QApplication::sendEvent(b, &enter);
  EXPECT_FALSE(b->MouseInControl());
}

TEST_F(KosButtonTest, DoubleClickEventOnlyWhenDown) {
  TKosButton* b = make(4);
  int dbl = 0;
  b->OnDblClick = [&](TKosButton*) { ++dbl; };
  mouse(*b, QEvent::MouseButtonDblClick, 3, 3);
  mouse(*b, QEvent::MouseButtonRelease, 3, 3);
  EXPECT_EQ(dbl, 0);
  EXPECT_TRUE(b->Down());
  mouse(*b, QEvent::MouseButtonDblClick, 3, 3);
  EXPECT_EQ(dbl, 1);
}

TEST_F(KosButtonTest, AcceleratorClicksAnEnabledVisibleButton) {
  TKosButton* b = make();
  b->SetCaption("&Play");
  form->show();
  EXPECT_TRUE(b->DialogChar(U'P'));
  EXPECT_FALSE(b->DialogChar(U'x'));
  b->SetEnabled(false);
  EXPECT_FALSE(b->DialogChar(U'p'));
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(kos::Accelerator(U"a&&b&c"), U'c');
}

// ---- paint rules as steps ----

TEST_F(KosButtonTest, PaintRulesByStyleAndState) {
  using K = PaintOp::Kind;
  struct Case {
    const char* name;
    kos::KosButtonModel m;
    std::vector<K> kinds;
    int offset;
    bool bold;
  };
  kos::KosButtonModel base;
  auto with = [&](auto f) {
    kos::KosButtonModel m = base;
    f(m);
    return m;
  };
  const std::vector<Case> cases = {
      // Disabled non-flat, DisableChangeColor on: NewFun draws only its edge...
      {"newfun-disabled", with([](auto& m) { m.NewFun = true; m.Enabled = false; m.Color = kos::clRed; }),
       {K::EdgeRaisedInner}, 0, false},
      // ... and the push frame fills its face with the button face.
      {"frame-disabled", with([](auto& m) { m.Enabled = false; m.Color = kos::clRed; }), {K::FramePush, K::Fill}, 0, false},
      {"newfun-down", with([](auto& m) { m.NewFun = true; m.state = ButtonState::Down; }), {K::EdgeSunkenOuter, K::Fill}, 1, false},
      // Exclusive non-flat NewFun: the checker of DownColor.
      {"newfun-exclusive", with([](auto& m) { m.NewFun = true; m.GroupIndex = 1; m.Down = true; m.state = ButtonState::Exclusive; m.DownColor = kos::clRed; }),
       {K::EdgeSunkenOuter, K::Fill, K::Checker}, 1, false},
      // Flat without a frame: nothing, and no offset when pressed.
      {"flat-noframe-down", with([](auto& m) { m.Flat = true; m.HaveFrame = false; m.state = ButtonState::Down; m.InColor = kos::clRed; m.mouse_inside = true; }),
       {}, 0, false},
      // Flat framed at run time: no colour fills until they are set.
      {"flat-up", with([](auto& m) { m.Flat = true; }), {}, 0, false},
      {"flat-up-out", with([](auto& m) { m.Flat = true; m.OutColor = kos::clRed; }), {K::Fill}, 0, false},
      {"flat-hot-in", with([](auto& m) { m.Flat = true; m.mouse_inside = true; m.InColor = kos::clRed; }),
       {K::EdgeRaisedInner, K::Fill}, 0, true},
      {"flat-opaque", with([](auto& m) { m.Flat = true; m.Transparent = false; }), {K::Fill}, 0, false},
      // Exclusive flat under the mouse: no checker.
      {"flat-exclusive-hot", with([](auto& m) { m.Flat = true; m.GroupIndex = 1; m.Down = true; m.state = ButtonState::Exclusive; m.mouse_inside = true; m.DownColor = kos::clRed; }),
       {K::EdgeSunkenOuter}, 1, false},
  };
  for (Case c : cases) {
    const kos::PaintPlan p = kos::PlanPaint(c.m, 30, 20);
    std::vector<K> kinds;
    for (const PaintOp& op : p.ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(p.offset, c.offset) << c.name;
    EXPECT_EQ(p.bold, c.bold) << c.name;
  }
  // The push frame's disabled face is the button face, not Color.
  kos::KosButtonModel m = with([](auto& m) { m.Enabled = false; m.Color = kos::clRed; });
  EXPECT_EQ(kos::PlanPaint(m, 30, 20).ops[1].a, kos::clBtnFace);
  m.DisableChangeColor = false;
  EXPECT_EQ(kos::PlanPaint(m, 30, 20).ops[1].a, kos::clRed);
  // A flat exclusive button with DownColor clBtnFace checks face and highlight.
  m = with([](auto& m) { m.Flat = true; m.GroupIndex = 1; m.Down = true; m.state = ButtonState::Exclusive; m.DownColor = kos::clBtnFace; });
  const auto p = kos::PlanPaint(m, 30, 20);
  ASSERT_EQ(p.ops.size(), 2u);
  EXPECT_EQ(p.ops[1].a, kos::clBtnFace);
  EXPECT_EQ(p.ops[1].b, kos::clBtnHighlight);
  EXPECT_EQ(p.ops[1].rect, (kos::IRect{1, 1, 29, 19}));
}

TEST_F(KosButtonTest, DisabledStateReturnsToLatchedWhenEnabledAgain) {
  kos::KosButtonModel m;
  m.GroupIndex = 2;
  m.Down = true;
  m.state = ButtonState::Exclusive;
  m.Enabled = false;
  kos::SettleState(m);
  EXPECT_EQ(m.state, ButtonState::Disabled);
  m.Enabled = true;
  kos::SettleState(m);
  EXPECT_EQ(m.state, ButtonState::Exclusive);
}

TEST_F(KosButtonTest, GlyphAndCaptionPlacement) {
  // Centred (Margin -1), glyph left: 40-wide client, 16 glyph, 4 spacing, 10 text.
  auto g = kos::CalcButtonLayout({0, 0, 40, 20}, 0, 16, 16, 10, 8, kos::ButtonLayout::blGlyphLeft, -1, 4);
  EXPECT_EQ(g.glyph_x, 5);
  EXPECT_EQ(g.text_x, 25);
  EXPECT_EQ(g.glyph_y, 2);
  // No caption: spacing ignored, glyph centred; offset moves both.
  g = kos::CalcButtonLayout({1, 1, 42, 52}, 1, 20, 20, 0, 0, kos::ButtonLayout::blGlyphLeft, -1, 4);
  EXPECT_EQ(g.glyph_x, 1 + 1 + 11);
  // Glyph at the bottom with margin 7 (the mode buttons).
  g = kos::CalcButtonLayout({0, 0, 43, 53}, 0, 30, 30, 0, 0, kos::ButtonLayout::blGlyphBottom, 7, 0);
  EXPECT_EQ(g.glyph_y, 53 - 7 - 30);
  EXPECT_EQ(g.glyph_x, 7);
}

// ---- pixels ----

QImage strip(std::initializer_list<QColor> colours, int size, QColor key) {
  QImage img(size * int(colours.size()), size, QImage::Format_RGB32);
  int i = 0;
  for (const QColor& c : colours) {
    QPainter p(&img);
    p.fillRect(i * size, 0, size, size, key);
    p.fillRect(i * size + 2, 2, size - 4, size - 4, c);
    ++i;
  }
  return img;
}

TEST_F(KosButtonTest, FacesInPixels) {
  const QColor parent(1, 2, 3);
  // NewFun, non-flat: raised edge, face in Color.
  TKosButton* b = make();
  b->SetNewFun(true);
  b->SetColor(0x00FF00);
  b->resize(30, 20);
  QImage img = shot(*b);
  EXPECT_EQ(img.pixelColor(0, 0), kos::ToQColor(kos::clBtnHighlight));
  EXPECT_EQ(img.pixelColor(29, 19), kos::ToQColor(kos::clBtnShadow));
  EXPECT_EQ(img.pixelColor(15, 10), QColor(0, 255, 0));
  // Disabled with DisableChangeColor: the face is not filled.
  b->SetEnabled(false);
  img = shot(*b);
  EXPECT_EQ(img.pixelColor(15, 10), parent);
  // Flat framed, up, mouse outside: OutColor inside a one-pixel untouched rim.
  TKosButton* f = make();
  f->SetFlat(true);
  f->SetOutColor(kos::clRed);
  f->resize(30, 20);
  img = shot(*f);
  EXPECT_EQ(img.pixelColor(0, 0), parent);
  EXPECT_EQ(img.pixelColor(1, 1), QColor(255, 0, 0));
  // Latched down in a group: sunken edge and the DownColor checker.
  f->SetGroupIndex(9);
  f->SetDownColor(0x0000FF);
  f->SetDown(true);
  img = shot(*f);
  EXPECT_EQ(img.pixelColor(0, 0), kos::ToQColor(kos::clBtnShadow));
  EXPECT_EQ(img.pixelColor(29, 19), kos::ToQColor(kos::clBtnHighlight));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(255, 0, 0));
  f->SetDownColor(kos::clBtnFace);
  img = shot(*f);
  EXPECT_EQ(img.pixelColor(2, 2), kos::ToQColor(kos::clBtnFace));
  EXPECT_EQ(img.pixelColor(3, 2), kos::ToQColor(kos::clBtnHighlight));
}

TEST_F(KosButtonTest, GlyphStripStatesTransparencyAndDisabledImage) {
  const QColor key(0x42, 0x42, 0);
  TKosButton* b = make(5, true);
  b->SetFlat(true);
  b->SetHaveFrame(false);
  b->resize(24, 24);
  b->SetGlyph(strip({Qt::red, Qt::green, Qt::blue, Qt::yellow}, 24, key));
  EXPECT_EQ(b->NumGlyphs(), 4);
  QImage img = shot(*b);
  EXPECT_EQ(img.pixelColor(12, 12), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(1, 2, 3));  // the transparent colour is not drawn
  b->SetDown(true);
  EXPECT_EQ(shot(*b).pixelColor(12, 12), QColor(Qt::yellow));
  b->SetEnabled(false);
  EXPECT_EQ(shot(*b).pixelColor(12, 12), QColor(Qt::green));
  // A strip of one: the disabled image is made from the up image's dark parts.
  TKosButton* one = make();
  one->resize(24, 24);
  one->SetFlat(true);
  one->SetHaveFrame(false);
  one->SetGlyph(strip({Qt::black}, 24, key));
  EXPECT_EQ(one->NumGlyphs(), 1);
  EXPECT_EQ(shot(*one).pixelColor(12, 12), QColor(Qt::black));
  one->SetEnabled(false);
  img = shot(*one);
  EXPECT_EQ(img.pixelColor(12, 12), kos::ToQColor(kos::clBtnShadow));
  EXPECT_EQ(img.pixelColor(22, 22), kos::ToQColor(kos::clBtnHighlight));  // the emboss below and right
  EXPECT_EQ(img.pixelColor(0, 0), QColor(1, 2, 3));
  // An explicit transparent colour.
  TKosButton* c = make();
  c->resize(24, 24);
  c->SetFlat(true);
  c->SetHaveFrame(false);
  c->SetGlyph(strip({QColor(0x42, 0x42, 0)}, 24, Qt::white));
  c->SetGlyphTransparentColor(0x004242);
  img = shot(*c);
  EXPECT_EQ(img.pixelColor(12, 12), QColor(1, 2, 3));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
}

}  // namespace
