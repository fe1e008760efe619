// The remote client's real binary on a desktop with a window manager: the
// dialogs of its menu bar and its picture area's menu, each opened as a
// user opens it, closed by Escape and again by its frame's close button;
// afterwards the viewer is still there, unchanged, and nothing was written.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <thread>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

std::filesystem::path option_file(const TempRoot& root) { return root.path() / "C" / "Windows" / "HOST_Option.Ini"; }

// The horizontal centres of the menu bar's entries, left to right, read
// from the screen: each entry is a run of text columns darker than the bar
// (a disabled entry's grey text too), entries apart by the bar's padding.
std::vector<int> menu_bar_entries(const Desktop& desk, XWindow w) {
  const QImage img = desk.grab(w);
  const QRgb bar = img.pixel(img.width() - 2, 2);
  std::vector<int> centres;
  int run_start = -1, last_dark = -100;
  for (int x = 0; x < img.width(); ++x) {
    bool dark = false;
    // the bar's texts sit in the window's rows 3 to 18
    for (int y = 3; y < 19 && !dark; ++y) dark = qGray(img.pixel(x, y)) + 30 < qGray(bar);
    if (!dark) continue;
    if (x - last_dark > 6) {
      if (run_start >= 0) centres.push_back((run_start + last_dark) / 2);
      run_start = x;
    }
    last_dark = x;
  }
  if (run_start >= 0) centres.push_back((run_start + last_dark) / 2);
  return centres;
}

struct Dialog {
  const char* name;
  const char* title;
  // The menu bar's entry that opens it, counted from 0 ("服务器", "摄像机",
  // "录像", "分辩率", "压缩", "巡更", "关于"); -1: the picture area's menu,
  // its first entry "登录密码".
  int bar_entry;
};

class RemoteviewDialog : public ::testing::TestWithParam<Dialog> {};

// Escape and the close button are the dialog's cancel: the viewer stays,
// with its title, and the settings file is as it was (compression values
// are written only by its "保存"; the login's only by its "确定").
TEST_P(RemoteviewDialog, ClosesByEscapeAndByItsCloseButtonAndChangesNothing) {
  TempRoot root;
  const auto ini = option_file(root);
  const bool had_ini = std::filesystem::exists(ini);
  const std::string before = had_ini ? read_text(ini) : std::string();
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("remoteview/remoteview")});
  const XWindow w = prog.window({.title = "Remoteview"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.ping(w));
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(desk.activate(w));
    ASSERT_TRUE(desk.ping(w));
    if (GetParam().bar_entry >= 0) {
      const std::vector<int> entries = menu_bar_entries(desk, w);
      ASSERT_EQ(entries.size(), 7u);
      desk.click(w, entries[size_t(GetParam().bar_entry)], 11);
    } else {
      // a right click on the picture area opens its menu
      desk.click(w, 150, 120, 3);
      ASSERT_TRUE(desk.ping(w));
      ASSERT_TRUE(desk.key("Down"));
      ASSERT_TRUE(desk.key("Return"));
    }
    const XWindow d = prog.window({.title = GetParam().title});
    ASSERT_NE(d, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(d));
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << prog.output();
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(desk.state(w).viewable);
    EXPECT_TRUE(prog.running());
    EXPECT_EQ(desk.title(w), "Remoteview");
    EXPECT_EQ(std::filesystem::exists(ini), had_ini);
    if (had_ini) EXPECT_EQ(read_text(ini), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, RemoteviewDialog,
                         ::testing::Values(Dialog{"Compression", "压缩设置", 4}, Dialog{"About", "关于", 6},
                                           Dialog{"Login", "登入视频服务器", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqltest
