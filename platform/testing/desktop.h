// Tests of a program's real binary on a real desktop: an X server (Xvfb) with
// a window manager (openbox) on a display of its own, the program started
// on it with the test's private $VQL_ROOT, and a user's hands: clicks, keys,
// the frame's close button and the window manager's close request. What only
// a desktop shows (a window manager closing a window, full screen, a screen
// larger than the program's design) is checked here.
//
//   vqltest::TempRoot root;
//   vqltest::Desktop desk;                      // Xvfb 1280x1024 + openbox
//   VQL_REQUIRE_DESKTOP(desk);                  // skips where no X server starts
//   vqltest::DesktopProgram prog(desk, {vqltest::program_path("snapshelf/snapshelf")});
//   vqltest::XWindow w = prog.window({.wm_class = "snapshelf"});
//   ASSERT_NE(w, 0u) << prog.output();
//   ASSERT_TRUE(desk.wait_viewable(w));
//   ASSERT_TRUE(desk.click_close_button(w));
//   EXPECT_EQ(prog.wait_exit(), 0) << prog.output();
//
// A program's tests take those steps from the fixture DesktopTest
// (desktop_fixture.h).
//
// Every wait is a poll against a generous deadline (scaled by kSlowdown):
// nothing here asserts on speed, and a loaded machine only makes it slower.
//
// The layer by concern:
//   desktop_windows.h   the window stack's data: windows, queries, states, frame buttons
//   desktop_display.h   Desktop: the X server and window manager, the window stack,
//                       a user's hands, the screen
//   desktop_geometry.h  the geometry check (geometry_fits, GeometryRules, title_has_room)
//   desktop_fixture.h   DesktopProgram, the DesktopTest fixture, closing a dialog each way
#pragma once

#include "platform/testing/desktop_display.h"
#include "platform/testing/desktop_fixture.h"
#include "platform/testing/desktop_geometry.h"
#include "platform/testing/desktop_windows.h"
