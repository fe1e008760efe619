// The window stack as the window manager and the X server tell it: the
// managed windows and their properties, their state and frames, the active
// window and the keyboard's focus, the stacking order, the frame's buttons
// and what a window asks of them, and the requests a pager sends.
#include "platform/testing/desktop.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <thread>

// Xlib last: its macros (None, Status, Bool...) would clash with Qt's names.
#include "platform/testing/desktop_x11.h"

namespace vqltest {

using namespace desktop_x11;

std::vector<XWindow> Desktop::windows() const {
  if (!dpy_) return {};
  return long_property(D(dpy_), root_, atom("_NET_CLIENT_LIST"), XA_WINDOW);
}

std::string Desktop::title(XWindow w) const {
  Display* d = D(dpy_);
  std::string t = string_property(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
  if (!t.empty()) return t;
  return string_property(d, w, XA_WM_NAME, AnyPropertyType);
}

std::pair<std::string, std::string> Desktop::wm_class(XWindow w) const {
  const std::string v = string_property(D(dpy_), w, XA_WM_CLASS, XA_STRING);
  const auto nul = v.find('\0');
  if (nul == std::string::npos) return {v, ""};
  std::string cls = v.substr(nul + 1);
  if (!cls.empty() && cls.back() == '\0') cls.pop_back();
  return {v.substr(0, nul), cls};
}

pid_t Desktop::pid(XWindow w) const {
  const auto v = long_property(D(dpy_), w, atom("_NET_WM_PID"), XA_CARDINAL);
  return v.empty() ? 0 : pid_t(v[0]);
}

XWindow Desktop::transient_for(XWindow w) const {
  Window owner = 0;
  if (XGetTransientForHint(D(dpy_), w, &owner)) return owner;
  return 0;
}

XWindow Desktop::visible_owner(XWindow w) const {
  const XWindow owner = transient_for(w);
  if (!owner) return 0;
  const auto managed = windows();
  if (std::find(managed.begin(), managed.end(), owner) != managed.end()) return owner;
  // Transient for a window the window manager does not manage: the
  // program's client leader (Qt's owner of a dialog without a parent, which
  // the window manager takes as "the whole program"). A user sees it belong
  // to the program's window below it.
  Display* d = D(dpy_);
  const Atom leader_atom = atom("WM_CLIENT_LEADER");
  const auto leader = long_property(d, w, leader_atom, XA_WINDOW);
  const XWindow group = leader.empty() ? owner : leader[0];
  const auto stack = stacking();
  const auto me = std::find(stack.begin(), stack.end(), w);
  if (me == stack.end()) return 0;
  for (auto it = std::make_reverse_iterator(me); it != stack.rend(); ++it) {
    const auto theirs = long_property(d, *it, leader_atom, XA_WINDOW);
    if (theirs.empty() || theirs[0] != group) continue;
    // One of the program's other dialogs that is not this one's own.
    XWindow x = *it;
    bool mine = false;
    for (int depth = 0; x && depth < 16; ++depth, x = transient_for(x)) mine = mine || x == w;
    if (mine || !state(*it).viewable) continue;
    return *it;
  }
  return 0;
}

std::vector<XWindow> Desktop::stacking() const {
  if (!dpy_) return {};
  return long_property(D(dpy_), root_, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
}

bool Desktop::matches(XWindow w, const WindowQuery& q) const {
  if (q.pid && pid(w) != q.pid) return false;
  if (!q.wm_class.empty()) {
    const auto [inst, cls] = wm_class(w);
    if (inst != q.wm_class && cls != q.wm_class) return false;
  }
  if (!q.title.empty() || !q.title_regex.empty()) {
    const std::string t = title(w);
    if (!q.title.empty() && t.find(q.title) == std::string::npos) return false;
    if (!q.title_regex.empty() && !std::regex_search(t, std::regex(q.title_regex))) return false;
  }
  return true;
}

std::vector<XWindow> Desktop::find_windows(const WindowQuery& q) const {
  std::vector<XWindow> out;
  for (XWindow w : windows())
    if (matches(w, q)) out.push_back(w);
  return out;
}

std::vector<XWindow> Desktop::unmanaged_windows(const WindowQuery& q) const {
  std::vector<XWindow> out;
  if (!dpy_) return out;
  Display* d = D(dpy_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root_, &root, &parent, &children, &n)) return out;
  const auto managed = windows();
  for (unsigned int i = 0; i < n; ++i) {
    const XWindow w = children[i];
    if (w == asker_ || std::find(managed.begin(), managed.end(), w) != managed.end()) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsUnmapped || a.override_redirect) continue;
    // A window the program made to be shown: it has a title or a class.
    if (title(w).empty() && wm_class(w).first.empty()) continue;
    if (matches(w, q)) out.push_back(w);
  }
  if (children) XFree(children);
  return out;
}

XWindow Desktop::find_window(const WindowQuery& q, std::chrono::milliseconds timeout) const {
  if (!dpy_) return 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto found = find_windows(q);
    if (!found.empty()) return found.front();
    if (Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPollStep);
  }
}

