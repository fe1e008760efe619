// The shared geometry check of the desktop test layer (desktop.h): a
// window's controls as its program's geometry probe describes them, the
// rules of the check and the check itself, and a title bar's room.
#pragma once
#include <QRect>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/desktop_windows.h"

namespace vqltest {

class Desktop;

// A widget of a program's window as the program lays it out, described by
// the geometry probe of every program started on the desktop
// (platform/qt/geometry_probe.h).
struct Control {
  int id = 0;             // 0 is the window itself
  int parent = -1;        // the id of the widget that holds it
  std::string cls;        // the widget's class ("QPushButton")
  std::string name;       // its object name, "" when it has none
  std::string text;       // what it shows (a button's or label's text, a title)
  bool internal = false;  // a part of a composite control that Qt lays out itself
  QRect rect;             // in the window's own coordinates
  // "QPushButton 'name' "text" at x,y w×h", for a failure's message.
  std::string describe() const;
  // Whether `what` names it: its object name, its text or its class; "*"
  // names every control.
  bool is(const std::string& what) const;
};

// What a window's geometry check allows beyond the rules.
struct GeometryRules {
  // The window it must stand over; 0: the window it is transient for, when
  // it has one (a main window has none).
  XWindow owner = 0;
  // A dialog the program places in the middle of the screen on purpose
  // (the first dialog of a program, shown before the window it belongs to
  // is in use), instead of over its owner: the check holds it to that, its
  // frame over the screen's centre.
  bool screen_centred = false;
  // Two controls that the program lays one over the other on purpose, each
  // named by its object name, text or class ("*": any control, for a
  // picture that lies under all the others), and why. The check holds the
  // program to what it names: the pair must really lie over one another
  // (two controls named by name or text that do not touch are a finding,
  // as the rule has gone stale), and where `a` surrounds `b`, every `b` it
  // lies over must lie wholly inside it.
  enum class Lay {
    Over,       // they share some pixels
    Surrounds,  // a holds the whole of each b it lies over
  };
  struct Overlap {
    std::string a, b, why;
    Lay how = Lay::Over;
  };
  std::vector<Overlap> overlaps{};
};

// The geometry check of a window as a user meets it on this desktop:
// - its frame lies inside the screen (so nothing is taller than the screen
//   and every edge of it can be reached);
// - a dialog or message box stands over its owner (its centre on the
//   owner's frame, or the owner's centre on it when it is the larger); a
//   dialog that Qt makes transient for its program's hidden client-leader
//   window (a dialog without a parent) is held to the program's window
//   below it, as that is the one a user sees it belong to;
// - no window above it (of its program or of any other) covers any of it,
//   but the windows that belong to it (its own dialogs and boxes);
// - no visible control lies under a sibling (a container and what it holds
//   do not count, nor the parts Qt makes inside its controls; what lies in
//   a tab page, a scroll area, a tool bar or a combo box is checked against
//   the siblings there), and none reaches out of the widget that holds it;
// - the overlaps named in the rules are as they are named (see Overlap).
// Each finding is one line of the failure's message.
::testing::AssertionResult geometry_fits(const Desktop& desk, XWindow w, const GeometryRules& rules = {});

// --- A title bar's room -------------------------------------------------------

// Whether the window manager has room on the window's title bar to show its
// title whole: between the window's icon (a square of the title bar's
// height at the frame's left) and the first of its buttons there must be
// room for the title in openbox's bold title font, taken at 7 pixels for a
// character of ASCII and 12 for any other, and the label's margins.
::testing::AssertionResult title_has_room(const Desktop& desk, XWindow w);

}  // namespace vqltest
