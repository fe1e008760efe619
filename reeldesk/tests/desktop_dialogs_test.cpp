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

// The remote source's Browse opens the computer browser: captioned with the
// program's text for browsing, in the build's language, wide enough for the
// window manager to show it whole, and prompting with "Select a Computer".
// Escape closes it, and the server choice with it; the main window stays.
class ComputerBrowser : public DesktopTestWithParam<Build> {
 protected:
  QRect control(XWindow w, const std::string& name) {
    for (const Control& c : desk_.controls(w))
      if (c.is(name)) return c.rect;
    ADD_FAILURE() << name;
    return QRect();
  }
};

TEST_P(ComputerBrowser, ShowsItsCaptionWholeAndItsPrompt) {
  const bool solo = std::string(GetParam().program) == "reelsolo";
  const XWindow w = start({program_path(std::string("reeldesk/") + GetParam().program)}, {.title = GetParam().title});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  const QRect remote = control(w, solo ? "远程" : "Remote");  // the remote source
  ASSERT_FALSE(remote.isNull());
  desk_.click(w, remote.center().x(), remote.center().y());
  const XWindow choice = shown({.title_regex = solo ? "^输入服务器$" : "^Input Server$"});
  ASSERT_NE(choice, 0u);
  ASSERT_TRUE(desk_.ping(choice));
  const QRect browse = control(choice, solo ? "浏览" : "Browse");
  ASSERT_FALSE(browse.isNull());
  desk_.click(choice, browse.center().x(), browse.center().y());
  const XWindow browser = shown({.title_regex = solo ? "^浏览$" : "^Browse$"});
  ASSERT_NE(browser, 0u);
  ASSERT_TRUE(desk_.ping(browser));
  bool prompt = false;
  for (const Control& c : desk_.controls(browser)) prompt = prompt || (c.cls == "QLabel" && c.text == "Select a Computer");
  EXPECT_TRUE(prompt) << "the prompt \"Select a Computer\"";
  EXPECT_TRUE(title_has_room(desk_, browser));
  EXPECT_TRUE(geometry_fits(desk_, browser));
  ASSERT_TRUE(close_by(desk_, browser, CloseWay::Escape));
  EXPECT_TRUE(desk_.wait_closed(choice));
  EXPECT_TRUE(stays(w));
}

INSTANTIATE_TEST_SUITE_P(Builds, ComputerBrowser, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace vqltest
