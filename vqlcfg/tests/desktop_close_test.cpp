// The configuration applet's real program on a desktop with a window
// manager: its logon and configuration windows closed by Escape and by the
// frame's close button, as Cancel closes them.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"
#include "vqlcfg/tests/applet_site.h"

namespace vqltest {
namespace {

struct Way {
  const char* name;
  bool escape;  // else the close button
};

class AppletClose : public ::testing::TestWithParam<Way> {
 protected:
  void close(const Desktop& desk, XWindow w) {
    if (GetParam().escape) {
      ASSERT_TRUE(desk.key(w, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(w));
      ASSERT_TRUE(desk.click_close_button(w));
    }
  }
};

// Leaving the logon is its Cancel: the applet ends without the configuration
// window.
TEST_P(AppletClose, TheLogonWindowClosesAsCancelAndTheAppletEnds) {
  TempRoot root;
  ASSERT_NO_FATAL_FAILURE(vqlcfgtest::write_applet_site());
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("vqlcfg/vqlcfg")});
  const XWindow logon = prog.window({.title = "Logon"});
  ASSERT_NE(logon, 0u) << prog.output() << " exit " << prog.wait_exit(std::chrono::milliseconds(0)).value_or(-1);
  ASSERT_TRUE(desk.wait_viewable(logon));
  ASSERT_NO_FATAL_FAILURE(close(desk, logon));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_TRUE(desk.wait_closed(logon));
  EXPECT_EQ(desk.find_window({.title = "DVR Configuration"}, std::chrono::milliseconds(0)), 0u);
}

// After SUPER's logon, leaving the configuration window ends the applet.
TEST_P(AppletClose, TheConfigurationWindowClosesAndTheAppletEnds) {
  TempRoot root;
  ASSERT_NO_FATAL_FAILURE(vqlcfgtest::write_applet_site());
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("vqlcfg/vqlcfg")});
  const XWindow logon = prog.window({.title = "Logon"});
  ASSERT_NE(logon, 0u) << prog.output() << " exit " << prog.wait_exit(std::chrono::milliseconds(0)).value_or(-1);
  ASSERT_TRUE(desk.activate(logon));
  // SUPER is chosen already; the focus is on the operator list
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.type("boss"));
  ASSERT_TRUE(desk.key("Return"));
  const XWindow config = prog.window({.title = "DVR Configuration"});
  ASSERT_NE(config, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(config));
  EXPECT_TRUE(desk.wait_closed(logon));
  ASSERT_NO_FATAL_FAILURE(close(desk, config));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_TRUE(desk.wait_closed(config));
}

INSTANTIATE_TEST_SUITE_P(Ways, AppletClose, ::testing::Values(Way{"Escape", true}, Way{"CloseButton", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqltest
