// The remote client's real binary on a desktop with a window manager: the
// dialogs of its menu bar and its picture area's menu, each opened as a
// user opens it, closed by Escape and again by its frame's close button;
// afterwards the viewer is still there, unchanged, and nothing was written.
// The patrol dialog, which only a logged-in viewer opens, against the video
// server on loopback.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "desktop_demo_server.h"
#include "remoteview/app/remote_client.h"

namespace vqltest {
namespace {

struct Dialog {
  const char* name;
  const char* title;
  // The menu bar's entry that opens it, counted from 0 ("服务器", "摄像机",
  // "录像", "分辩率", "压缩", "巡更", "关于"); -1: the picture area's menu,
  // its first entry "登录密码".
  int bar_entry;
};

class RemoteviewDialog : public DesktopTestWithParam<Dialog> {};

// Escape and the close button are the dialog's cancel: the viewer stays,
// with its title, and the settings file is as it was (compression values
// are written only by its "保存"; the login's only by its "确定").
TEST_P(RemoteviewDialog, ClosesByEscapeAndByItsCloseButtonAndChangesNothing) {
  const auto ini = root_.path() / "C" / "Windows" / "HOST_Option.Ini";
  const bool had_ini = std::filesystem::exists(ini);
  const std::string before = had_ini ? read_text(ini) : std::string();
  const XWindow w = start({program_path("remoteview/remoteview")}, {.title = "Remoteview"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  auto open = [&](CloseWay) {
    ASSERT_TRUE(desk_.activate(w));
    ASSERT_TRUE(desk_.ping(w));
    if (GetParam().bar_entry >= 0) {
      const std::vector<int> entries = menu_bar_entries(desk_, w);
      ASSERT_EQ(entries.size(), 7u);
      desk_.click(w, entries[size_t(GetParam().bar_entry)], 11);
    } else {
      // a right click on the picture area opens its menu
      ASSERT_TRUE(open_menu(w, 150, 120, 3));
      ASSERT_TRUE(desk_.key("Down"));
      ASSERT_TRUE(desk_.key("Return"));
    }
  };
  ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open = open,
                                             .dialog = {.title = GetParam().title},
                                             .closed = [&](CloseWay) {
                                               EXPECT_EQ(desk_.title(w), "Remoteview");
                                               EXPECT_EQ(std::filesystem::exists(ini), had_ini);
                                               if (had_ini) EXPECT_EQ(read_text(ini), before);
                                             }}));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, RemoteviewDialog,
                         ::testing::Values(Dialog{"Compression", "压缩设置", 4}, Dialog{"About", "关于", 6},
                                           Dialog{"Login", "登入视频服务器", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the menu bar's entry around column x is enabled: its text is drawn
// black, not in the grey of a disabled entry.
bool menu_entry_enabled(const Desktop& desk, XWindow w, int x) {
  const QImage img = desk.grab(w);
  int darkest = 255;
  for (int dx = -8; dx <= 8; ++dx)
    for (int y = 3; y < 19; ++y) darkest = std::min(darkest, qGray(img.pixel(x + dx, y)));
  return darkest < 60;
}

// A viewer logged in to the video server on loopback (the demonstration
// server, on a free port that [Ports] gives the viewer's fixed one), showing
// its camera 1 "Gate"; the site keeps a patrol list of two rows.
class RemoteviewPatrol : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    {
      std::ofstream out(patrol_file(), std::ios::binary);
      out << kPatrolList;
    }
    ASSERT_NO_FATAL_FAILURE(start_demo_server(desk_, root_, server_));
  }
  std::filesystem::path patrol_file() const { return root_.path() / "C" / "Windows" / "HOST_XG_List.Ini"; }

  static constexpr const char* kPatrolList =
      "[SYS]\r\nCOUNT=2\r\n"
      "[List1]\r\nDate=2031-05-06\r\nBegin_Time=08:00:00\r\nEnd_Time=09:00:00\r\nHost=10.1.2.3\r\nCamera=2\r\n"
      "[List2]\r\nDate=2031-05-07\r\nBegin_Time=20:00:00\r\nEnd_Time=21:30:00\r\nHost=yard\r\nCamera=16\r\n";
  std::unique_ptr<DesktopProgram> server_;
};

// "巡更" > "设置" opens the patrol list; Escape and its close button close it
// as "确定" does: the list is written back as it was (no row lost, none
// added), and the viewer stays as it was, still showing its camera.
TEST_F(RemoteviewPatrol, ThePatrolDialogClosesByEscapeAndByItsCloseButtonAndKeepsTheList) {
  const XWindow w = start({program_path("remoteview/remoteview"), "127.0.0.1", "0"}, {.wm_class = "remoteview"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  // logged in: the title names the server's camera and the patrol menu is on
  ASSERT_TRUE(wait_until([&] { return desk_.title(w).find("Gate") != std::string::npos; }))
      << desk_.title(w) << prog_->output() << server_->output();
  std::vector<int> entries;
  ASSERT_TRUE(wait_until([&] {
    entries = menu_bar_entries(desk_, w);
    return entries.size() == 7u && menu_entry_enabled(desk_, w, entries[5]);
  })) << entries.size();
  const WindowState before = desk_.state(w);
  ASSERT_NO_FATAL_FAILURE(close_each_way(
      w, {.open =
              [&](CloseWay) {
                ASSERT_TRUE(desk_.activate(w));
                ASSERT_TRUE(open_menu(w, entries[5], 11));  // "巡更"
                ASSERT_TRUE(desk_.key("Up"));               // its last entry, "设置"
                ASSERT_TRUE(desk_.key("Return"));
              },
          .dialog = {.title = "巡更设置"},
          .closed =
              [&](CloseWay) {
                EXPECT_EQ(read_text(patrol_file()), kPatrolList);
                const WindowState now = desk_.state(w);
                EXPECT_EQ(now.frame, before.frame);
                EXPECT_FALSE(now.minimized || now.maximized || now.fullscreen);
                EXPECT_NE(desk_.title(w).find("Gate"), std::string::npos) << desk_.title(w);
              }}));
  EXPECT_TRUE(server_->running()) << server_->output();
}

}  // namespace
}  // namespace vqltest
