// The photo manager's real binary on a desktop with a window manager: its
// save-as dialog, opened by the toolbar's save button over a selected
// photo, closed by Escape and again by its frame's close button; the window
// stays and no file is written.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <thread>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

namespace fs = std::filesystem;

// Every file under the root, with its size.
std::vector<std::pair<std::string, uintmax_t>> files_under(const fs::path& dir) {
  std::vector<std::pair<std::string, uintmax_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.emplace_back(e.path().string(), e.file_size());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PhotoManagerDialogs, SaveAsClosesByEscapeAndByItsCloseButtonAndWritesNothing) {
  TempRoot root;
  const fs::path folder = root.path() / "C" / "vql-video" / "photo";
  fs::create_directories(folder);
  QImage img(352, 288, QImage::Format_RGB888);
  img.fill(Qt::darkCyan);
  ASSERT_TRUE(img.save(QString::fromStdString((folder / "1-20030415-120000.bmp").string()), "BMP"));
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("snapshelf/snapshelf"), "C:\\vql-video\\photo\\"});
  const XWindow w = prog.window({.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk.ping(w));
  const auto before = files_under(root.path());
  ASSERT_NE(std::find_if(before.begin(), before.end(),
                         [](const auto& f) { return f.first.ends_with("1-20030415-120000.bmp"); }),
            before.end());
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(desk.activate(w));
    // the toolbar's first button, the save button, under the menu bar
    desk.click(w, 18, 37);
    XWindow d = 0;
    const auto deadline = std::chrono::steady_clock::now() + desktop_deadline();
    while (!d && std::chrono::steady_clock::now() < deadline) {
      for (XWindow c : desk.find_windows({.pid = prog.pid()}))
        if (c != w && desk.state(c).viewable) d = c;
      if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(d, 0u) << prog.output();
    EXPECT_EQ(desk.transient_for(d), w);
    EXPECT_EQ(desk.title(d), "Save As");
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << desk.title(d) << prog.output();
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(desk.state(w).viewable);
    EXPECT_TRUE(prog.running());
    EXPECT_EQ(desk.title(w), "Snapshelf");
    EXPECT_EQ(files_under(root.path()), before);
  }
}

}  // namespace
}  // namespace vqltest
