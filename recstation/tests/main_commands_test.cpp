// The main window's commands as logic: volume steps, pages, tools, cell
// editing, the time-label gestures, the keyboard filter, menu items, the
// watchdog corner, the login and desktop buttons.
#include "recstation/app/main_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rec::Cell;
using rec::CellGrid;
using rec::PictureRect;

// Tag 1 adds 6000 and stops at 65535; tag 2 takes 6000 off and stops at 4096; tag 0 gives no
// value. So 60000 + 6000 ends at 65535 instead of wrapping the 16-bit number, and 9000 - 6000 ends
// at 4096. The floor belongs to the downward step: from 0, tag 1 gives 6000 while tag 2 lifts the
// volume to 4096.
TEST(MainCommands, VolumeStepsStayWithinTheRange) {
  struct Case {
    uint16_t from;
    int tag;
    std::optional<uint16_t> to;
  } cases[] = {
      {30000, 1, 36000}, {60000, 1, 65535}, {65535, 1, 65535}, {0, 1, 6000},
      {30000, 2, 24000}, {9000, 2, 4096},   {4096, 2, 4096},   {0, 2, 4096},
      {30000, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::VolumeAfterStep(c.from, c.tag), c.to) << c.from << " " << c.tag;
  uint16_t v = 4096;
  // Ten steps from 4096 reach 64096 and the eleventh is cut to 65535, so twenty steps also prove
  // that the volume stays at the limit. The way down is alike: 5535 after ten steps, then 4096.
  for (int i = 0; i < 20; ++i) v = *rec::VolumeAfterStep(v, 1);
  EXPECT_EQ(v, 65535);
  for (int i = 0; i < 20; ++i) {
    v = *rec::VolumeAfterStep(v, 2);
    EXPECT_GE(v, 4096);
  }
  EXPECT_EQ(v, 4096);
}

// Step 1 goes back and step 2 goes forward over pages 0 to 3, wrapping at both ends.
TEST(MainCommands, PagesGoRound) {
  EXPECT_EQ(rec::PageAfterStep(0, 1), 3);
  EXPECT_EQ(rec::PageAfterStep(2, 1), 1);
  EXPECT_EQ(rec::PageAfterStep(3, 2), 0);
  EXPECT_EQ(rec::PageAfterStep(1, 2), 2);
}

TEST(MainCommands, ToolsAndCursors) {
  using rec::PaneCursor;
  EXPECT_EQ(rec::ChooseDisplayTool(1, true).cursor, PaneCursor::Switch);
  EXPECT_EQ(rec::ChooseDisplayTool(2, true).cursor, PaneCursor::ZoomIn);
  EXPECT_EQ(rec::ChooseDisplayTool(3, true).cursor, PaneCursor::ZoomOut);
  EXPECT_EQ(rec::ChooseDisplayTool(4, true).cursor, PaneCursor::HandPoint);
  EXPECT_EQ(rec::ChooseDisplayTool(6, true).cursor, PaneCursor::NoDrop);
  EXPECT_EQ(rec::ChooseDisplayTool(8, true).tool, 8);
  // These tags choose no tool and leave the cursor empty, which differs from a refused tool: with
  // false as second argument the cursor is set to Default.
  for (int tag : {0, 5, 7}) {
    EXPECT_EQ(rec::ChooseDisplayTool(tag, true).tool, rec::kNoTool);
    EXPECT_FALSE(rec::ChooseDisplayTool(tag, true).cursor);
  }
  EXPECT_EQ(rec::ChooseDisplayTool(2, false).tool, rec::kNoTool);
  EXPECT_EQ(rec::ChooseDisplayTool(2, false).cursor, PaneCursor::Default);
  EXPECT_STREQ(rec::PaneCursorName(PaneCursor::Capture), "CAPTURE");
}

// Cells are counted from 1 and named row first. At 90 degrees the grid row is 25 minus the screen
// column and the grid column is the screen row: x 45, y 25 is screen column 5, row 3, hence cell
// (20, 3).
TEST(MainCommands, TurnedCameraScreenCellMapsToTheGrid) {
  // 24 x 32 screen cells of 10 x 10 pixels.
  const PictureRect r{0, 0, 240, 320};
  // Screen column 5, row 3.
  EXPECT_EQ(rec::CellAtPoint(r, 90, 45, 25, false), (Cell{20, 3}));
  // Upright: column 5, row 3 is the grid cell itself.
  const PictureRect u{0, 0, 320, 240};
  EXPECT_EQ(rec::CellAtPoint(u, 0, 45, 25, false), (Cell{3, 5}));
  CellGrid g{};
  rec::CellEditor ed;
  ASSERT_TRUE(ed.MouseDown(7, g, r, 90, 45, 25));
  EXPECT_EQ(rec::GridCell(g, 20, 3), 1);
  // Counting over the whole grid shows that the press painted the turned cell alone, and not the
  // upright cell (3, 5) as well.
  EXPECT_EQ(std::count(g.begin(), g.end(), 1), 1);
}

TEST(MainCommands, DragPaintsTheRectangleAndUndoesCellsThatLeaveIt) {
  const PictureRect r{10, 20, 330, 260};  // 32 x 24 cells of 10 x 10
  // Aims at the middle of a cell, away from rounding at its borders: row 2, column 2 gives x 25, y
  // 35. The picture's offset of 10, 20 must be taken off again to find the cell.
  auto at = [&](int row, int column) { return std::pair{r.left + column * 10 - 5, r.top + row * 10 - 5}; };
  CellGrid g{};
  rec::GridCell(g, 4, 6) = 1;   // set before: must come back
  rec::GridCell(g, 10, 10) = 7;  // outside every rectangle: untouched
  const CellGrid before = g;
  rec::CellEditor ed;
  auto [x, y] = at(2, 2);
  ASSERT_EQ(ed.MouseDown(3, g, r, 0, x, y), (Cell{2, 2}));
  std::tie(x, y) = at(5, 7);
  // The answer holds just the cells whose value changed: 24 in the rectangle less the two that
  // were 1 already, so 22.
  EXPECT_EQ(ed.MouseMove(3, g, r, 0, x, y).size(), 4u * 6u - 1u - 1u);  // start set already, (4,6) was set
  for (int row = 2; row <= 5; ++row)
    for (int column = 2; column <= 7; ++column) EXPECT_EQ(rec::GridCell(g, row, column), 1);
  std::tie(x, y) = at(3, 3);
  // The rectangle shrinks to rows and columns 2 to 3. Cells that drop out get back the value they
  // had before the press, so (4, 6) returns to 1, not to 0.
  ed.MouseMove(3, g, r, 0, x, y);
  // Another camera's pane does not edit this grid.
  EXPECT_TRUE(ed.MouseMove(4, g, r, 0, 0, 0).empty());
  // Releasing the button ends the edit but keeps the last rectangle painted, which the comparison
  // of the whole grid below relies on.
  ed.MouseUp();
  EXPECT_FALSE(ed.active());
  for (int row = 1; row <= 24; ++row)
    for (int column = 1; column <= 32; ++column) {
      const bool block = row >= 2 && row <= 3 && column >= 2 && column <= 3;
      EXPECT_EQ(rec::GridCell(g, row, column), block ? 1 : rec::GridCell(before, row, column)) << row << "," << column;
    }
}

TEST(MainCommands, CellEditingClampsToTheGridAndIgnoresAnEmptyPicture) {
  const PictureRect r{0, 0, 320, 240};
  // Outside the picture no editing starts; the far edges are the last cells.
  EXPECT_FALSE(rec::CellAtPoint(r, 0, -1, 5, false));
  // One pixel past the bottom edge at 240 is already outside when the last argument, which asks
  // for clamping, is false.
  EXPECT_FALSE(rec::CellAtPoint(r, 0, 5, 241, false));
  EXPECT_EQ(rec::CellAtPoint(r, 0, 320, 240, false), (Cell{24, 32}));
  // The same corner on a turned camera: screen column 24, row 32 gives grid row 25 - 24 = 1,
  // column 32.
  EXPECT_EQ(rec::CellAtPoint(r, 90, 320, 240, false), (Cell{1, 32}));
  // Dragging outside clamps to the edge cells.
  EXPECT_EQ(rec::CellAtPoint(r, 0, -50, 9999, true), (Cell{24, 1}));
  EXPECT_EQ(rec::CellAtPoint(r, 0, 9999, -50, true), (Cell{1, 32}));
  CellGrid g{};
  rec::CellEditor ed;
  ASSERT_TRUE(ed.MouseDown(1, g, r, 0, 0, 0));
  // The drag covers the whole grid of 24 x 32 = 768 cells; the first one was painted by the press
  // and is not reported again.
  EXPECT_EQ(ed.MouseMove(1, g, r, 0, 100000, 100000).size(), 768u - 1u);
  // An empty picture (a pane not yet placed) starts nothing.
  for (const PictureRect& empty : {PictureRect{5, 5, 5, 5}, PictureRect{0, 0, 0, 240}, PictureRect{0, 0, 320, 0}}) {
    // Clamping does not help here: without width or height there is no cell to clamp to.
    EXPECT_FALSE(rec::CellAtPoint(empty, 0, 5, 5, true));
    rec::CellEditor e2;
    CellGrid g2{};
    EXPECT_FALSE(e2.MouseDown(1, g2, empty, 0, 5, 5));
    EXPECT_FALSE(e2.active());
  }
  // A second press toggles back: the paint value is then 0.
  CellGrid h{};
  rec::GridCell(h, 1, 1) = 1;
  rec::CellEditor e3;
  e3.MouseDown(1, h, r, 0, 1, 1);
  EXPECT_EQ(rec::GridCell(h, 1, 1), 0);
}

TEST(MainCommands, TimeLabelGestures) {
  using G = rec::LabelGesture;
  // Times are plain seconds handed in by the caller, so the gestures are tested without a clock.
  const int64_t t0 = 1'000'000;
  // Hold on the status picture 5 s, then click a pane within 5 s: move here.
  G a;
  EXPECT_EQ(a.CameraStatMouseDown(t0), G::kNone);
  a.CameraStatMouseUp(t0 + 5);
  EXPECT_EQ(a.state(), 2);
  // The click comes 4 s after the release and completes the gesture, which also returns the state
  // to 0 for the next one.
  EXPECT_EQ(a.PaneMouseDown(t0 + 9), G::kMoveHere);
  EXPECT_EQ(a.state(), 0);
  // Too short a hold, or too late a click: nothing.
  G b;
  b.CameraStatMouseDown(t0);
  // A hold of 4 s drops back to state 0, where 5 s above was just enough to reach state 2.
  b.CameraStatMouseUp(t0 + 4);
  EXPECT_EQ(b.state(), 0);
  G c;
  c.CameraStatMouseDown(t0);
  c.CameraStatMouseUp(t0 + 6);
  // This click comes 5 s after the release and is already too late. It still resets the state, so
  // a later click cannot complete the old gesture.
  EXPECT_EQ(c.PaneMouseDown(t0 + 11), G::kNone);
  EXPECT_EQ(c.state(), 0);
  // Hold on a pane 5 s, then click the status picture within 5 s: put back.
  G d;
  EXPECT_EQ(d.PaneMouseDown(t0), G::kNone);
  EXPECT_EQ(d.state(), 5);
  d.PaneMouseUp(t0 + 5);
  EXPECT_EQ(d.state(), 6);
  EXPECT_EQ(d.CameraStatMouseDown(t0 + 7), G::kPutBack);
  EXPECT_EQ(d.state(), 0);
  // A pane press needs 10 s since the last stamp.
  G e;
  e.PaneMouseDown(t0);
  e.PaneMouseUp(t0 + 1);  // too short: the stamp is cleared, the state stays
  EXPECT_EQ(e.stamp(), 0);
  // The state left over from the short hold makes this press only reset to 0; a press on a fresh
  // object goes to 5, as above.
  EXPECT_EQ(e.PaneMouseDown(t0 + 2), G::kNone);
  EXPECT_EQ(e.state(), 0);
}

TEST(MainCommands, KeyboardFilterSwallowsTheDesktopKeysOnlyWhileInstalled) {
  // Alt arrives as a bit in the flags, while Ctrl is an argument of its own.
  const uint32_t alt = rec::kLlkhfAltDown;
  struct Case {
    uint32_t vk;
    bool ctrl;
    uint32_t flags;
    bool swallowed;
  } cases[] = {
      {rec::kVkEscape, true, 0, true},  {rec::kVkTab, false, alt, true}, {rec::kVkEscape, false, alt, true},
      {rec::kVkLWin, false, 0, true},   {rec::kVkRWin, false, 0, true},  {rec::kVkEscape, false, 0, false},
      {rec::kVkTab, true, 0, false},    {0x2E, true, alt, false},  // Ctrl+Alt+Del is not the hook's
      {'A', true, alt, false},
  };
  rec::KeyboardHook hook;
  for (const auto& c : cases) {
    EXPECT_EQ(rec::SwallowKey(0, c.vk, c.ctrl, c.flags), c.swallowed) << c.vk;
    // With 1 instead of 0 as first argument each key passes, even those the table swallows.
    EXPECT_FALSE(rec::SwallowKey(1, c.vk, c.ctrl, c.flags));
    // Before the installation the hook lets the whole table through; the same rows are swallowed
    // as listed once it is installed.
    EXPECT_FALSE(hook.Filter(c.vk, c.ctrl, c.flags));
  }
  EXPECT_TRUE(hook.InstallKeyboardHook(true));
  for (const auto& c : cases) EXPECT_EQ(hook.Filter(c.vk, c.ctrl, c.flags), c.swallowed);
  EXPECT_FALSE(hook.InstallKeyboardHook(false));
}

TEST(MainCommands, MenuItemsAndTheWatchdogCorner) {
  // The first argument outranks the other two: with all three set the fill is 0xDEDEDE, not the
  // 0xF0CAA6 that the second one gives below.
  EXPECT_EQ(rec::MenuItemAppearance(true, true, true).fill, 0xDEDEDEu);
  EXPECT_TRUE(rec::MenuItemAppearance(true, false, false).system_colours);
  const auto sel = rec::MenuItemAppearance(false, true, true);
  EXPECT_EQ(sel.fill, 0xF0CAA6u);
  EXPECT_EQ(sel.caption, 0xB4CDFFu);
  EXPECT_EQ(sel.raised, 0xFF0000u);
  const auto chk = rec::MenuItemAppearance(false, false, true);
  EXPECT_TRUE(chk.bold);
  EXPECT_EQ(chk.caption, 0x0000FFu);
  EXPECT_EQ(rec::MenuItemAppearance(false, false, false).caption, 0u);
  // The lower limit of the corner lies between y 19, still inside, and y 20, outside.
  EXPECT_TRUE(rec::WatchdogTestPoint(0, 19));
  EXPECT_FALSE(rec::WatchdogTestPoint(25, 5));
  EXPECT_FALSE(rec::WatchdogTestPoint(5, 20));
}

// Records the calls in order, and LogIn and LogOut change what LoggedIn answers, so repeated
// clicks on one object walk through a whole session.
struct FakeLogin : rec::LoginHost {
  bool in = false;
  int answer = rec::kModalCancel;
  std::vector<std::string> calls;
  bool LoggedIn() override { return in; }
  int ShowLoginForm() override {
    calls.push_back("form");
    return answer;
  }
  std::string AcceptedName() override { return "ALICE"; }
  void SetLoginHint(const std::string&) override {}
  void LogIn(const std::string& n) override {
    calls.push_back("in " + n);
    in = true;
  }
  void LogOut() override {
    calls.push_back("out");
    in = false;
  }
};

TEST(MainCommands, LoginButton) {
  FakeLogin h;
  rec::LoginBtnClick(h);  // cancelled
  EXPECT_EQ(h.calls, (std::vector<std::string>{"form"}));
  h.answer = rec::kModalOk;
  rec::LoginBtnClick(h);
  // The same click now finds an operator logged in and logs out at once, without showing the form.
  rec::LoginBtnClick(h);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"form", "form", "in ALICE", "out"}));
}