WindowState Desktop::state(XWindow w) const {
  WindowState s;
  if (!dpy_) return s;
  Display* d = D(dpy_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return s;
  s.exists = true;
  s.viewable = a.map_state == IsViewable;
  s.client = window_rect(d, root_, w);
  s.frame = s.client;
  const auto ext = long_property(d, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
  if (ext.size() == 4)
    s.frame = s.client.adjusted(-int(ext[0]), -int(ext[2]), int(ext[1]), int(ext[3]));
  const auto st = long_property(d, w, atom("_NET_WM_STATE"), XA_ATOM);
  auto has = [&](const char* n) { return std::find(st.begin(), st.end(), atom(n)) != st.end(); };
  s.maximized = has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
  s.fullscreen = has("_NET_WM_STATE_FULLSCREEN");
  s.minimized = has("_NET_WM_STATE_HIDDEN");
  return s;
}

bool Desktop::wait_state(XWindow w, const std::function<bool(const WindowState&)>& pred,
                         std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred(state(w))) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

XWindow Desktop::frame_of(XWindow w) const {
  Display* d = D(dpy_);
  Window frame = w;
  for (;;) {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, frame, &r, &parent, &kids, &n)) return w;
    if (kids) XFree(kids);
    if (parent == root_ || parent == 0) return frame;
    frame = parent;
  }
}

bool Desktop::wait_closed(XWindow w, std::chrono::milliseconds timeout) const {
  // Closed as the window manager sees it: destroyed, or withdrawn (hidden by
  // its program), so no longer among the windows it manages, and its frame
  // gone from the screen, so what lay below it takes the pointer again. A
  // minimised window stays among them.
  if (!dpy_) return false;
  const XWindow frame = frame_of(w);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto all = windows();
    const WindowState s = state(w);
    XWindowAttributes fa;
    const bool frame_shown = frame != w && XGetWindowAttributes(D(dpy_), frame, &fa) &&
                             fa.map_state == IsViewable;
    if ((!s.exists || !s.viewable) && !frame_shown &&
        std::find(all.begin(), all.end(), w) == all.end())
      return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Desktop::wait_viewable(XWindow w, std::chrono::milliseconds timeout) const {
  return wait_state(w, [](const WindowState& s) { return s.viewable; }, timeout);
}

XWindow Desktop::active_window() const {
  if (!dpy_) return 0;
  const auto v = long_property(D(dpy_), root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  return v.empty() ? 0 : v[0];
}

bool Desktop::has_keyboard(XWindow w, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return active_window() == w && keyboard_focus() == w; }, timeout);
}

bool Desktop::activate(XWindow w, std::chrono::milliseconds timeout) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // as a pager asks: the window manager does not refuse it
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (active_window() == w) {
      // and the keyboard's focus is in it (keys go where the server's focus is)
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      for (Window f = focus; f && f != root_;) {
        if (f == w) return true;
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, f, &r, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        f = parent;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Desktop::ping(XWindow w, std::chrono::milliseconds timeout) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  static std::atomic<long> stamp{1000};
  const long mine = ++stamp;
  const Atom protocols = atom("WM_PROTOCOLS");
  const Atom ping_atom = atom("_NET_WM_PING");
  const auto spoken = long_property(d, w, protocols, XA_ATOM);
  if (std::find(spoken.begin(), spoken.end(), ping_atom) == spoken.end()) return false;
  // The answer goes to the root window (to its substructure listeners).
  XSelectInput(d, root_, StructureNotifyMask | SubstructureNotifyMask);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(ping_atom);
  ev.xclient.data.l[1] = mine;
  ev.xclient.data.l[2] = long(w);
  XSendEvent(d, w, False, NoEventMask, &ev);
  sync();
  bool answered = false;
  const auto deadline = Clock::now() + timeout;
  while (!answered && Clock::now() < deadline) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols &&
          Atom(e.xclient.data.l[0]) == ping_atom && e.xclient.data.l[1] == mine)
        answered = true;
    }
    if (!answered) {
      if (!state(w).exists) break;
      std::this_thread::sleep_for(kPollStep / 2);
    }
  }
  XSelectInput(d, root_, NoEventMask);
  sync();
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  return answered;
}

// --- The frame -------------------------------------------------------------

