// The logic of the graphic push button TKosButton, free of any toolkit: its
// state machine (down rules, groups, AllowAllUp, mouse tracking and the
// inside test) and its paint rules as a list of drawing steps, so that both
// can be tested without a display. kos_button.h is the widget over it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kos {

// Colours as the VCL gives them: 0x00BBGGRR, or a system colour
// (0xFF000000 | colour index), or clNone.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clBtnShadow = 0xFF000010;
inline constexpr TColor clGrayText = 0xFF000011;
inline constexpr TColor clBtnText = 0xFF000012;
inline constexpr TColor clBtnHighlight = 0xFF000014;
inline constexpr TColor cl3DDkShadow = 0xFF000015;
inline constexpr TColor cl3DLight = 0xFF000016;
// The plain 0x00BBGGRR value of a colour (system colours in the classic
// scheme); clNone gives 0.
uint32_t ColorToRGB(TColor c);

enum class ButtonState { Up, Disabled, Down, Exclusive };
enum class ButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

struct KosButtonModel {
  bool NewFun = false;
  bool HaveFrame = true;
  TColor InColor = clNone;
  TColor OutColor = clNone;
  TColor DownColor = clNone;
  int32_t GroupIndex = 0;
  bool Down = false;
  bool dragging = false;
  bool AllowAllUp = false;
  ButtonLayout Layout = ButtonLayout::blGlyphLeft;
  int32_t Spacing = 4;
  bool Transparent = true;
  int32_t Margin = -1;
  bool Flat = false;
  bool DisableChangeColor = true;
  bool mouse_inside = false;
  ButtonState state = ButtonState::Up;
  bool Enabled = true;
  TColor Color = clBtnFace;
  int NumGlyphs = 1;
};

// What the widget must do after a step of the state machine.
struct ButtonEffect {
  bool repaint = false;
  bool announce = false;  // tell the group (CM_BUTTONPRESSED)
  bool click = false;     // Click (OnClick)
};

// 0 <= x < width and 0 <= y <= height: a point on the bottom row's lower
// edge still counts as inside.
bool MouseInside(int x, int y, int width, int height);

// Property Down.
ButtonEffect SetDown(KosButtonModel& m, bool value);
// CM_BUTTONPRESSED from another button of the group; true when this one
// repaints (it was raised).
bool GroupButtonPressed(KosButtonModel& m, int32_t group, bool sender_down, bool sender_allow_all_up);
ButtonEffect MouseDown(KosButtonModel& m, bool left_button);
ButtonEffect MouseMove(KosButtonModel& m, int x, int y, int width, int height);
ButtonEffect MouseUp(KosButtonModel& m, bool left_button, int x, int y, int width, int height);
// CM_MOUSEENTER / CM_MOUSELEAVE (flat, enabled buttons).
bool MouseEnter(KosButtonModel& m, bool capture_anywhere);
bool MouseLeave(KosButtonModel& m);
// Step 1 of Paint: the drawing state from Enabled, Down and the group.
void SettleState(KosButtonModel& m);

// ---- Painting ----
struct IRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const IRect&) const = default;
};

struct PaintOp {
  enum Kind {
    EdgeRaisedInner,  // DrawEdge BDR_RAISEDINNER, BF_RECT
    EdgeSunkenOuter,  // DrawEdge BDR_SUNKENOUTER, BF_RECT
    FramePush,        // DrawFrameControl DFCS_BUTTONPUSH (face left inside, 2 pixels in)
    FramePushed,      // the same, pushed
    Fill,             // rect with colour a
    Checker,          // 8 x 8 two-colour checker of a and b
  } kind;
  IRect rect;
  TColor a = clNone, b = clNone;
  bool middle = false;  // edges: BF_MIDDLE (the inside filled with the face colour)
  bool operator==(const PaintOp&) const = default;
};

struct PaintPlan {
  std::vector<PaintOp> ops;
  IRect face;       // where glyph and caption go
  int offset = 0;   // glyph and caption moved by (offset, offset)
  bool bold = false;
  ButtonState state = ButtonState::Up;
};

// Paint steps 1..7 for a button of width x height; settles the state in m.
PaintPlan PlanPaint(KosButtonModel& m, int width, int height, bool designing = false);

// The speed button's placement of glyph and caption inside a client
// rectangle (sizes in pixels; a missing glyph or caption has size 0).
struct GlyphPlacement {
  int glyph_x = 0, glyph_y = 0;
  int text_x = 0, text_y = 0;
};
GlyphPlacement CalcButtonLayout(const IRect& client, int offset, int glyph_w, int glyph_h, int text_w,
                                int text_h, ButtonLayout layout, int margin, int spacing);

// The index of the glyph image of a state in a strip of num_glyphs images
// (up, disabled, down, exclusive); -1 for a disabled button whose strip has
// no disabled image (the widget then makes one).
int GlyphIndex(ButtonState state, int num_glyphs);
// NumGlyphs for a bitmap assigned as the glyph.
int GlyphCountOf(int bitmap_width, int bitmap_height, int current);

// The accelerator character of a caption ("&Open" gives 'o'), 0 when none.
char32_t Accelerator(const std::u32string& caption);

}  // namespace kos
