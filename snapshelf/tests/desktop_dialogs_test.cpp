// The photo manager's real binary on a desktop with a window manager: its
// save-as dialog, opened by the toolbar's save button over a selected
// photo, closed by Escape and again by its frame's close button; the window
// stays and no file is written.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "platform/testing/desktop.h"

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

using PhotoManagerDialogs = DesktopTest;

TEST_F(PhotoManagerDialogs, SaveAsClosesByEscapeAndByItsCloseButtonAndWritesNothing) {
  const fs::path folder = root_.path() / "C" / "vql-video" / "photo";
  fs::create_directories(folder);
  QImage img(352, 288, QImage::Format_RGB888);
  img.fill(Qt::darkCyan);
  ASSERT_TRUE(img.save(QString::fromStdString((folder / "1-20030415-120000.bmp").string()), "BMP"));
  const XWindow w =
      start_only({program_path("snapshelf/snapshelf"), "C:\\vql-video\\photo\\"}).window({.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  const auto before = files_under(root_.path());
  ASSERT_NE(std::find_if(before.begin(), before.end(),
                         [](const auto& f) { return f.first.ends_with("1-20030415-120000.bmp"); }),
            before.end());
  ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open =
                                                 [&](CloseWay) {
                                                   ASSERT_TRUE(desk_.activate(w));
                                                   // the toolbar's first button, the save button, under the menu bar
                                                   desk_.click(w, 18, 37);
                                                 },
                                             .shown =
                                                 [&](XWindow d) {
                                                   EXPECT_EQ(desk_.transient_for(d), w);
                                                   EXPECT_EQ(desk_.title(d), "Save As");
                                                 },
                                             .closed =
                                                 [&](CloseWay) {
                                                   EXPECT_EQ(desk_.title(w), "Snapshelf");
                                                   EXPECT_EQ(files_under(root_.path()), before);
                                                 }}));
}

}  // namespace
}  // namespace vqltest