// Starts with no rights and a password form that answers No, so each test grants only what it is
// about.
struct FakeDesktop : rec::DesktopHost {
  uint32_t rights = 0;
  int answer = rec::kModalNo;
  std::vector<std::string> calls;
  uint32_t CurrentRights() override { return rights; }
  int ShowPasswordForm() override {
    calls.push_back("password");
    return answer;
  }
  void Unlock() override { calls.push_back("unlock"); }
  void Lock() override { calls.push_back("lock"); }
};

TEST(MainCommands, DesktopButtonNeedsTheRightOrTheSuperPassword) {
  FakeDesktop refused;
  EXPECT_FALSE(rec::DesktopControlClick(refused, true));
  // The password form is the last call: after a refusal neither unlock nor lock is reached.
  EXPECT_EQ(refused.calls, (std::vector<std::string>{"password"}));
  FakeDesktop right;
  right.rights = rec::RightDesktop;
  EXPECT_TRUE(rec::DesktopControlClick(right, true));
  // With false the desktop is locked again; the right spares the password form in both directions.
  EXPECT_TRUE(rec::DesktopControlClick(right, false));
  EXPECT_EQ(right.calls, (std::vector<std::string>{"unlock", "lock"}));
  FakeDesktop pass;
  // The accepted password stands in for the missing right: rights stay 0, and unlocking comes only
  // after the form has answered.
  pass.answer = rec::kModalOk;
  EXPECT_TRUE(rec::DesktopControlClick(pass, true));
  EXPECT_EQ(pass.calls, (std::vector<std::string>{"password", "unlock"}));
}

}  // namespace
