// The housekeeping window on the screen it is made for and on a larger one:
// each of its three pages lies inside the screen with no control under
// another or cut by its container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

namespace fs = std::filesystem;

using HousekeepingGeometry = DesktopScreenTest;

TEST_P(HousekeepingGeometry, EachPageFitsTheScreen) {
  root_.make_drive('D');
  const XWindow w = start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = "House Keeping Ver 1.1"});
  ASSERT_NE(w, 0u);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    if (page > 0) ASSERT_TRUE(desk_.key(w, "ctrl+Tab"));
    ASSERT_TRUE(desk_.ping(w));
    const std::string sheet = "TabSheet" + std::to_string(page + 1);
    ASSERT_TRUE(wait_until([&] {
      const auto shown = desk_.controls(w);
      return std::any_of(shown.begin(), shown.end(), [&](const Control& c) { return c.name == sheet; });
    })) << sheet << " is not shown";
    EXPECT_TRUE(geometry_fits(desk_, w));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, HousekeepingGeometry, ::testing::ValuesIn(kScreens), screen_name);

// A long server name or camera title on the real window: once a backup
// drive is chosen and the set's label shows, the window lies inside the
// screen, the file list keeps its room (a whole line with its Size and
// Device columns and the scroll bar), and nothing is cut or lies under
// another control.
struct Names {
  const char* server;
  std::string camera;
};
void PrintTo(const Names& n, std::ostream* os) { *os << n.server << "\\" << n.camera; }
class HousekeepingLongServer : public DesktopTestWithParam<Names> {};

TEST_P(HousekeepingLongServer, TheFileListKeepsItsRoom) {
  root_.make_drive('D');
  root_.make_drive('E');
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / GetParam().server / GetParam().camera / "20261216";
  fs::create_directories(day);
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "S-%02d0000-%02d5959-00100.AVI", i, i);
    std::ofstream(day / name) << std::string(4096, 's');
  }
  const XWindow w = start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = "House Keeping Ver 1.1"});
  ASSERT_NE(w, 0u);
  auto control = [&](const std::string& name) { return control_named(w, name); };
  auto pick = [&](const std::string& name, int down) {
    const QPoint at = control(name).rect.center();
    ASSERT_TRUE(open_menu(w, at.x(), at.y())) << name;
    for (int i = 0; i < down; ++i) ASSERT_TRUE(desk_.key("Down"));
    ASSERT_TRUE(desk_.key("Return"));
    ASSERT_TRUE(desk_.ping(w));
  };
  ASSERT_NO_FATAL_FAILURE(pick("CameraBComb", 1));  // the camera
  ASSERT_NO_FATAL_FAILURE(pick("DateBComb", 1));    // 2026/12/16
  ASSERT_NO_FATAL_FAILURE(pick("BackupDisk", 3));   // C:, D:, E:
  ASSERT_TRUE(wait_until([&] { return control("BackupMessLabel").rect.width() > 0; }));
  EXPECT_TRUE(geometry_fits(desk_, w));
  const QRect screen(0, 0, desk_.width(), desk_.height());
  EXPECT_TRUE(screen.contains(desk_.state(w).frame));
  const Control list = control("BDataList"), panel = control("Panel1");
  EXPECT_LT(list.rect.right(), panel.rect.left());
  EXPECT_LE(list.rect.right(), desk_.state(w).client.width());
  // The server, camera and date boxes share the list's width.
  const Control server = control("ServerNameBComb"), date = control("DateBComb");
  EXPECT_GE(date.rect.right() - server.rect.left(), list.rect.width() * 9 / 10)
      << server.describe() << " " << date.describe() << " " << list.describe();
}

const Names kLongNames[] = {
    {"Warehouse-North-Loading-Bay-Camera7", "Camera 1"},
    {"192.168.100.200", "Camera 1"},
    {"SRV", "Car park entrance north, barrier side, looking east towards the loading bay gate 1"},
    {"SRV", std::string(240, 'C') + "_LoadingBay"},
};
std::string names_name(const ::testing::TestParamInfo<Names>& info) {
  const char* names[] = {"Long", "Address", "LongCamera", "LongCameraWithoutBlanks"};
  return names[info.index];
}
INSTANTIATE_TEST_SUITE_P(Names, HousekeepingLongServer, ::testing::ValuesIn(kLongNames), names_name);

// A backup of recordings none of which can be copied (the set's camera
// folder is taken by a file): the box that says so keeps every failed file
// and still fits the screen with its OK, its details closed and open, for
// many short names and for fewer long ones whose lines wrap.
struct Backup {
  const char* server;
  const char* camera;
  int files;
  bool paths_whole;  // false: a path is wider than the screen and cannot wrap
};
void PrintTo(const Backup& b, std::ostream* os) { *os << b.files << " of " << b.server << "\\" << b.camera; }

