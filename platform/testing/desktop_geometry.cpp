// The shared geometry check: what the programs' geometry probes
// (platform/qt/geometry_probe.h) describe of a window's controls, and
// geometry_fits and title_has_room over them and the window stack.
#include "platform/testing/desktop.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>

// Xlib last: its macros (None, Status, Bool...) would clash with Qt's names.
#include "platform/testing/desktop_x11.h"

namespace vqltest {

using namespace desktop_x11;

namespace {

// Undoes backslash escapes in a field that has already been cut out of its line. An unknown escape
// yields the character after the backslash, so a doubled backslash becomes one, and a lone
// backslash at the very end is kept as it is.
std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Empty fields are kept, so a control without a name still has its later columns in place: "a",
// two tabs and "b" give three fields. An empty line gives one empty field, so the result always
// has a first element.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

// Asks the program behind `w` for its controls with a client message, then polls the window's text
// file until its first line carries this request's serial. The list is empty without a display or
// when no matching answer came by `timeout`.
std::vector<Control> Desktop::controls(XWindow w, std::chrono::milliseconds timeout) const {
  if (!dpy_) return {};
  // The program's probe answers the request in the order of its X events,
  // after what was sent to it before.
  static std::atomic<long> serial{1};
  // The counter is shared by every Desktop of the test process, so each request has its own number
  // and a file left by an earlier request is not taken for this answer.
  const long mine = serial++;
  const std::string path = geometry_dir() + "/" + std::to_string(w) + ".txt";
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_VQL_DESCRIBE_CONTROLS");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = mine;
  // With an empty event mask X delivers the event to the client that created the window, whatever
  // events that client selected.
  XSendEvent(D(dpy_), w, False, NoEventMask, &ev);
  sync();
  std::vector<Control> out;
  wait_until(
      [&] {
        // Opened afresh on each poll, so that an answer written since the last look is seen.
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line)) return false;
        const auto head = split(line, ' ');
        if (head.size() < 2 || head[0] != "serial" || head[1] != std::to_string(mine)) return false;
        while (std::getline(in, line)) {
          const auto f = split(line, '\t');
          // The ten columns are id, parent, class, name, internal flag, x, y, width, height and
          // text; a shorter line is passed over.
          if (f.size() < 10) continue;
          Control c;
          c.id = std::stoi(f[0]);
          c.parent = std::stoi(f[1]);
          c.cls = f[2];
          // Unescaped only after the split: a tab inside a name would otherwise shift the columns
          // behind it.
          c.name = unescaped(f[3]);
          c.internal = f[4] == "1";
          c.rect = QRect(std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]), std::stoi(f[8]));
          c.text = unescaped(f[9]);
          out.push_back(std::move(c));
        }
        return true;
      },
      timeout);
  return out;
}

// ---------------------------------------------------------------------------
// The geometry check

namespace {

std::string rect_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// A rule's pair counts in either order, since the caller meets two siblings in the order the probe
// listed them. This holds for Surrounds too; which one surrounds the other is checked later, in
// geometry_fits.
bool overlap_allowed(const GeometryRules& rules, const Control& a, const Control& b) {
  for (const auto& o : rules.overlaps)
    if ((a.is(o.a) && b.is(o.b)) || (a.is(o.b) && b.is(o.a))) return true;
  return false;
}

}  // namespace

std::string Control::describe() const {
  std::string s = cls;
  if (!name.empty()) s += " '" + name + "'";
  if (!text.empty()) s += " \"" + text + "\"";
  return s + " at " + rect_text(rect);
}

// An empty `what` matches nothing. Without that test it would equal the name of every unnamed
// control.
bool Control::is(const std::string& what) const {
  return what == "*" || (!what.empty() && (what == name || what == text || what == cls));
}

