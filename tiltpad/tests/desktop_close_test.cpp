// The PTZ keypad's real binary on a desktop with a window manager: its
// login dialog closed by Escape and by its close button, and the keypad,
// which has no title bar, closed by the window manager's close request.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

constexpr const char* kLoginTitle = "云台控制器客户信息";

// Started without the computer's name the keypad asks for a server first;
// leaving that dialog by Escape or by its close button connects nowhere and
// leaves the keypad open, expanded at its default place.
TEST(TiltpadDesktop, TheLoginDialogClosesByEscapeAndByItsCloseButton) {
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    TempRoot root;
    Desktop desk;
    VQL_REQUIRE_DESKTOP(desk);
    DesktopProgram prog(desk, {program_path("tiltpad/tiltpad")});
    const XWindow d = prog.window({.title = kLoginTitle});
    ASSERT_NE(d, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(d));
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << prog.output();
    const XWindow pad = prog.window({.title = "Tiltpad"});
    ASSERT_NE(pad, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_state(pad, [](const WindowState& s) {
      return s.viewable && s.client.topLeft() == QPoint(982, 158) && s.client.height() > 100;
    })) << desk.state(pad).client.x() << "," << desk.state(pad).client.y();
    EXPECT_TRUE(prog.running());
  }
}

// The keypad has no title bar and so no close button; the window manager's
// close (alt+F4 or a task list's close) closes it as its menu's Exit does:
// the program ends and keeps the keypad's places.
TEST(TiltpadDesktop, TheKeypadHasNoCloseButtonAndTheWindowManagersCloseEndsIt) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("tiltpad/tiltpad")});
  const XWindow d = prog.window({.title = kLoginTitle});
  ASSERT_NE(d, 0u) << prog.output();
  ASSERT_TRUE(desk.key(d, "Escape"));
  const XWindow pad = prog.window({.title = "Tiltpad"});
  ASSERT_NE(pad, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(pad));
  ASSERT_TRUE(desk.ping(pad));
  EXPECT_FALSE(desk.click_close_button(pad));
  EXPECT_EQ(desk.state(pad).frame, desk.state(pad).client);
  desk.request_close(pad);
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_TRUE(desk.wait_closed(pad));
  const auto k = plat::RegKey::open(plat::RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("xmodeplant"), std::optional<uint32_t>(982));
  EXPECT_EQ(k->read_dword("ymodeplant"), std::optional<uint32_t>(158));
}

}  // namespace
}  // namespace vqltest