FrameButtons Desktop::frame_buttons(XWindow w) const {
  FrameButtons fb;
  if (!dpy_) return fb;
  Display* d = D(dpy_);
  const Window frame = frame_of(w);
  if (frame == w) return fb;  // not framed
  const WindowState s = state(w);
  const int title_top = s.frame.top();
  const int title_bottom = s.client.top();  // the title bar lies above the client
  if (title_bottom <= title_top) return fb;
  // Every shown drawing window of the frame within the title bar: the label
  // is the wide one, the buttons the squares to its right.
  std::vector<QRect> parts;
  std::vector<Window> todo{frame};
  while (!todo.empty()) {
    Window cur = todo.back();
    todo.pop_back();
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, cur, &r, &parent, &kids, &n)) continue;
    bool leaf = true;
    for (unsigned i = 0; i < n; ++i) {
      if (kids[i] == w) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
      todo.push_back(kids[i]);
      if (a.c_class == InputOutput) leaf = false;
    }
    if (kids) XFree(kids);
    // the parts are the drawn windows with none drawn inside them
    XWindowAttributes a;
    if (cur == frame || !leaf || !XGetWindowAttributes(d, cur, &a) || a.c_class != InputOutput) continue;
    const QRect rr = window_rect(d, root_, cur);
    if (rr.top() >= title_top && rr.bottom() < title_bottom && rr.height() * 2 > title_bottom - title_top)
      parts.push_back(rr);
  }
  const auto label = std::max_element(parts.begin(), parts.end(), [](const QRect& a, const QRect& b) {
    return a.width() < b.width();
  });
  if (label == parts.end()) return fb;
  const QRect lab = *label;
  std::vector<QRect> right;
  for (const QRect& p : parts)
    if (p.left() > lab.right() && std::abs(p.width() - p.height()) <= 2) right.push_back(p);
  std::sort(right.begin(), right.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
  // The title layout puts minimise, maximise and close at the right end, in
  // that order. Openbox shows all three for most windows (even where the
  // program asks for fewer: it keeps the buttons of a window that only asks
  // for a close button); where it shows fewer, the actions it allows say
  // which.
  const auto allowed = long_property(d, w, atom("_NET_WM_ALLOWED_ACTIONS"), XA_ATOM);
  auto may = [&](const char* n) { return std::find(allowed.begin(), allowed.end(), atom(n)) != allowed.end(); };
  std::vector<QRect*> expected;
  if (right.size() >= 3) {
    right.erase(right.begin(), right.end() - 3);
    expected = {&fb.minimize, &fb.maximize, &fb.close};
  } else {
    if (may("_NET_WM_ACTION_MINIMIZE")) expected.push_back(&fb.minimize);
    if (may("_NET_WM_ACTION_MAXIMIZE_HORZ") || may("_NET_WM_ACTION_MAXIMIZE_VERT"))
      expected.push_back(&fb.maximize);
    if (may("_NET_WM_ACTION_CLOSE")) expected.push_back(&fb.close);
    if (expected.size() != right.size()) return fb;
  }
  for (size_t i = 0; i < right.size(); ++i) *expected[i] = right[i];
  return fb;
}

AskedButtons Desktop::asked_buttons(XWindow w) const {
  const Atom motif = atom("_MOTIF_WM_HINTS");
  const auto h = long_property(D(dpy_), w, motif, motif);
  AskedButtons a;
  constexpr unsigned long kFunctions = 1, kDecorations = 2, kAll = 1;
  constexpr unsigned long kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32;
  constexpr unsigned long kBorder = 2, kTitle = 8, kMenu = 16;
  // A word with its "all" bit set names what is taken away.
  auto has = [](unsigned long word, unsigned long bit) { return (word & kAll) ? !(word & bit) : bool(word & bit); };
  if (h.size() >= 2 && (h[0] & kFunctions)) {
    a.minimize = has(h[1], kMinimize);
    a.maximize = has(h[1], kMaximize);
    a.close = has(h[1], kClose);
    a.move = has(h[1], kMove);
  }
  if (h.size() >= 3 && (h[0] & kDecorations)) {
    a.title = has(h[2], kTitle);
    a.border = has(h[2], kBorder);
    a.menu = has(h[2], kMenu);
  }
  return a;
}

void Desktop::request_close(XWindow w) const {
  if (!dpy_) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_CLOSE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = 2;  // from a pager
  XSendEvent(D(dpy_), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
}

void Desktop::request_state(XWindow w, const std::string& name, bool on) const {
  if (!dpy_) return;
  Display* d = D(dpy_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.format = 32;
  if (name == "minimized" && on) {
    ev.xclient.message_type = atom("WM_CHANGE_STATE");
    ev.xclient.data.l[0] = IconicState;
  } else {
    ev.xclient.message_type = atom("_NET_WM_STATE");
    ev.xclient.data.l[0] = on ? 1 : 0;
    if (name == "maximized") {
      ev.xclient.data.l[1] = long(atom("_NET_WM_STATE_MAXIMIZED_VERT"));
      ev.xclient.data.l[2] = long(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    } else {
      std::string upper = name == "minimized" ? "hidden" : name;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      ev.xclient.data.l[1] = long(atom(("_NET_WM_STATE_" + upper).c_str()));
    }
    ev.xclient.data.l[3] = 2;
  }
  XSendEvent(d, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
}

// --- Which window is in front (stacking, focus) -------------------------------

XWindow Desktop::keyboard_focus() const {
  if (!dpy_) return 0;
  Display* d = D(dpy_);
  sync();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const std::vector<XWindow> managed = windows();
  // The server's focus may be on a window inside a managed one: its
  // ancestors up to the root are looked at.
  for (Window f = focus; f && f != root_ && f != PointerRoot;) {
    if (std::find(managed.begin(), managed.end(), f) != managed.end()) return f;
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, f, &r, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    f = parent;
  }
  return 0;
}

XWindow Desktop::topmost_viewable() const {
  const std::vector<XWindow> stack = stacking();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (state(*it).viewable) return *it;
  return 0;
}

}  // namespace vqltest
