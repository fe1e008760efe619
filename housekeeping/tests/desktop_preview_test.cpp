// "Preview" with the real player a Debian machine has: no system player is
// installed, so the window starts ffplay (of the ffmpeg package that
// tools/install-deps installs) on a recording of the recorder's own writer,
// on a desktop of the test's own. Its window, titled with the recording's
// Windows path, shows the recording's pictures and closes as a user closes
// it; the housekeeping window says nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "housekeeping/tests/recording.h"
#include "housekeeping/ui/main_window.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/desktop.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

// An environment variable set for the test's life (the player inherits it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Shows the window and previews camera Gate's only recording of 2003/04/15,
// picked in the boxes and the list as a hand picks it.
void preview_the_gate_recording(housekeeping::ui::TMainFrm& w) {
  w.show();
  auto* camera = w.findChild<QComboBox*>("CameraBComb");
  auto* date = w.findChild<QComboBox*>("DateBComb");
  ASSERT_TRUE(camera && date);
  camera->setCurrentIndex(camera->findText("Gate"));
  date->setCurrentIndex(date->findText("2003/04/15"));
  auto* list = w.findChild<QListWidget*>("BDataList");
  ASSERT_EQ(list->count(), 1);
  list->setCurrentRow(0);
  QTest::mouseClick(w.findChild<QPushButton*>("previewBtn"), Qt::LeftButton);
}

TEST(HousekeepingDesktopPreview, FfplayShowsTheHighlightedRecordingInAWindowOfItsOwn) {
  if (!have_program("ffplay")) GTEST_SKIP() << "no ffplay (tools/install-deps installs the ffmpeg package)";
  TempRoot root;
  Desktop desk(1024, 768);
  VQL_REQUIRE_DESKTOP(desk);
  root.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\SRV\\Gate\\20030415";
  const std::string file = day + "\\A-120000-120010-00050.AVI";
  ASSERT_NO_FATAL_FAILURE(record(day, "A-120000-120010-00050.AVI", 3, 50));
  qt_app();
  std::vector<std::string> boxes;
  plat::set_message_box_answerer([&](std::string_view text, std::string_view, unsigned) {
    boxes.emplace_back(text);
    return plat::IDOK;
  });
  // The player goes to the test's desktop; no sound card is needed.
  ScopedEnv display("DISPLAY", desk.display());
  ScopedEnv sound("SDL_AUDIODRIVER", "dummy");
  {
    housekeeping::ui::TMainFrm w;
    ASSERT_NO_FATAL_FAILURE(preview_the_gate_recording(w));
    const XWindow p = desk.find_window({.title = file});
    ASSERT_NE(p, 0u) << "no player window";
    ASSERT_TRUE(desk.wait_viewable(p));
    const pid_t pid = desk.pid(p);
    // The recording's pattern, not an empty window.
    EXPECT_TRUE(wait_until([&] {
      const QImage shot = desk.grab(p);
      std::set<QRgb> colours;
      for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8) colours.insert(shot.pixel(x, y));
      return shot.width() >= 352 && colours.size() > 20;
    })) << "the player shows no picture";
    desk.request_close(p);
    EXPECT_TRUE(desk.wait_closed(p));
    // It ended by itself, and quietly: the window says nothing of it.
    const bool gone = wait_until([&] {
      QCoreApplication::processEvents();
      return pid <= 0 || ::kill(pid, 0) != 0;
    });
    if (!gone && pid > 0) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(50);
    }
  }
  plat::set_message_box_answerer({});
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// No player outlives the window that started it: players still open when
// the window closes are ended with it.
TEST(HousekeepingDesktopPreview, APlayerStillOpenEndsWithTheWindow) {
  if (!have_program("ffplay")) GTEST_SKIP() << "no ffplay (tools/install-deps installs the ffmpeg package)";
  TempRoot root;
  Desktop desk(1024, 768);
  VQL_REQUIRE_DESKTOP(desk);
  root.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\SRV\\Gate\\20030415";
  const std::string file = day + "\\A-120000-120010-00050.AVI";
  ASSERT_NO_FATAL_FAILURE(record(day, "A-120000-120010-00050.AVI", 3, 50));
  qt_app();
  plat::set_message_box_answerer([](std::string_view, std::string_view, unsigned) { return plat::IDOK; });
  ScopedEnv display("DISPLAY", desk.display());
  ScopedEnv sound("SDL_AUDIODRIVER", "dummy");
  pid_t pid = 0;
  {
    housekeeping::ui::TMainFrm w;
    ASSERT_NO_FATAL_FAILURE(preview_the_gate_recording(w));
    const XWindow p = desk.find_window({.title = file});
    ASSERT_NE(p, 0u) << "no player window";
    ASSERT_TRUE(desk.wait_viewable(p));
    pid = desk.pid(p);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, 0), 0);
    w.close();
  }
  plat::set_message_box_answerer({});
  // The process table holds the player no more.
  auto ended = [pid] { return no_longer_running(pid); };
  const bool gone = wait_until(ended);
  if (!gone) ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone);
}

