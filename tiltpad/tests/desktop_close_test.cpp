// The PTZ keypad's real binary on a desktop with a window manager: its
// login dialog closed by Escape and by its close button, and the keypad,
// which has no title bar, closed by the window manager's close request; the
// keypad on the screen whatever place it keeps, its menu from a right click
// anywhere on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

constexpr const char* kLoginTitle = "云台控制器客户信息";
constexpr const char* kSetupKey = ".DEFAULT\\software\\VQL\\PTZ\\Setup";

// Started without the computer's name the keypad asks for a server first;
// leaving that dialog by Escape or by its close button connects nowhere and
// leaves the keypad open, expanded at its default place, 982, 158, brought
// onto this 1024-pixel-wide screen at its right edge.
class TiltpadLogin : public DesktopTestWithParam<CloseWay> {};

TEST_P(TiltpadLogin, TheLoginDialogClosesByEscapeAndByItsCloseButton) {
  const XWindow d = start({program_path("tiltpad/tiltpad")}, {.title = kLoginTitle});
  ASSERT_NE(d, 0u);
  ASSERT_TRUE(close_by(desk_, d, GetParam())) << prog_->output();
  const XWindow pad = prog_->window({.title = "Tiltpad"});
  ASSERT_NE(pad, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(pad, [](const WindowState& s) {
    return s.viewable && s.client.topLeft() == QPoint(1024 - 137, 158) && s.client.height() > 100;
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
  const auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("xmodeplant"), std::optional<uint32_t>(982));
  EXPECT_EQ(k->read_dword("ymodeplant"), std::optional<uint32_t>(158));
}

// Disconnected (the login left by Escape), every control of the keypad but
// the reconnect button is disabled; a right click on any of them, as on the
// captions, opens the keypad's menu, whose Server entry brings the login
// dialog over the keypad.
TEST_F(TiltpadDesktop, ARightClickOnADisabledControlOpensTheMenu) {
  const XWindow d = start({program_path("tiltpad/tiltpad")}, {.title = kLoginTitle});
  ASSERT_NE(d, 0u);
  ASSERT_TRUE(close_by(desk_, d, CloseWay::Escape));
  const XWindow pad = shown({.title = "Tiltpad"});
  ASSERT_NE(pad, 0u);
  const std::vector<Control> controls = desk_.controls(pad);
  // The direction pad's up key, the zoom keys' "+", the monitor key, the
  // automatic scan and the IdleCode box.
  for (const char* text : {"↑", "+", "监视器", "自动扫描", "IdleCode"}) {
    SCOPED_TRACE(text);
    const auto c = std::find_if(controls.begin(), controls.end(), [&](const Control& c) { return c.text == text; });
    ASSERT_NE(c, controls.end());
    ASSERT_TRUE(desk_.activate(pad));
    ASSERT_TRUE(open_menu(pad, c->rect.x() + 4, c->rect.center().y(), 3));
    ASSERT_TRUE(desk_.key("Escape"));
    ASSERT_TRUE(desk_.ping(pad));
  }
  ASSERT_TRUE(desk_.activate(pad));
  ASSERT_TRUE(open_menu(pad, 4, 180 + 12, 3));  // the direction pad's first key
  ASSERT_TRUE(desk_.key("Down"));
  ASSERT_TRUE(desk_.key("Return"));
  const XWindow again = shown({.title = kLoginTitle});
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(geometry_fits(desk_, again, {.owner = pad}));
  ASSERT_TRUE(close_by(desk_, again, CloseWay::Escape));
  EXPECT_TRUE(stays(pad));
}

// On the screen it is made for and on a larger one: the login dialog in the
// middle of the screen, then the keypad at the place it keeps (the default,
// 982, 158, when it keeps none; one kept from a larger screen; one it was
// dragged to above the screen), brought onto the screen where most of it,
// or most of its title picture, would lie outside; each passes the geometry
// check. The place it keeps stays as it was.
class TiltpadScreens : public DesktopScreenTest {};

TEST_P(TiltpadScreens, TheLoginAndTheKeypadFitTheScreen) {
  const int w = desk_.width(), h = desk_.height();
  const struct {
    QPoint kept, shown;
  } cases[] = {{{0, 0}, {std::min(982, w - 137), 158}},
               {{1200, 900}, {std::min(1200, w - 137), std::min(900, h - 552)}},
               // Dragged above the top edge: most of it shows, but not its title picture, its only handle.
               {{200, -32}, {200, 0}},
               {{200, -20}, {200, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kept.x()) + "," + std::to_string(c.kept.y()));
    {
      auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true);
      ASSERT_TRUE(k);
      k->write_dword("xmodeplant", uint32_t(c.kept.x()));
      k->write_dword("ymodeplant", uint32_t(c.kept.y()));
    }
    const XWindow d = start({program_path("tiltpad/tiltpad")}, {.title = kLoginTitle});
    ASSERT_NE(d, 0u);
    // At the start the login stands in the middle of the screen, not over
    // the keypad it belongs to (from the keypad's menu it stands over it).
    EXPECT_TRUE(geometry_fits(desk_, d, {.screen_centred = true}));
    ASSERT_TRUE(close_by(desk_, d, CloseWay::Escape));
    const XWindow pad = shown({.title = "Tiltpad"});
    ASSERT_NE(pad, 0u);
    ASSERT_TRUE(desk_.wait_state(pad, [&](const WindowState& s) { return s.client.topLeft() == c.shown; }))
        << desk_.state(pad).client.x() << "," << desk_.state(pad).client.y();
    EXPECT_TRUE(geometry_fits(desk_, pad));
    desk_.request_close(pad);
    EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
    const auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, false);
    ASSERT_TRUE(k);
    const QPoint kept = c.kept.isNull() ? QPoint(982, 158) : c.kept;
    EXPECT_EQ(k->read_dword("xmodeplant"), std::optional<uint32_t>(kept.x()));
    EXPECT_EQ(k->read_dword("ymodeplant"), std::optional<uint32_t>(kept.y()));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, TiltpadScreens, ::testing::ValuesIn(kScreens), screen_name);

}  // namespace
}  // namespace vqltest
