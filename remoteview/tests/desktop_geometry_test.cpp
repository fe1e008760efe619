// The remote client's main window on the screen it is made for and on a
// larger one: inside the screen, no control under another or cut by its
// container (its dialogs are checked where their tests open them).
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

using RemoteviewScreens = DesktopScreenTest;

TEST_P(RemoteviewScreens, TheMainWindowPassesTheGeometryCheck) {
  const XWindow w = start({program_path("remoteview/remoteview")}, {.wm_class = "remoteview"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_TRUE(geometry_fits(desk_, w));
  EXPECT_TRUE(close_button_ends(w));
}
INSTANTIATE_TEST_SUITE_P(Screens, RemoteviewScreens, ::testing::ValuesIn(kScreens), screen_name);

}  // namespace
}  // namespace vqltest
