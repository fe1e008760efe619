/*
 * Turns mouse, group and property events into changes of a KosButtonModel, and that model into a
 * list of drawing steps, without drawing anything itself. The event functions report through their
 * results what the caller still has to do: repaint, tell the group or fire the click. A press sets
 * dragging, which moves and the release depend on, and the release goes through SetDown so that
 * clicks and code obey the same latching rules. PlanPaint settles the state first and so may
 * change the model; its face and offset then feed CalcButtonLayout.
 */
#include "components/kos_button_logic.h"

namespace kos {

uint32_t ColorToRGB(TColor c) {
  // clNone needs its own test: its top byte is 0x1F, so the mask at the end would turn it into
  // white.
  if (c == clNone) return 0;
  if ((c & 0xFF000000) == 0xFF000000) {
    // The classic scheme's system colours.
    switch (c & 0xFF) {
      case 0x0F: return 0xC0C0C0;  // button face
      case 0x10: return 0x808080;  // button shadow
      case 0x11: return 0x808080;  // grey text
      case 0x12: return 0x000000;  // button text
      case 0x14: return 0xFFFFFF;  // button highlight
      case 0x15: return 0x000000;  // 3D dark shadow
      case 0x16: return 0xDFDFDF;  // 3D light
      default: return 0xC0C0C0;
    }
  }
  return c & 0xFFFFFF;
}

bool MouseInside(int x, int y, int width, int height) {
  return x >= 0 && x < width && y >= 0 && y <= height;
}

static bool pressed(ButtonState s) { return s == ButtonState::Down || s == ButtonState::Exclusive; }

// Refused or unchanged values return an empty effect. Latching asks for a repaint only from Up,
// since a mouse press has already left the state at Down; MouseUp adds the repaint for that case.
ButtonEffect SetDown(KosButtonModel& m, bool value) {
  ButtonEffect e;
  if (m.GroupIndex == 0) value = false;
  if (value == m.Down) return e;
  // A group's down button is raised only by another button of the group.
  if (m.Down && !m.AllowAllUp) return e;
  m.Down = value;
  if (value) {
    if (m.state == ButtonState::Up) e.repaint = true;
    m.state = ButtonState::Exclusive;
    e.announce = true;
  } else {
    m.state = ButtonState::Up;
    e.repaint = true;
  }
  return e;
}

// Writes Down directly because SetDown would refuse to raise the button while AllowAllUp is off.
// The caller must leave out the sender, which would otherwise raise itself. AllowAllUp is copied
// even when the sender is up, which keeps the flag equal across the group.
bool GroupButtonPressed(KosButtonModel& m, int32_t group, bool sender_down, bool sender_allow_all_up) {
  if (group != m.GroupIndex || group == 0) return false;
  bool repaint = false;
  if (sender_down && m.Down) {
    m.Down = false;
    m.state = ButtonState::Up;
    repaint = true;
  }
  m.AllowAllUp = sender_allow_all_up;
  return repaint;
}

ButtonEffect MouseDown(KosButtonModel& m, bool left_button) {
  ButtonEffect e;
  if (!left_button || !m.Enabled) return e;
  if (!m.Down) {
    m.state = ButtonState::Down;
    e.repaint = true;
  }
  // Set for a latched button too, so that its release still reaches MouseUp and can click or
  // unlatch it.
  m.dragging = true;
  return e;
}

ButtonEffect MouseMove(KosButtonModel& m, int x, int y, int width, int height) {
  ButtonEffect e;
  if (!m.dragging) return e;
  // A latched button stays Exclusive wherever the mouse goes; only an unlatched one switches
  // between Down and Up.
  ButtonState next = m.Down ? ButtonState::Exclusive : ButtonState::Up;
  if (MouseInside(x, y, width, height)) next = m.Down ? ButtonState::Exclusive : ButtonState::Down;
  if (next != m.state) {
    m.state = next;
    e.repaint = true;
  }
  return e;
}

ButtonEffect MouseUp(KosButtonModel& m, bool left_button, int x, int y, int width, int height) {
  ButtonEffect e;
  if (!m.dragging) return e;
  m.dragging = false;
  const bool inside = MouseInside(x, y, width, height);
  if (m.GroupIndex == 0) {
    m.state = ButtonState::Up;
    m.mouse_inside = false;
    if (inside) e.repaint = true;
  } else if (inside) {
    const ButtonEffect d = SetDown(m, !m.Down);
    e.announce = d.announce;
    // On a first click SetDown finds the state at Down and asks for no repaint, so the new Down
    // value has to force it.
    e.repaint = d.repaint || m.Down;
    // A down button that stayed down (AllowAllUp off) shows its latched face
    // again after the press.
    if (m.Down) m.state = ButtonState::Exclusive;
  } else {
    if (m.Down) m.state = ButtonState::Exclusive;
    e.repaint = true;
  }
  e.click = inside;
  return e;
}

bool MouseEnter(KosButtonModel& m, bool capture_anywhere) {
  if (!m.Flat || !m.Enabled || m.mouse_inside || capture_anywhere) return false;
  m.mouse_inside = true;
  return true;
}

bool MouseLeave(KosButtonModel& m) {
  // While the button is held the mark stays, so dragging out does not end the hot look.
  if (!m.Flat || !m.Enabled || !m.mouse_inside || m.dragging) return false;
  m.mouse_inside = false;
  return true;
}

void SettleState(KosButtonModel& m) {
  if (!m.Enabled) {
    m.state = ButtonState::Disabled;
    // Dropping the drag means that a release arriving after the button was disabled gives no
    // click.
    m.dragging = false;
  } else if (m.state == ButtonState::Disabled) {
    m.state = (m.Down && m.GroupIndex != 0) ? ButtonState::Exclusive : ButtonState::Up;
  }
}

static IRect shrink(IRect r, int by) { return {r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// Steps are listed in painting order, later ones covering earlier ones, while r shrinks to the
// area left for glyph and caption. A flat button without a frame gets no steps and keeps the whole
// rectangle as its face.
PaintPlan PlanPaint(KosButtonModel& m, int width, int height, bool designing) {
  SettleState(m);
  PaintPlan p;
  p.state = m.state;
  IRect r{0, 0, width, height};
  const bool down = pressed(m.state);
  const bool disabled = m.state == ButtonState::Disabled;
  auto fill = [&](const IRect& rect, TColor c) {
    if (c != clNone) p.ops.push_back({PaintOp::Fill, rect, c, clNone, false});
  };
  if (!m.Flat) {
    if (m.NewFun) {
      p.ops.push_back({down ? PaintOp::EdgeSunkenOuter : PaintOp::EdgeRaisedInner, r, clNone, clNone, false});
      if (!(disabled && m.DisableChangeColor)) {
        r = shrink(r, 1);
        fill(r, m.Color);
      }
    } else {
      p.ops.push_back({down ? PaintOp::FramePushed : PaintOp::FramePush, r, clNone, clNone, false});
      r = shrink(r, 2);
      fill(r, (disabled && m.DisableChangeColor) ? clBtnFace : m.Color);
    }
  } else if (m.HaveFrame) {
    const bool hot = m.mouse_inside && !disabled;
    if (down || hot || designing)
      p.ops.push_back({down ? PaintOp::EdgeSunkenOuter : PaintOp::EdgeRaisedInner, r, clNone, clNone, !m.Transparent});
    else if (!m.Transparent)
      fill(r, m.Color);
    // Shrinks whether or not an edge was drawn, so the face does not jump when the mouse enters.
    r = shrink(r, 1);
    if (hot) {
      if (m.InColor != clNone) {
        fill(r, m.InColor);
        p.bold = true;
      }
    } else if (!down && m.OutColor != clNone) {
      fill(r, m.OutColor);
    }
  }
  if (down && m.HaveFrame) {
    p.offset = 1;
    // Only the latched state gets the checker, and a hot flat button goes without it, which keeps
    // its InColor fill visible.
    if (m.state == ButtonState::Exclusive && !(m.Flat && m.mouse_inside)) {
      TColor a, b;
      if (m.Flat) {
        a = b = m.DownColor;
        if (m.DownColor == clBtnFace) {
          a = clBtnFace;
          b = clBtnHighlight;
        }
      } else {
        a = b = m.NewFun ? m.DownColor : m.Color;
      }
      if (a != clNone && b != clNone) p.ops.push_back({PaintOp::Checker, r, a, b, false});
    }
  }
  p.face = r;
  return p;
}

// Works in client-relative coordinates and adds the client origin and offset last. Across the
// layout direction both parts are centred, an odd spare pixel going before them. Along it, a
// margin of -1 centres the pair: width 40, glyph 16, spacing 4 and text 10 give margin 5, so
// blGlyphLeft puts the glyph at 5 and the text at 25, and blGlyphRight puts them at 19 and 5.
GlyphPlacement CalcButtonLayout(const IRect& client, int offset, int glyph_w, int glyph_h, int text_w,
                                int text_h, ButtonLayout layout, int margin, int spacing) {
  GlyphPlacement g;
  const int cw = client.width(), ch = client.height();
  const bool horizontal = layout == ButtonLayout::blGlyphLeft || layout == ButtonLayout::blGlyphRight;
  if (horizontal) {
    g.glyph_y = (ch - glyph_h + 1) / 2;
    g.text_y = (ch - text_h + 1) / 2;
  } else {
    g.glyph_x = (cw - glyph_w + 1) / 2;
    g.text_x = (cw - text_w + 1) / 2;
  }
  // Without this, a lone glyph or caption would sit off centre by half the spacing.
  if (text_w == 0 || glyph_w == 0) spacing = 0;
  if (margin == -1) {
    if (horizontal)
      margin = (cw - (glyph_w + spacing + text_w) + 1) / 2;
    else
      margin = (ch - (glyph_h + spacing + text_h) + 1) / 2;
  }
  switch (layout) {
    case ButtonLayout::blGlyphLeft:
      g.glyph_x = margin;
      g.text_x = g.glyph_x + glyph_w + spacing;
      break;
    case ButtonLayout::blGlyphRight:
      g.glyph_x = cw - margin - glyph_w;
      g.text_x = g.glyph_x - spacing - text_w;
      break;
    case ButtonLayout::blGlyphTop:
      g.glyph_y = margin;
      g.text_y = g.glyph_y + glyph_h + spacing;
      break;
    case ButtonLayout::blGlyphBottom:
      g.glyph_y = ch - margin - glyph_h;
      g.text_y = g.glyph_y - spacing - text_h;
      break;
  }
  g.glyph_x += client.left + offset;
  g.glyph_y += client.top + offset;
  g.text_x += client.left + offset;
  g.text_y += client.top + offset;
  return g;
}

int GlyphIndex(ButtonState state, int num_glyphs) {
  // The order of ButtonState must match the order of images in the strip.
  const int i = static_cast<int>(state);
  if (i < num_glyphs) return i;
  if (state == ButtonState::Disabled) return -1;
  // A strip without a down or exclusive image shows the up image.
  return 0;
}

int GlyphCountOf(int bitmap_width, int bitmap_height, int current) {
  // Also keeps a zero height out of the division. A 96 x 24 bitmap gives 4, 50 x 24 keeps the
  // current count, and 120 x 24 would be 5 and so falls back to 1.
  if (bitmap_height <= 0 || bitmap_width % bitmap_height != 0) return current;
  const int n = bitmap_width / bitmap_height;
  return (n >= 1 && n <= 4) ? n : 1;
}

char32_t Accelerator(const std::u32string& caption) {
  // Comparing i + 1 avoids unsigned wrap-around on an empty caption and ignores a trailing
  // ampersand.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != U'&') continue;
    if (caption[i + 1] == U'&') {
      // Skips both ampersands of a pair, so the second cannot mark the next letter: "a&&b&c" gives
      // 'c', not 'b'.
      ++i;
      continue;
    }
    char32_t c = caption[i + 1];
    // Only A to Z are lowered; other characters come back as written.
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    return c;
  }
  return 0;
}

}  // namespace kos
