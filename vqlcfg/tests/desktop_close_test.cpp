// The configuration applet's real program on a desktop with a window
// manager: its logon window, which asks for no title-bar buttons, left by
// Escape and by the window manager's close (Alt+F4) as its Cancel leaves
// it; its configuration window closed by Escape and by the frame's close
// button; both windows, and the logon's message box, on the screen it is
// made for and on a larger one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/messages.h"
#include "platform/testing/desktop.h"
#include "vqlcfg/tests/applet_site.h"

namespace vqltest {
namespace {

struct Heard {
  uint32_t message;
  plat::WParam w;
  plat::LParam l;
};

// A window of this process that records what it is sent: the recorder's.
struct Recorder {
  std::vector<Heard> heard;
  plat::Hwnd hwnd = plat::create_window("Kos_TKX5100_8Q", "", [this](const plat::Msg& m) -> plat::LResult {
    heard.push_back({m.message, m.wparam, m.lparam});
    return 0;
  });
  ~Recorder() { plat::destroy_window(hwnd); }
  // Runs this thread's messages until `count` came or the deadline passed.
  bool heard_by(size_t count) {
    const auto end = std::chrono::steady_clock::now() + desktop_deadline();
    plat::Msg m;
    while (heard.size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (plat::peek_message(m, 20)) plat::dispatch_message(m);
    }
    return true;
  }
};

// The logon window asks for a title bar without buttons.
constexpr AskedButtons kNoButtons{.minimize = false, .maximize = false, .close = false, .menu = false};
constexpr AskedButtons kCloseOnly{.minimize = false, .maximize = false, .close = true};

template <class Base>
class AppletDesktopT : public Base {
 protected:
  // A site with the applet's operators; the applet started, its logon shown.
  XWindow start_logon() {
    EXPECT_NO_FATAL_FAILURE(vqlcfgtest::write_applet_site());
    const XWindow logon = this->start({program_path("vqlcfg/vqlcfg")}, {.title = "Logon"});
    EXPECT_NE(logon, 0u) << " exit " << this->prog_->wait_exit(std::chrono::milliseconds(0)).value_or(-1);
    return logon;
  }
  // SUPER's logon (chosen already, the focus on the operator list): the
  // configuration window once it shows.
  XWindow log_on(XWindow logon) {
    EXPECT_TRUE(this->desk_.activate(logon));
    EXPECT_TRUE(this->desk_.key("Tab"));
    EXPECT_TRUE(this->desk_.type("boss"));
    EXPECT_TRUE(this->desk_.key("Return"));
    const XWindow config = this->shown({.title = "DVR Configuration"});
    EXPECT_TRUE(this->desk_.wait_closed(logon));
    return config;
  }
};

using AppletClose = AppletDesktopT<DesktopTestWithParam<CloseWay>>;

// Leaving the logon is its Cancel: the applet tells the recorder and ends
// without the configuration window. The logon has no close box: where the
// window manager draws one anyway, its close (Alt+F4) takes the close box's
// place.
TEST_P(AppletClose, TheLogonWindowClosesAsCancelAndTheAppletEnds) {
  Recorder recorder;
  const XWindow logon = start_logon();
  ASSERT_NE(logon, 0u);
  EXPECT_EQ(desk_.asked_buttons(logon), kNoButtons);
  if (GetParam() == CloseWay::CloseButton) {
    ASSERT_TRUE(desk_.key(logon, "alt+F4"));
    ASSERT_TRUE(desk_.wait_closed(logon)) << prog_->output();
  } else {
    ASSERT_TRUE(close_by(desk_, logon, GetParam()));
  }
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_EQ(desk_.find_window({.title = "DVR Configuration"}, std::chrono::milliseconds(0)), 0u);
  // The logon was announced, then the Cancel.
  ASSERT_TRUE(recorder.heard_by(2));
  EXPECT_EQ(recorder.heard[0].message, 1425u);
  EXPECT_EQ(recorder.heard[0].w, 1u);
  EXPECT_EQ(recorder.heard[1].message, 1425u);
  EXPECT_EQ(recorder.heard[1].w, 3u);
  EXPECT_EQ(recorder.heard[1].l, 0);
}

// After SUPER's logon, leaving the configuration window ends the applet.
TEST_P(AppletClose, TheConfigurationWindowClosesAndTheAppletEnds) {
  const XWindow logon = start_logon();
  ASSERT_NE(logon, 0u);
  const XWindow config = log_on(logon);
  ASSERT_NE(config, 0u);
  EXPECT_EQ(desk_.asked_buttons(config), kCloseOnly);
  ASSERT_TRUE(close_by(desk_, config, GetParam()));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

INSTANTIATE_TEST_SUITE_P(Ways, AppletClose, ::testing::ValuesIn(kCloseWays), way_name);

using AppletScreens = AppletDesktopT<DesktopScreenTest>;

// The logon, the box that refuses a wrong password (over the logon) and the
// configuration window each pass the geometry check.
TEST_P(AppletScreens, EveryWindowFitsTheScreen) {
  const XWindow logon = start_logon();
  ASSERT_NE(logon, 0u);
  EXPECT_TRUE(geometry_fits(desk_, logon));
  ASSERT_TRUE(desk_.activate(logon));
  ASSERT_TRUE(desk_.key("Tab"));
  ASSERT_TRUE(desk_.type("wrong"));
  ASSERT_TRUE(desk_.key("Return"));
  XWindow box = 0;
  ASSERT_TRUE(wait_until([&] {
    for (XWindow c : desk_.find_windows({.pid = prog_->pid()}))
      if (c != logon && desk_.state(c).viewable) box = c;
    return box != 0;
  })) << prog_->output();
  EXPECT_TRUE(geometry_fits(desk_, box, {.owner = logon}));
  ASSERT_TRUE(close_by(desk_, box, CloseWay::Escape));
  // Active again, the logon gives the operator list the focus; the Tab to
  // the password field chooses what it holds, which the right one replaces.
  const XWindow config = log_on(logon);
  ASSERT_NE(config, 0u);
  EXPECT_TRUE(geometry_fits(desk_, config));
  ASSERT_TRUE(close_by(desk_, config, CloseWay::Escape));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

INSTANTIATE_TEST_SUITE_P(Screens, AppletScreens, ::testing::ValuesIn(kScreens), screen_name);

}  // namespace
}  // namespace vqltest
