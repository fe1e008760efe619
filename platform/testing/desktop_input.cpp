// A user's hands on the desktop: the pointer (moves, clicks, double clicks,
// drags, the frame's buttons) and the keyboard (key combinations, typed
// text). A click waits until the window manager has let it through.
#include "platform/testing/desktop.h"

#include <algorithm>
#include <map>
#include <thread>

// Xlib last: its macros (None, Status, Bool...) would clash with Qt's names.
#include "platform/testing/desktop_x11.h"

namespace vqltest {

using namespace desktop_x11;

namespace {

// Decodes UTF-8 into code points (a bad byte stands for itself).
std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

// --- Pointer and keys ------------------------------------------------------

void Desktop::move_pointer(int x, int y) const {
  if (!dpy_) return;
  XTestFakeMotionEvent(D(dpy_), -1, x, y, CurrentTime);
  sync();
}

void Desktop::press_button(int button, bool down) const {
  if (!dpy_) return;
  XTestFakeButtonEvent(D(dpy_), unsigned(button), down ? True : False, CurrentTime);
  sync();
}

void Desktop::window_manager_caught_up() const { window_manager_answers(desktop_deadline()); }

bool Desktop::window_manager_answers(std::chrono::milliseconds timeout) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  // The window manager answers a frame-extents request for a window it does
  // not manage by setting the property on it, from its event loop; it
  // handles its events in order, so the answer means it has handled (and
  // let through) whatever came before the request.
  if (!asker_) {
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    const_cast<Desktop*>(this)->asker_ =
        XCreateWindow(d, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &a);
  }
  const Atom extents = atom("_NET_FRAME_EXTENTS");
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = asker_;
  ev.xclient.message_type = atom("_NET_REQUEST_FRAME_EXTENTS");
  ev.xclient.format = 32;
  XSendEvent(d, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    XEvent e;
    if (XCheckTypedWindowEvent(d, asker_, PropertyNotify, &e)) {
      if (e.xproperty.atom == extents) return true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void Desktop::click_at(int x, int y, int button) const {
  // A hand moves onto what it clicks: a program sees the pointer arrive
  // even when it rests there already (after a dialog closed under it).
  move_pointer(x > 0 ? x - 1 : x + 1, y);
  move_pointer(x, y);
  press_button(button, true);
  press_button(button, false);
  window_manager_caught_up();
}

bool Desktop::drag(QPoint from, QPoint to, const std::function<bool()>& arrived,
                   std::chrono::milliseconds timeout) const {
  move_pointer(from.x(), from.y());
  press_button(1, true);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    const QPoint p = from + (to - from) * i / kSteps;
    move_pointer(p.x(), p.y());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto deadline = Clock::now() + timeout;
  bool done = arrived();
  while (!done && Clock::now() < deadline) {
    // small moves about the end point, so the drag sees the pointer there
    move_pointer(to.x() + 1, to.y());
    move_pointer(to.x(), to.y());
    std::this_thread::sleep_for(kPollStep);
    done = arrived();
  }
  press_button(1, false);
  return done;
}

void Desktop::double_click_at(int x, int y, int button) const {
  click_at(x, y, button);
  press_button(button, true);
  press_button(button, false);
  window_manager_caught_up();
}

void Desktop::click(XWindow w, int x, int y, int button) const {
  ping(w);  // the program has caught up with what came before
  const QRect r = state(w).client;
  click_at(r.x() + x, r.y() + y, button);
}

namespace {

struct KeyChoice {
  KeyCode code = 0;
  bool shift = false;
  KeySym remapped = 0;  // a keysym put on a spare key code (it stays there)
};

// The key (and whether it needs shift) that gives `sym`; a symbol no key
// carries is put on a key code that has none, and left there: a program
// reads the new key map when it hears of the change, and must find the
// symbol still there when it does.
KeyChoice key_for(Display* d, KeySym sym) {
  KeyChoice k;
  k.code = XKeysymToKeycode(d, sym);
  if (k.code) {
    if (XkbKeycodeToKeysym(d, k.code, 0, 0) != sym && XkbKeycodeToKeysym(d, k.code, 0, 1) == sym)
      k.shift = true;
    return k;
  }
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
  if (!map) return k;
  for (int c = max; c >= min; --c) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(c - min) * per + i] == NoSymbol;
    if (empty) {
      k.code = KeyCode(c);
      break;
    }
  }
  XFree(map);
  if (!k.code) return k;
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(d, k.code, 2, both, 1);
  XSync(d, False);
  k.remapped = sym;
  return k;
}

KeySym named_key(std::string name) {
  static const std::map<std::string, std::string> alias = {
      {"esc", "Escape"},     {"escape", "Escape"}, {"enter", "Return"}, {"return", "Return"},
      {"tab", "Tab"},        {"space", "space"},   {"del", "Delete"},   {"delete", "Delete"},
      {"backspace", "BackSpace"}, {"up", "Up"},    {"down", "Down"},    {"left", "Left"},
      {"right", "Right"},    {"home", "Home"},     {"end", "End"},      {"pgup", "Prior"},
      {"pageup", "Prior"},   {"pgdn", "Next"},     {"pagedown", "Next"}, {"insert", "Insert"}};
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto it = alias.find(lower); it != alias.end()) name = it->second;
  if (const auto cps = code_points(name); cps.size() == 1)
    return cps[0] < 0x100 ? KeySym(cps[0]) : KeySym(0x1000000 | cps[0]);
  KeySym s = XStringToKeysym(name.c_str());
  if (s == NoSymbol && !lower.empty() && lower[0] == 'f') s = XStringToKeysym(("F" + name.substr(1)).c_str());
  return s;
}

}  // namespace

bool Desktop::key(const std::string& combo) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  // "ctrl++" ends with the plus key itself
  std::vector<std::string> parts;
  std::string rest = combo;
  for (;;) {
    const size_t plus = rest.find('+', 1);
    if (plus == std::string::npos) {
      parts.push_back(rest);
      break;
    }
    parts.push_back(rest.substr(0, plus));
    rest = rest.substr(plus + 1);
    if (rest.empty()) return false;
  }
  if (parts.empty() || parts.back().empty()) return false;
  std::vector<KeyCode> mods;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    KeySym s = m == "ctrl" || m == "control" ? XK_Control_L
               : m == "alt"                  ? XK_Alt_L
               : m == "shift"                ? XK_Shift_L
               : m == "super" || m == "win"  ? XK_Super_L
                                             : NoSymbol;
    if (s == NoSymbol) return false;
    mods.push_back(XKeysymToKeycode(d, s));
  }
  const KeySym sym = named_key(parts.back());
  if (sym == NoSymbol) return false;
  const KeyChoice k = key_for(d, sym);
  if (!k.code) return false;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const bool need_shift =
      k.shift && std::find(mods.begin(), mods.end(), shift) == mods.end();
  // One key after the other, as a hand presses them: the window manager
  // has handled each before the next (a binding it acts on, Alt+Tab, takes
  // the keyboard on the press and ends with the modifier's release, which
  // must come after).
  auto press = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
    window_manager_caught_up();
  };
  for (KeyCode m : mods) press(m, true);
  if (need_shift) press(shift, true);
  press(k.code, true);
  press(k.code, false);
  if (need_shift) press(shift, false);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) press(*it, false);
  return true;
}