class HousekeepingLongOutcome : public DesktopTest, public ::testing::WithParamInterface<Backup> {
 protected:
  // The centre of the control named `name` in the window, in its own coordinates.
  QPoint centre_of(XWindow w, const std::string& name) {
    for (const Control& c : desk_.controls(w))
      if (c.name == name) return c.rect.center();
    ADD_FAILURE() << name << " is not shown";
    return {};
  }
  // Opens a list and picks its entry `down` places below the top.
  void pick(XWindow w, const std::string& name, int down) {
    const QPoint at = centre_of(w, name);
    ASSERT_TRUE(open_menu(w, at.x(), at.y())) << name;
    for (int i = 0; i < down; ++i) ASSERT_TRUE(desk_.key("Down"));
    ASSERT_TRUE(desk_.key("Return"));
    ASSERT_TRUE(desk_.ping(w));
  }
};

TEST_P(HousekeepingLongOutcome, ABackupWithEveryCopyFailedShowsEveryFileInABoxThatFitsTheScreen) {
  const Backup b = GetParam();
  root_.make_drive('D');
  root_.make_drive('E');
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / b.server / b.camera / "20030415";
  fs::create_directories(day);
  for (int i = 0; i < b.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "A-%02d%02d00-%02d%02d30-00010.AVI", i / 60, i % 60, i / 60, i % 60);
    std::ofstream(day / name) << std::string(2048, 'a');
  }
  const fs::path set = root_.path() / "E" / "Vql-Video" / "Image" / (std::string(b.server) + "Backup_001");
  fs::create_directories(set);
  std::ofstream(set / b.camera) << "x";
  const XWindow w = start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = "House Keeping Ver 1.1"});
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(pick(w, "CameraBComb", 1));  // the camera
  ASSERT_NO_FATAL_FAILURE(pick(w, "DateBComb", 1));    // 2003/04/15
  const QPoint all = centre_of(w, "SelectAllChk");
  desk_.click(w, all.x(), all.y());
  ASSERT_NO_FATAL_FAILURE(pick(w, "BackupDisk", 3));  // C:, D:, E:
  const QPoint start_at = centre_of(w, "StartBtn");
  desk_.click(w, start_at.x(), start_at.y());
  const XWindow sure = shown({.title_regex = "^House Keeping$"});  // "Please affirm again!"
  ASSERT_NE(sure, 0u);
  EXPECT_TRUE(title_has_room(desk_, sure));
  ASSERT_TRUE(desk_.key(sure, "Return"));
  ASSERT_TRUE(desk_.wait_closed(sure));
  const XWindow box = shown({.title_regex = "^House Keeping$"});
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(geometry_fits(desk_, box));
  std::string said;
  for (const Control& c : desk_.controls(box)) said += c.text + "\n";
  EXPECT_NE(said.find("Data backup failed!"), std::string::npos) << said;
  const std::string first = std::string("D:\\Vql-Video\\Image\\") + b.server + "\\" + b.camera +
                            "\\20030415\\A-000000-000030-00010.AVI: ";
  if (b.paths_whole) {
    EXPECT_NE(said.find(first), std::string::npos) << said;
  } else {
    // Shortened in its middle, its beginning and its end kept; whole in the details.
    EXPECT_EQ(said.find(first), std::string::npos) << said;
    EXPECT_TRUE(std::regex_search(said, std::regex(R"((^|\n)D:\\Vql-Video\\Image\\[^\n]*\xE2\x80\xA6[^\n]*-000030-00010\.AVI: )")))
        << said;
  }
  // The headline, a blank line and as many files as fit; the others wait in
  // the details, and a line says how many.
  std::smatch more;
  ASSERT_TRUE(std::regex_search(said, more, std::regex(R"(\.\.\. and (\d+) more lines in the details\.)"))) << said;
  EXPECT_GT(std::stoi(more[1]), 0);
  EXPECT_LT(std::stoi(more[1]), b.files);
  // The details open within the screen too, OK with them.
  for (const Control& c : desk_.controls(box))
    if (c.text == "Show Details...") desk_.click(box, c.rect.center().x(), c.rect.center().y());
  ASSERT_TRUE(wait_until([&] {
    for (const Control& c : desk_.controls(box))
      if (c.text == "Hide Details...") return true;
    return false;
  }));
  const QRect screen(0, 0, desk_.width(), desk_.height());
  EXPECT_TRUE(desk_.wait_state(box, [&](const WindowState& s) { return screen.contains(s.frame); }))
      << "at " << desk_.state(box).frame.y() << ", " << desk_.state(box).frame.height() << " high";
  EXPECT_TRUE(geometry_fits(desk_, box));
  ASSERT_TRUE(desk_.key(box, "Escape"));  // its OK
  EXPECT_TRUE(desk_.wait_closed(box));
  EXPECT_TRUE(stays(w));
}

