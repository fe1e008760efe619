// The playback program's real binaries on a desktop with a window manager:
// the File menu's print set-up, opened by its keys, closed by Escape and
// again by its frame's close button. Where a printer is installed that is
// the page set-up dialog; where none is, the printer notice that says so
// (captioned with the main window's title). Either way the main window
// stays as it was.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_builds.h"

namespace vqltest {
namespace {

class PrintSetup : public DesktopTestWithParam<Build> {};

TEST_P(PrintSetup, ClosesByEscapeAndByItsCloseButtonAndLeavesTheMainWindow) {
  const XWindow w = start({program_path(std::string("reeldesk/") + GetParam().program)}, {.title = GetParam().title});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  const QRect frame = desk_.state(w).frame;
  ASSERT_NO_FATAL_FAILURE(close_each_way(
      w, {.open =
              [&](CloseWay) {
                ASSERT_TRUE(desk_.key(w, "alt+f"));  // the menu "&File"
                ASSERT_TRUE(desk_.key("r"));         // its entry "P&rint Setup..."
              },
          .shown =
              [&](XWindow d) {
                EXPECT_EQ(desk_.transient_for(d), w);
                // the notice carries the main window's title; the page set-up its own
                const std::string t = desk_.title(d);
                EXPECT_TRUE(t == GetParam().title || t == "Page Setup") << t;
              },
          .closed =
              [&](CloseWay) {
                EXPECT_EQ(desk_.state(w).frame, frame);
                EXPECT_EQ(desk_.title(w), GetParam().title);
              }}));
}

INSTANTIATE_TEST_SUITE_P(Builds, PrintSetup, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace vqltest