// The real program, as a user drives it: Preview of the highlighted
// recording opens the player; closing the program's window by its close
// button ends the player too (the process table holds it no more).
class HousekeepingPreviewProgram : public DesktopTest {};

TEST_F(HousekeepingPreviewProgram, ClosingTheProgramEndsItsPlayer) {
  if (!have_program("ffplay")) GTEST_SKIP() << "no ffplay (tools/install-deps installs the ffmpeg package)";
  root_.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\SRV\\Gate\\20030415";
  const std::string file = day + "\\A-120000-120010-00050.AVI";
  ASSERT_NO_FATAL_FAILURE(record(day, "A-120000-120010-00050.AVI", 3, 50));
  const XWindow w = start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = "House Keeping Ver 1.1"},
                          {"SDL_AUDIODRIVER=dummy"});
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "CameraBComb", 1));  // Gate
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "DateBComb", 1));    // 2003/04/15
  // The list's only line, then "Preview".
  QRect list;
  for (const Control& c : desk_.controls(w))
    if (c.name == "BDataList") list = c.rect;
  ASSERT_FALSE(list.isNull());
  desk_.click(w, list.center().x(), list.top() + 12);
  ASSERT_TRUE(desk_.ping(w));
  const QPoint preview = control_centre(w, "previewBtn");
  ASSERT_FALSE(preview.isNull());
  desk_.click(w, preview.x(), preview.y());
  const XWindow p = desk_.find_window({.title = file});
  ASSERT_NE(p, 0u) << "no player window; the program said: " << prog_->output();
  ASSERT_TRUE(desk_.wait_viewable(p));
  const pid_t pid = desk_.pid(p);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(desk_.click_close_button(w));
  EXPECT_TRUE(desk_.wait_closed(w));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  // The process table holds the player no more.
  auto ended = [pid] { return no_longer_running(pid); };
  const bool gone = wait_until(ended);
  if (!gone) ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone);
}

// A recording the player cannot read at all (an empty file, bytes that are
// no recording): ffplay reports it and ends with exit code 0, as when a user
// closes it, having shown no picture. The window says why.
TEST(HousekeepingDesktopPreview, ARecordingThePlayerCannotReadIsReportedWithTheReason) {
  if (!have_program("ffplay")) GTEST_SKIP() << "no ffplay (tools/install-deps installs the ffmpeg package)";
  TempRoot root;
  Desktop desk(1024, 768);
  VQL_REQUIRE_DESKTOP(desk);
  root.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\SRV\\Gate\\20261216";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"A-093000-093010-00050.AVI", ""},
      {"A-094000-094010-00050.AVI", std::string(4096, '\x5a')},
  };
  ASSERT_TRUE(plat::create_directories(day));
  for (const Case& c : cases) ASSERT_TRUE(plat::replace_file_atomic(day + "\\" + c.name, c.bytes));
  qt_app();
  std::vector<std::string> boxes;
  plat::set_message_box_answerer([&](std::string_view text, std::string_view, unsigned) {
    boxes.emplace_back(text);
    return plat::IDOK;
  });
  ScopedEnv display("DISPLAY", desk.display());
  ScopedEnv sound("SDL_AUDIODRIVER", "dummy");
  {
    housekeeping::ui::TMainFrm w;
    w.show();
    auto* camera = w.findChild<QComboBox*>("CameraBComb");
    auto* date = w.findChild<QComboBox*>("DateBComb");
    ASSERT_TRUE(camera && date);
    camera->setCurrentIndex(camera->findText("Gate"));
    date->setCurrentIndex(date->findText("2026/12/16"));
    auto* list = w.findChild<QListWidget*>("BDataList");
    ASSERT_EQ(list->count(), 2);
    for (int row = 0; row < 2; ++row) {
      const std::string file = day + "\\" + cases[row].name;
      SCOPED_TRACE(file);
      boxes.clear();
      list->setCurrentRow(row);
      QTest::mouseClick(w.findChild<QPushButton*>("previewBtn"), Qt::LeftButton);
      ASSERT_TRUE(wait_until([&] {
        QCoreApplication::processEvents();
        return !boxes.empty();
      }));
      const std::string host = plat::host_path(file)->string();
      EXPECT_EQ(boxes[0], "ffplay could not play " + file + ": it showed no picture:\n\n" + host +
                              ": Invalid data found when processing input\n");
    }
  }
  plat::set_message_box_answerer({});
  // No log of the players is left behind.
  for (const auto& e : std::filesystem::directory_iterator(root.path()))
    EXPECT_EQ(e.path().filename().string().rfind("preview-", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace vqltest