// A camera title of 240 characters without a blank: wider than the screen
// between two separators of its path.
const std::string kWideCamera = std::string(240, 'C') + "_LoadingBay";
const Backup kBackups[] = {
    {"SRV", "Gate", 116, true},
    {"North-Gate-Recorder-192.168.100.200", "Car park entrance north, barrier side, looking east", 24, true},
    // Without blanks: the paths wrap at their separators, whole.
    {"NorthGateRecorder_192.168.100.200", "CarParkEntranceNorth_BarrierSide_LookingEast_TowardsLoadingBay", 24, true},
    {"SRV", kWideCamera.c_str(), 24, false},
};
std::string backup_name(const ::testing::TestParamInfo<Backup>& info) {
  const char* names[] = {"ManyShort", "FewLong", "FewLongWithoutBlanks", "APieceWiderThanTheScreen"};
  return names[info.index];
}
INSTANTIATE_TEST_SUITE_P(Names, HousekeepingLongOutcome, ::testing::ValuesIn(kBackups), backup_name);

// The file list's columns stand under their headers, after an ASCII camera
// title and after a Chinese one alike: in a grab of the real window, each
// left-aligned column's values begin on the pixel its title begins on, and
// the sizes end where "Size" ends.
class HousekeepingColumns : public DesktopTestWithParam<const char*> {};

TEST_P(HousekeepingColumns, EachColumnStartsUnderItsHeader) {
  root_.make_drive('D');
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / "SRV" / GetParam() / "20261216";
  fs::create_directories(day);
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "S-%02d0000-%02d5959-00100.AVI", i, i);
    std::ofstream(day / name) << std::string(size_t(1024) * 1024 * (i + 1), 's');
  }
  const XWindow w = start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = "House Keeping Ver 1.1"});
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "CameraBComb", 1));
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "DateBComb", 1));
  const Control head = control_named(w, "BListHeader"), list = control_named(w, "BDataList");
  ASSERT_GT(head.rect.width(), 0);
  QImage shot;
  // The rows of ink of the list's lines, below the header.
  std::vector<std::pair<int, int>> rows;
  auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 110; };
  ASSERT_TRUE(wait_until([&] {
    shot = desk_.grab(w);
    rows.clear();
    bool in = false;
    for (int y = list.rect.top() + 2; y < list.rect.bottom() - 2; ++y) {
      bool ink = false;
      for (int x = head.rect.left() + head.rect.width() / 4; x < list.rect.right() - 20 && !ink; ++x) ink = dark(x, y);
      if (ink && !in) rows.push_back({y, y});
      if (ink) rows.back().second = y;
      in = ink;
    }
    return rows.size() >= 3;
  })) << "the list shows no three lines";
  // Ink per pixel column: the header's strip, and the second line's.
  auto ink_columns = [&](int top, int bottom) {
    std::vector<bool> ink(size_t(shot.width()), false);
    for (int x = head.rect.left(); x < std::min(shot.width(), list.rect.right() - 20); ++x)
      for (int y = top; y <= bottom && !ink[size_t(x)]; ++y) ink[size_t(x)] = dark(x, y);
    return ink;
  };
  const std::vector<bool> h = ink_columns(head.rect.top(), head.rect.bottom());
  const std::vector<bool> r = ink_columns(rows[1].first, rows[1].second);
  auto first_ink = [](const std::vector<bool>& ink, double from, double to) {
    for (int x = std::max(0, int(from)); x < int(to) && x < int(ink.size()); ++x)
      if (ink[size_t(x)]) return x;
    return -1;
  };
  auto last_ink = [](const std::vector<bool>& ink, double from, double to) {
    for (int x = std::min(int(ink.size()), int(to)) - 1; x >= int(from); --x)
      if (ink[size_t(x)]) return x;
    return -1;
  };
  // The header's first and last ink: "Camera" at column 0, "Device" ending
  // at column 95; the width of a column between them.
  const int x0 = first_ink(h, head.rect.left(), h.size());
  const int x1 = last_ink(h, head.rect.left(), h.size());
  ASSERT_GT(x1, x0);
  const double step = double(x1 - x0 + 1) / 95;
  auto at = [&](int column) { return x0 + column * step; };
  struct Column {
    const char* title;
    int from, to;  // its field's columns
  } columns[] = {{"Camera", 0, 21}, {"Date", 21, 34}, {"File name", 34, 65}, {"Event", 65, 71}, {"Device", 89, 95}};
  for (const Column& c : columns) {
    const int hx = first_ink(h, at(c.from) - step / 2, at(c.to) - step / 2);
    const int rx = first_ink(r, at(c.from) - step / 2, at(c.to) - step / 2);
    EXPECT_NE(hx, -1) << c.title;
    EXPECT_NE(rx, -1) << c.title;
    EXPECT_NEAR(rx, hx, 2) << c.title << ": the values begin " << rx - hx << " px from their title";
  }
  // "Size" and the sizes are right-aligned on column 86.
  const int hs = last_ink(h, at(71), at(87) + step / 2), rs = last_ink(r, at(71), at(87) + step / 2);
  EXPECT_NEAR(rs, hs, 2) << "the sizes end " << rs - hs << " px from their title";
  if (HasFailure()) shot.save(QString::fromStdString((root_.path() / "columns.png").string()));
}

INSTANTIATE_TEST_SUITE_P(Titles, HousekeepingColumns, ::testing::Values("Gate", "东门入口"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Ascii" : "Chinese");
                         });

}  // namespace
}  // namespace vqltest
