// The PTZ keypad's real binary on a desktop with a window manager: its
// login dialog closed by Escape and by its close button, and the keypad,
// which has no title bar, closed by the window manager's close request.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

constexpr const char* kLoginTitle = "云台控制器客户信息";

// Started without the computer's name the keypad asks for a server first;
// leaving that dialog by Escape or by its close button connects nowhere and
// leaves the keypad open, expanded at its default place.
class TiltpadLogin : public DesktopTestWithParam<CloseWay> {};

TEST_P(TiltpadLogin, TheLoginDialogClosesByEscapeAndByItsCloseButton) {
  const XWindow d = start({program_path("tiltpad/tiltpad")}, {.title = kLoginTitle});
  ASSERT_NE(d, 0u);
  ASSERT_TRUE(close_by(desk_, d, GetParam())) << prog_->output();
  const XWindow pad = prog_->window({.title = "Tiltpad"});
  ASSERT_NE(pad, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(pad, [](const WindowState& s) {
    return s.viewable && s.client.topLeft() == QPoint(982, 158) && s.client.height() > 100;
  })) << desk_.state(pad).client.x() << "," << desk_.state(pad).client.y();
  EXPECT_TRUE(prog_->running());
}

INSTANTIATE_TEST_SUITE_P(Ways, TiltpadLogin, ::testing::ValuesIn(kCloseWays), way_name);

// The keypad has no title bar and so no close button; the window manager's
// close (alt+F4 or a task list's close) closes it as its menu's Exit does:
// the program ends and keeps the keypad's places.
using TiltpadDesktop = DesktopTest;

TEST_F(TiltpadDesktop, TheKeypadHasNoCloseButtonAndTheWindowManagersCloseEndsIt) {
  const XWindow d = start_only({program_path("tiltpad/tiltpad")}).window({.title = kLoginTitle});
  ASSERT_NE(d, 0u) << prog_->output();
  ASSERT_TRUE(desk_.key(d, "Escape"));
  const XWindow pad = shown({.title = "Tiltpad"});
  ASSERT_NE(pad, 0u);
  ASSERT_TRUE(desk_.ping(pad));
  EXPECT_FALSE(desk_.click_close_button(pad));
  EXPECT_EQ(desk_.state(pad).frame, desk_.state(pad).client);
  desk_.request_close(pad);
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_TRUE(desk_.wait_closed(pad));
  const auto k = plat::RegKey::open(plat::RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("xmodeplant"), std::optional<uint32_t>(982));
  EXPECT_EQ(k->read_dword("ymodeplant"), std::optional<uint32_t>(158));
}

}  // namespace
}  // namespace vqltest
