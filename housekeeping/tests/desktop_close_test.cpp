// The housekeeping program's real binary on a desktop with a window manager:
// the close button of its window ends it; the notice of a backup with no
// target drive chosen closes by Escape and by its close button.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

constexpr const char* kTitle = "House Keeping Ver 1.1";

class HousekeepingDesktop : public DesktopTest {
 protected:
  XWindow start() { return DesktopTest::start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = kTitle}); }
};

TEST_F(HousekeepingDesktop, TheCloseButtonEndsTheProgram) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  // The designed height; the designed width, or wider where the file lists
  // need room for a whole line.
  EXPECT_EQ(desk_.state(w).client.height(), 353);
  EXPECT_GE(desk_.state(w).client.width(), 650);
  EXPECT_TRUE(close_button_ends(w));
}

// "Start" on the Back Up page with no backup drive chosen only says so (a
// notice under the program's name); the notice goes by Escape or by its
// close button, and the window stays.
TEST_F(HousekeepingDesktop, TheNoTargetNoticeClosesByEscapeAndByItsCloseButton) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  // "Start" and "Cancel" sit at the fixed window's lower right.
  const int width = desk_.state(w).client.width();
  ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open = [&](CloseWay) { desk_.click(w, width - 141, 326); },  // "Start"
                                             .dialog = {.title_regex = "^House Keeping$"}}));
  // and its "Cancel" ends the program
  desk_.click(w, width - 61, 326);
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

}  // namespace
}  // namespace vqltest