bool Desktop::keys_while_held(const std::string& modifier, const std::vector<std::string>& keys) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  std::string m = modifier;
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  const KeySym held = m == "ctrl" || m == "control" ? XK_Control_L
                      : m == "alt"                  ? XK_Alt_L
                      : m == "shift"                ? XK_Shift_L
                      : m == "super" || m == "win"  ? XK_Super_L
                                                    : NoSymbol;
  if (held == NoSymbol) return false;
  std::vector<KeyCode> codes;
  for (const std::string& k : keys) {
    const KeySym sym = named_key(k);
    const KeyChoice c = sym == NoSymbol ? KeyChoice{} : key_for(d, sym);
    if (!c.code || c.shift) return false;
    codes.push_back(c.code);
  }
  auto press = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
    window_manager_caught_up();
  };
  const KeyCode mod = XKeysymToKeycode(d, held);
  press(mod, true);
  for (KeyCode c : codes) {
    press(c, true);
    press(c, false);
  }
  press(mod, false);
  return true;
}

bool Desktop::key(XWindow w, const std::string& combo) const {
  if (!activate(w)) return false;
  return key(combo);
}

bool Desktop::type(const std::string& text) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (uint32_t cp : code_points(text)) {
    const KeySym sym = cp == '\n' ? XK_Return : cp == '\t' ? XK_Tab
                       : cp < 0x100 ? KeySym(cp) : KeySym(0x1000000 | cp);
    const KeyChoice k = key_for(d, sym);
    if (!k.code) return false;
    if (k.shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, k.code, True, CurrentTime);
    XTestFakeKeyEvent(d, k.code, False, CurrentTime);
    if (k.shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
  }
  return true;
}

// --- The frame's buttons ---------------------------------------------------

QRect Desktop::settled_frame_button(XWindow w, QRect FrameButtons::*which) const {
  // A window may still be placed or sized just after it shows (its program
  // centres it, the window manager places it): the button is taken once the
  // frame has kept its place for a few looks.
  // A framed window's buttons are taken once the window manager has drawn
  // them (a title bar shows every button of its layout).
  const auto deadline = Clock::now() + desktop_deadline();
  QRect last = state(w).frame;
  int same = 0;
  // Without a title bar only once the window manager has said the frame's
  // extents: until then the window merely looks unframed.
  auto drawn = [&] {
    const WindowState s = state(w);
    if (!s.viewable || long_property(D(dpy_), w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL).size() != 4)
      return false;
    return s.client.top() <= s.frame.top() || !(frame_buttons(w).*which).isEmpty();
  };
  while ((same < 3 || !drawn()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
    const QRect now = state(w).frame;
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return frame_buttons(w).*which;
}

bool Desktop::click_close_button(XWindow w) const {
  const QRect b = settled_frame_button(w, &FrameButtons::close);
  if (b.isEmpty()) return false;
  click_at(b.center().x(), b.center().y());
  return true;
}

bool Desktop::click_minimize_button(XWindow w) const {
  const QRect b = settled_frame_button(w, &FrameButtons::minimize);
  if (b.isEmpty()) return false;
  click_at(b.center().x(), b.center().y());
  return true;
}

bool Desktop::click_maximize_button(XWindow w) const {
  const QRect b = settled_frame_button(w, &FrameButtons::maximize);
  if (b.isEmpty()) return false;
  click_at(b.center().x(), b.center().y());
  return true;
}

}  // namespace vqltest
