// The configuration applet's real program on a desktop with a window
// manager: its logon and configuration windows closed by Escape and by the
// frame's close button, as Cancel closes them.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"
#include "vqlcfg/tests/applet_site.h"

namespace vqltest {
namespace {

// A site with the applet's operators; the applet started, its logon shown.
class AppletClose : public DesktopTestWithParam<CloseWay> {
 protected:
  XWindow start_logon() {
    EXPECT_NO_FATAL_FAILURE(vqlcfgtest::write_applet_site());
    const XWindow logon = start({program_path("vqlcfg/vqlcfg")}, {.title = "Logon"});
    EXPECT_NE(logon, 0u) << " exit " << prog_->wait_exit(std::chrono::milliseconds(0)).value_or(-1);
    return logon;
  }
};

// Leaving the logon is its Cancel: the applet ends without the configuration
// window.
TEST_P(AppletClose, TheLogonWindowClosesAsCancelAndTheAppletEnds) {
  const XWindow logon = start_logon();
  ASSERT_NE(logon, 0u);
  ASSERT_TRUE(close_by(desk_, logon, GetParam()));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_EQ(desk_.find_window({.title = "DVR Configuration"}, std::chrono::milliseconds(0)), 0u);
}

// After SUPER's logon, leaving the configuration window ends the applet.
TEST_P(AppletClose, TheConfigurationWindowClosesAndTheAppletEnds) {
  const XWindow logon = start_logon();
  ASSERT_NE(logon, 0u);
  ASSERT_TRUE(desk_.activate(logon));
  // SUPER is chosen already; the focus is on the operator list
  ASSERT_TRUE(desk_.key("Tab"));
  ASSERT_TRUE(desk_.type("boss"));
  ASSERT_TRUE(desk_.key("Return"));
  const XWindow config = shown({.title = "DVR Configuration"});
  ASSERT_NE(config, 0u);
  EXPECT_TRUE(desk_.wait_closed(logon));
  ASSERT_TRUE(close_by(desk_, config, GetParam()));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

INSTANTIATE_TEST_SUITE_P(Ways, AppletClose, ::testing::ValuesIn(kCloseWays), way_name);

}  // namespace
}  // namespace vqltest