::testing::AssertionResult geometry_fits(const Desktop& desk, XWindow w, const GeometryRules& rules) {
  std::vector<std::string> found;
  const WindowState s = desk.state(w);
  const std::string title = "\"" + desk.title(w) + "\"";
  if (!s.viewable) return ::testing::AssertionFailure() << title << " is not on the screen";
  const QRect screen(0, 0, desk.width(), desk.height());
  if (!screen.contains(s.frame))
    found.push_back("its frame " + rect_text(s.frame) + " reaches out of the " + std::to_string(desk.width()) + "x" +
                    std::to_string(desk.height()) + " screen");

  // Over its owner, and not under another window (of its program or any
  // other) but its own.
  const XWindow owner = rules.screen_centred ? 0 : rules.owner ? rules.owner : desk.visible_owner(w);
  // With screen_centred the owner is 0, so this replaces the owner check below. On a 1024x768
  // screen the frame must hold the point 511,383.
  if (rules.screen_centred && !s.frame.contains(screen.center()))
    found.push_back("it stands at " + rect_text(s.frame) + ", away from the screen's centre, where it is named to stand");
  if (owner) {
    const WindowState o = desk.state(owner);
    if (o.viewable && !o.frame.contains(s.frame.center()) && !s.frame.contains(o.frame.center()))
      found.push_back("it stands at " + rect_text(s.frame) + ", away from its owner \"" + desk.title(owner) +
                      "\" at " + rect_text(o.frame));
  }
  const pid_t pid = desk.pid(w);
  const auto stack = desk.stacking();
  const auto me = std::find(stack.begin(), stack.end(), w);
  // Follows the owners up from `x`, starting with `x` itself, so a box opened by a dialog of `w`
  // counts as belonging to `w`. The limit of 16 steps ends the walk if owners ever form a circle.
  auto owned_by_me = [&](XWindow x) {
    for (int depth = 0; x && depth < 16; ++depth, x = desk.visible_owner(x))
      if (x == w) return true;
    return false;
  };
  // The stack is read from bottom to top: what comes after `w` lies above it. A window that is not
  // in the stack gets no covering check.
  if (me != stack.end())
    for (auto it = me + 1; it != stack.end(); ++it) {
      if (owned_by_me(*it)) continue;
      const WindowState a = desk.state(*it);
      if (a.viewable && a.frame.intersects(s.frame)) {
        const pid_t theirs = desk.pid(*it);
        found.push_back("\"" + desk.title(*it) + "\" at " + rect_text(a.frame) +
                        (theirs == pid ? std::string() : " (another program's, pid " + std::to_string(theirs) + ")") +
                        " covers part of it");
      }
    }

  // Its controls.
  const std::vector<Control> all = desk.controls(w);
  // No answer is a finding of its own, so a silent probe cannot pass for a window without faults.
  if (all.empty()) {
    found.push_back("its program's geometry probe did not describe its controls");
  } else {
    // The map points into `all`, which must not change while the map is in use.
    std::map<int, const Control*> by_id;
    for (const Control& c : all) by_id[c.id] = &c;
    for (size_t i = 0; i < all.size(); ++i) {
      const Control& a = all[i];
      if (a.id == 0 || a.internal || a.rect.isEmpty()) continue;
      // Looked up with find, as a parent may not be among the described controls; the containment
      // check is then left out for this control.
      const auto parent = by_id.find(a.parent);
      // Reaching out of its container (a scroll area's content may be larger
      // than the area that shows it).
      if (parent != by_id.end() && parent->second->name != "qt_scrollarea_viewport" &&
          !parent->second->rect.contains(a.rect))
        found.push_back(a.describe() + " reaches out of " + (a.parent == 0 ? std::string("the window") : parent->second->describe()));
      // Starting behind `i` reports each pair once. Only controls with the same parent are
      // compared, because a container always shares pixels with what it holds.
      for (size_t j = i + 1; j < all.size(); ++j) {
        const Control& b = all[j];
        if (b.parent != a.parent || b.internal || b.rect.isEmpty()) continue;
        // Controls that merely adjoin do not overlap: one at x 0 and 10 wide ends at pixel 9, so
        // its neighbour at x 10 shares nothing with it.
        const QRect both = a.rect.intersected(b.rect);
        if (both.isEmpty() || overlap_allowed(rules, a, b)) continue;
        found.push_back(a.describe() + " and " + b.describe() + " lie over one another");
      }
    }
    // The overlaps named are as named.
    for (const auto& o : rules.overlaps) {
      bool a_shown = false, b_shown = false, touch = false;
      for (const Control& a : all) {
        if (a.id == 0 || a.internal || a.rect.isEmpty()) continue;
        a_shown = a_shown || a.is(o.a);
        b_shown = b_shown || a.is(o.b);
        // Runs over all ordered pairs, unlike the sibling loop above, because the roles matter
        // here: `a` must match the rule's first name and `b` its second. Under Surrounds every
        // touching pair is tested, so one `b` that sticks out is a finding even when others lie
        // inside.
        for (const Control& b : all) {
          if (&a == &b || b.id == 0 || b.internal || b.parent != a.parent || b.rect.isEmpty()) continue;
          if (!a.is(o.a) || !b.is(o.b) || !a.rect.intersects(b.rect)) continue;
          touch = true;
          if (o.how == GeometryRules::Lay::Surrounds && !a.rect.contains(b.rect))
            found.push_back(a.describe() + " is named as surrounding " + b.describe() + " (" + o.why +
                            "), but does not surround it");
        }
      }
      // Reported only when both controls are shown, so a rule may name one that is absent in this
      // state of the window. A "*" matches any control and says nothing about a particular pair,
      // so it is exempt.
      if (a_shown && b_shown && !touch && o.a != "*" && o.b != "*")
        found.push_back("\"" + o.a + "\" and \"" + o.b + "\" are named as lying over one another (" + o.why +
                        "), but do not");
    }
  }
  if (found.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << title << " at " << rect_text(s.frame) << ":";
  for (const auto& f : found) failure << "\n  " << f;
  return failure;
}

// --- A title bar's room -------------------------------------------------------

::testing::AssertionResult title_has_room(const Desktop& desk, XWindow w) {
  const std::string title = desk.title(w);
  const WindowState s = desk.state(w);
  const FrameButtons b = desk.frame_buttons(w);
  // Starts at the frame's right edge and moves left to the leftmost button present, whatever order
  // the buttons stand in.
  int first = s.frame.right();
  for (const QRect& r : {b.minimize, b.maximize, b.close})
    if (!r.isEmpty()) first = std::min(first, r.left());
  // The title bar's height, which also serves as the width of the square icon. With the frame's
  // left at 100, the first button at 400 and a bar of 22, the room is 400 - 100 - 22 = 278.
  const int bar = s.client.top() - s.frame.top();
  const int room = first - s.frame.left() - bar;
  int need = 12;  // the label's margins
  for (size_t i = 0; i < title.size(); ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character counts once,
    // by its lead byte. "Añ" needs 12 + 7 + 12 = 31 pixels.
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    need += c < 0x80 ? 7 : 12;
  }
  if (room >= need) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << title << "\" needs " << need << " pixels on the title bar, the frame "
                                       << s.frame.width() << " wide leaves " << room;
}

}  // namespace vqltest
