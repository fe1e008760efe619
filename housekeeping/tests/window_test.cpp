// The housekeeping window on Qt's offscreen platform, driven with QTest keys
// and clicks on each page, and checked by what is left on disk: the backup
// set, the CD image, the cameras' Active keys, deleted and kept recordings,
// the disk tools' command lines.
#include <QApplication>
#include <QCheckBox>
#include <atomic>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <csignal>
#include <fstream>
#include <thread>

#include "encboard/aviformat/avi_writer.h"
#include "housekeeping/logic/backup.h"
#include "housekeeping/logic/preview.h"
#include "housekeeping/ui/main_window.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "encboard/aviformat/testing/recording.h"
#include "platform/testing/full_drive.h"
#include "platform/testing/temp_root.h"

namespace {
using housekeeping::ui::TMainFrm;
namespace fs = std::filesystem;

class HousekeepingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    root_.make_drive('D');
    root_.make_drive('E');
    add('D', "Gate", "20030415", "A-120000-121500-00375.AVI", 3072);
    add('D', "Gate", "20030415", "S-130000-131500-00375.AVI", 5120);
    add('D', "Yard", "20030416", "R-090000-091500-00100.AVI", 10240);
    add('D', "Yard", "20030416", "R-100000.AVI", 100);  // still being written
    plat::set_message_box_answerer([this](std::string_view text, std::string_view, unsigned flags) {
      boxes_.push_back(std::string(text));
      flags_.push_back(flags);
      if (answers_.empty()) return plat::message_box_default(flags);
      int a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    });
  }
  void TearDown() override {
    plat::set_message_box_answerer({});
    plat::clear_drive_overrides();
  }
  static void add(char d, const std::string& cam, const std::string& day, const std::string& name, size_t n) {
    const std::string dir = std::string(1, d) + ":\\Vql-Video\\Image\\SRV\\" + cam + "\\" + day;
    ASSERT_TRUE(plat::create_directories(dir));
    ASSERT_TRUE(plat::replace_file_atomic(dir + "\\" + name, std::string(n, name[0])));
  }
  template <class W>
  static W* find(TMainFrm& w, const char* name) {
    W* x = w.findChild<W*>(name);
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
  static void choose(QComboBox* c, const QString& text) {
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);
  }
  // The remove page shown with every camera and date chosen: its list.
  static QListWidget* remove_page_listing_all(TMainFrm& w) {
    w.show();
    w.tabs()->setCurrentIndex(1);
    choose(find<QComboBox>(w, "CameraDComb"), "All");
    choose(find<QComboBox>(w, "DateDComb"), "All");
    return find<QListWidget>(w, "DDataList");
  }
  static void toggle(QListWidget* l, int row) {
    l->setFocus();
    l->setCurrentRow(row);
    QTest::keyClick(l, Qt::Key_Space);
  }
  static void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The site's platform settings.
  void platform_ini(const std::string& text) { std::ofstream(root_.path() / "platform.ini") << text; }
  std::string iso() const { return (root_.path() / "disc.iso").string(); }
  // A CD writer at drive F writing the image disc.iso.
  void cd_writer_at_f() { platform_ini("[Drives]\nF=CD\n[CdWriter]\nF=" + iso() + "\n[VolumeLabels]\nF=BACKUP\n"); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The bytes of a file on the disc image ("" when it is not there).
  std::string from_disc(const std::string& disc_path) {
    const fs::path to = root_.path() / "extracted";
    fs::remove(to);
    plat::SpawnOptions so{.stdout_path = to.string() + ".out", .stderr_path = to.string() + ".err"};
    auto pid = plat::spawn_process({"xorriso", "-osirrox", "on", "-indev", iso(), "-extract", disc_path, to.string()}, so);
    if (!pid || plat::wait_for_exit(*pid, 60000) != 0) return "";
    return slurp(to);
  }
  vqltest::TempRoot root_;
  std::vector<std::string> boxes_;
  std::vector<unsigned> flags_;
  std::vector<int> answers_;
};

TEST_F(HousekeepingWindowTest, BackupPageListsTotalsAndCopiesIntoANumberedSet) {
  TMainFrm w;
  w.show();
  auto* server = find<QComboBox>(w, "ServerNameBComb");
  auto* camera = find<QComboBox>(w, "CameraBComb");
  auto* date = find<QComboBox>(w, "DateBComb");
  auto* list = find<QListWidget>(w, "BDataList");
  auto* total = find<QLabel>(w, "TotalBackupSize");
  EXPECT_EQ(server->currentText(), "SRV");
  EXPECT_EQ(camera->count(), 3);  // Gate, Yard, All
  choose(camera, "All");
  EXPECT_EQ(date->itemText(0), "2003/04/15");
  choose(date, "All");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(find<QLabel>(w, "CountBackup")->text(), "3");
  EXPECT_TRUE(list->item(2)->text().startsWith("Yard"));
  EXPECT_TRUE(list->item(2)->text().contains("10 KB"));

  toggle(list, 0);
  toggle(list, 2);
  EXPECT_EQ(total->text(), "13 KB");
  toggle(list, 0);
  EXPECT_EQ(total->text(), "10 KB");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
  EXPECT_EQ(total->text(), "18 KB");
  EXPECT_EQ(w.backup_total_kb(), 18);

  // Start without a target is refused.
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Haven't  select backup driver,stop bakcup!");

  auto* disk = find<QComboBox>(w, "BackupDisk");
  ASSERT_EQ(disk->count(), 3);  // C, D and E, all fixed
  disk->setCurrentIndex(2);
  EXPECT_TRUE(find<QFrame>(w, "Panel1")->isVisible());
  EXPECT_EQ(find<QLabel>(w, "BackupMessLabel")->text(), "SRVBackup_");
  answers_ = {plat::IDOK, plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Data backup finished!");
  for (const auto& l : w.backup_lines()) {
    const std::string copy = "E:\\Vql-Video\\Image\\SRVBackup_001\\" + l.camera + "\\" + l.folder + "\\" + l.name;
    EXPECT_EQ(plat::read_file(copy, 64u << 20), plat::read_file(l.file_path(), 64u << 20));
  }
  // The set number is listed once the set exists.
  disk->setCurrentIndex(1);
  disk->setCurrentIndex(2);
  EXPECT_EQ(find<QComboBox>(w, "BackupMessComb")->findText("001"), 0);

  // A number that would make an unsafe set name is refused, before the
  // user is asked to confirm.
  find<QComboBox>(w, "BackupMessComb")->setEditText("..\\x");
  answers_ = {plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "\"SRVBackup_..\\x\" cannot be a backup set's folder name: it holds \"\\\", which no folder name "
                       "may hold.");
  EXPECT_FALSE(plat::directory_exists("E:\\Vql-Video\\x"));
}

// A backup to disk copies on the window's thread; between the pieces of a
// copy the window still handles what the window system sends that is not
// user input (the window manager's ping, repaints, timers), so that it is
// not taken for hung. A request to close meanwhile is refused: the backup
// ends first.
TEST_F(HousekeepingWindowTest, ABackupToDiskLeavesTheWindowAnsweringBetweenPiecesOfACopy) {
  add('D', "Dock", "20030417", "A-080000-081500-00375.AVI", 4 << 20);
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "CameraBComb"), "Dock");
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/17");
  auto* list = find<QListWidget>(w, "BDataList");
  ASSERT_EQ(list->count(), 1);
  toggle(list, 0);
  find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);  // E:
  const std::string copy = "E:\\Vql-Video\\Image\\SRVBackup_001\\Dock\\20030417\\A-080000-081500-00375.AVI";
  struct Seen {
    bool fired = false, mid_copy = false, closed = true;
  } seen;
  QTimer::singleShot(0, &w, [&] {
    seen.fired = true;
    seen.mid_copy = plat::file_exists(copy + ".hk-copy") && !plat::file_exists(copy);
    seen.closed = w.close();
  });
  answers_ = {plat::IDOK, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Data backup finished!");
  EXPECT_TRUE(seen.fired);
  EXPECT_TRUE(seen.mid_copy);
  EXPECT_FALSE(seen.closed);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(plat::read_file(copy, 64u << 20), plat::read_file(w.backup_lines()[0].file_path(), 64u << 20));
}

TEST_F(HousekeepingWindowTest, CdBackupWritesAnImageAndRestoresTheCameras) {
  cd_writer_at_f();
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::write_private_profile_string("Camera_2", "Active", "1", housekeeping::kCameraIni));
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "CameraBComb"), "Gate");
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/15");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
  auto* disk = find<QComboBox>(w, "BackupDisk");
  disk->setCurrentIndex(disk->count() - 1);  // the CD drive F
  EXPECT_TRUE(find<QComboBox>(w, "TempDskComb")->isVisible());
  EXPECT_FALSE(find<QFrame>(w, "Panel1")->isVisible());
  find<QComboBox>(w, "TempDskComb")->setCurrentIndex(2);  // stage on E
  answers_ = {plat::IDOK, plat::IDYES, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  EXPECT_TRUE(w.busy());
  EXPECT_FALSE(w.isEnabled());
  QTest::keyClick(&w, Qt::Key_Escape);  // no closing while the CD is written
  EXPECT_TRUE(w.isVisible());
  wait_until([&] { return !w.busy(); });
  ASSERT_FALSE(w.busy());
  EXPECT_TRUE(w.isEnabled());
  EXPECT_EQ(boxes_.back(), "Data backup finished!");
  EXPECT_EQ(plat::get_private_profile_int("Camera_2", "Active", 9, housekeeping::kCameraIni), 1);
  EXPECT_FALSE(housekeeping::PauseRecordExists());
  EXPECT_FALSE(plat::directory_exists("E:\\DVRTemp"));
  const std::string listing = (root_.path() / "ls.txt").string();
  plat::SpawnOptions so{.stdout_path = listing, .stderr_path = listing + ".err"};
  auto pid = plat::spawn_process({"xorriso", "-indev", housekeeping::CdOutput('F'), "-ls",
                                  "/Vql-Video/Image/SRV/Gate/20030415"}, so);
  ASSERT_TRUE(pid);
  ASSERT_EQ(plat::wait_for_exit(*pid, 60000), 0);
  std::ifstream in(listing);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("A-120000-121500-00375.AVI"), std::string::npos) << text;
  EXPECT_NE(text.find("S-130000-131500-00375.AVI"), std::string::npos) << text;
}

TEST_F(HousekeepingWindowTest, ConfiguredCdProgramRunsWhileTheRecorderIsPaused) {
  cd_writer_at_f();
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::write_private_profile_string("Camera_1", "Active", "1", housekeeping::kCameraIni));
  // The CD program keeps what the cameras' settings say while it runs.
  const fs::path seen = root_.path() / "seen.ini";
  const std::string program = "cp \"" + plat::host_path(housekeeping::kCameraIni)->string() + "\" \"" +
                              seen.string() + "\"";
  ASSERT_TRUE(plat::write_private_profile_string("System", "WriteCDProgram", program, housekeeping::kSystemIni));
  // The recorder's standby window, on a thread of its own.
  std::atomic<int> pauses{0};
  std::atomic<bool> stop{false};
  std::atomic<plat::Hwnd> standby{0};
  std::thread recorder([&] {
    standby = plat::create_window("Standby", housekeeping::kStandbyTitle, [&](const plat::Msg& m) -> plat::LResult {
      if (m.message == housekeeping::WM_HOUSEKEEP_PAUSE) ++pauses;
      return 0;
    });
    plat::Msg m;
    while (!stop)
      if (plat::peek_message(m, 10)) plat::dispatch_message(m);
    plat::destroy_window(standby);
  });
  while (standby == 0) std::this_thread::yield();
  {
    TMainFrm w;
    w.show();
    choose(find<QComboBox>(w, "CameraBComb"), "Yard");
    choose(find<QComboBox>(w, "DateBComb"), "2003/04/16");
    QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
    auto* disk = find<QComboBox>(w, "BackupDisk");
    disk->setCurrentIndex(disk->count() - 1);
    answers_ = {plat::IDOK, plat::IDYES, plat::IDOK};
    QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    wait_until([&] { return !w.busy(); });
    ASSERT_FALSE(w.busy());
    EXPECT_EQ(boxes_.back(), "Data backup finished!");
  }
  stop = true;
  recorder.join();
  EXPECT_EQ(pauses.load(), 2);  // paused, then resumed
  std::ifstream in(seen);
  const std::string during((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(during.find("[Camera_1]\r\nActive=0"), std::string::npos) << during;
  EXPECT_EQ(plat::get_private_profile_int("Camera_1", "Active", 9, housekeeping::kCameraIni), 1);
  EXPECT_FALSE(housekeeping::PauseRecordExists());
}

TEST_F(HousekeepingWindowTest, StartFinishesAPauseThatAnEarlierRunLeft) {
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::write_private_profile_string("Camera_4", "Active", "1", housekeeping::kCameraIni));
  // Copies staged for a CD on C, and on E by a run that died while staging.
  const std::string staged = "\\DVRTemp\\Vql-Video\\Image\\SRV\\Gate\\20030415\\A-120000-120010-00050.AVI";
  for (const std::string drive : {"C:", "E:"}) {
    ASSERT_TRUE(plat::create_directories(drive + staged.substr(0, staged.rfind('\\'))));
    ASSERT_TRUE(plat::replace_file_atomic(drive + staged, std::string(5000, 'A')));
  }
  // A backup to disk killed in the middle of a copy: its full-size
  // unfinished copy beside a finished one in the set. A file of that name
  // outside a backup set is no copy of ours.
  const std::string set_day = "E:\\Vql-Video\\Image\\SRVBackup_001\\Gate\\20030415";
  const std::string not_ours = "D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\S-130000-131500-00375.AVI.hk-copy";
  ASSERT_TRUE(plat::create_directories(set_day));
  ASSERT_TRUE(plat::replace_file_atomic(set_day + "\\A-120000-121500-00375.AVI", std::string(3072, 'A')));
  ASSERT_TRUE(plat::replace_file_atomic(set_day + "\\S-130000-131500-00375.AVI.hk-copy", std::string(5120, 'S')));
  ASSERT_TRUE(plat::replace_file_atomic(not_ours, "x"));
  housekeeping::PauseRecorder();  // and the program was killed here
  EXPECT_EQ(plat::get_private_profile_int("Camera_4", "Active", 9, housekeeping::kCameraIni), 0);
  const auto recordings = [] {
    std::vector<std::string> out;
    for (char d : std::string("CDE"))
      for (const auto& f : plat::list_directory(std::string(1, d) + ":\\Vql-Video\\Image\\SRV\\Gate\\20030415"))
        out.push_back(std::string(1, d) + ":" + f.name);
    return out;
  };
  const auto before = recordings();
  ASSERT_EQ(before.size(), 3u);
  TMainFrm w;
  EXPECT_EQ(plat::get_private_profile_int("Camera_4", "Active", 9, housekeeping::kCameraIni), 1);
  EXPECT_FALSE(housekeeping::PauseRecordExists());
  EXPECT_FALSE(plat::directory_exists("C:\\DVRTemp"));
  EXPECT_FALSE(plat::directory_exists("E:\\DVRTemp"));
  EXPECT_EQ(recordings(), before);  // the recordings themselves stay
  std::vector<std::string> in_set;
  for (const auto& f : plat::list_directory(set_day)) in_set.push_back(f.name);
  EXPECT_EQ(in_set, std::vector<std::string>{"A-120000-121500-00375.AVI"});
  // The CD-writer key exists afterwards.
  EXPECT_NE(plat::read_file(housekeeping::kSystemIni, 64u << 20)->find("WriteCDProgram"), std::string::npos);
}

TEST_F(HousekeepingWindowTest, RemovePageDeletesCheckedRecordingsOnlyInsideTheTree) {
  // A link in the tree to a file outside it (never listed, so never offered),
  // and a recording still written.
  ASSERT_TRUE(plat::replace_file_atomic("D:\\precious.dat", "keep"));
  const fs::path link =
      *plat::host_path("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416") / "A-010000-011500-00100.AVI";
  fs::create_symlink(*plat::host_path("D:\\precious.dat"), link);
  auto locked = plat::File::open("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\S-130000-131500-00375.AVI",
                                 plat::File::Mode::ReadWrite);
  ASSERT_TRUE(locked && locked->lock_write());
  TMainFrm w;
  auto* list = remove_page_listing_all(w);
  ASSERT_EQ(list->count(), 3);
  for (int i = 0; i < list->count(); ++i) EXPECT_FALSE(list->item(i)->text().contains("A-010000")) << i;
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk1"), Qt::LeftButton);
  EXPECT_EQ(w.remove_checked(), 3);
  toggle(list, 0);  // A-120000 stays unchecked
  EXPECT_EQ(w.remove_checked(), 2);
  answers_ = {plat::IDNO};
  QTest::mouseClick(find<QPushButton>(w, "EraseStartBtn"), Qt::LeftButton);
  EXPECT_EQ(list->count(), 3);
  answers_ = {plat::IDYES, plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "EraseStartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].rfind("Complete delete data!", 0), 0u);
  EXPECT_NE(boxes_[1].find("still being recorded"), std::string::npos);
  EXPECT_TRUE(plat::file_exists("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\A-120000-121500-00375.AVI"));
  EXPECT_TRUE(plat::file_exists("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\S-130000-131500-00375.AVI"));
  EXPECT_FALSE(plat::file_exists("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-090000-091500-00100.AVI"));
  EXPECT_EQ(*plat::read_file("D:\\precious.dat", 64u << 20), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(find<QLabel>(w, "CountErase")->text(), "2");
  EXPECT_TRUE(list->item(0)->text().contains("A-120000"));

  // Removable drives: none here, so the lists empty.
  QTest::mouseClick(find<QRadioButton>(w, "RemoveMode"), Qt::LeftButton);
  EXPECT_EQ(find<QComboBox>(w, "ServerNameDComb")->count(), 0);
  EXPECT_EQ(list->count(), 0);
}

// Gate's date folder of a day Yard has for real is a link to a folder
// elsewhere: its file is never offered, deleting everything listed leaves it,
// and the outcome says the link once.
TEST_F(HousekeepingWindowTest, RemovePageSaysALinkedDateFolderOnceAndLeavesWhatItLeadsTo) {
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere / "S-110000-111500-00100.AVI") << "elsewhere"; }
  fs::create_directory_symlink(elsewhere, *plat::host_path("D:\\Vql-Video\\Image\\SRV\\Gate") / "20030416");
  TMainFrm w;
  auto* list = remove_page_listing_all(w);
  ASSERT_EQ(list->count(), 3);
  for (int i = 0; i < list->count(); ++i) EXPECT_FALSE(list->item(i)->text().contains("S-110000")) << i;
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk1"), Qt::LeftButton);
  toggle(list, 0);
  toggle(list, 1);  // only Yard's recording is deleted
  answers_ = {plat::IDYES, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "EraseStartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Complete delete data!\n\nLinks in the recording tree, not followed:\n"
                       "D:\\Vql-Video\\Image\\SRV\\Gate\\20030416");
  EXPECT_TRUE(fs::exists(elsewhere / "S-110000-111500-00100.AVI"));
  EXPECT_FALSE(plat::file_exists("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-090000-091500-00100.AVI"));

  // The lists are filled again: the link is not said again.
  choose(find<QComboBox>(w, "DateDComb"), "2003/04/15");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk1"), Qt::LeftButton);
  answers_ = {plat::IDYES, plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "EraseStartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Complete delete data!");
  EXPECT_TRUE(fs::exists(elsewhere / "S-110000-111500-00100.AVI"));
}

TEST_F(HousekeepingWindowTest, DiskPageRunsConfiguredToolsOnlyWhereSafe) {
  const std::string log = (root_.path() / "tool.log").string();
  {
    std::ofstream ini(root_.path() / "platform.ini");
    ini << "[DiskTools]\nImage=sh -c \"echo image $0 >> " << log << "\" %d\n"
        << "Format=sh -c \"echo format $0 >> " << log << "; exit 3\" %d\n"
        << "[Devices]\nDisk_3=/dev/fake3\nD=/dev/fake4p1\nE=/dev/fake5p1\n";
  }
  TMainFrm w;
  w.show();
  w.tabs()->setCurrentIndex(2);
  auto* fdisk = find<QPushButton>(w, "FdiskBtn");
  QTest::mouseClick(fdisk, Qt::LeftButton);  // no disk chosen: nothing
  EXPECT_TRUE(boxes_.empty());
  find<QComboBox>(w, "FdiskDiskComb")->setCurrentIndex(1);
  answers_ = {plat::IDOK};
  QTest::mouseClick(fdisk, Qt::LeftButton);
  wait_until([&] { return w.tools_running() == 0; });
  auto* fmt = find<QComboBox>(w, "FormatDiskComb");
  choose(fmt, "C:");
  EXPECT_EQ(find<QLabel>(w, "LDiskType")->text(), "Fixed Drive");
  EXPECT_TRUE(find<QLabel>(w, "LTotalSize")->text().endsWith("MB"));
  answers_ = {plat::IDYES, plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "FormatBtn"), Qt::LeftButton);
  EXPECT_EQ(boxes_[0], "Are you format driver C: ,Y/N？");
  EXPECT_NE(w.last_tool_error().find("system"), std::string::npos);
  // A drive whose recordings are written is refused too.
  choose(fmt, "D:");
  {
    auto f = plat::File::open("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-100000.AVI", plat::File::Mode::ReadWrite);
    ASSERT_TRUE(f && f->lock_write());
    answers_ = {plat::IDYES, plat::IDOK};
    QTest::mouseClick(find<QPushButton>(w, "FormatBtn"), Qt::LeftButton);
    EXPECT_NE(w.last_tool_error().find("in use"), std::string::npos);
  }
  // Declined: nothing runs. Confirmed on E: the tool runs and its failure is shown.
  choose(fmt, "E:");
  answers_ = {plat::IDNO};
  QTest::mouseClick(find<QPushButton>(w, "FormatBtn"), Qt::LeftButton);
  answers_ = {plat::IDYES, plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "FormatBtn"), Qt::LeftButton);
  wait_until([&] { return w.tools_running() == 0; });
  EXPECT_NE(w.last_tool_error().find("code 3"), std::string::npos);
  ASSERT_EQ(boxes_.size(), 2u);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "image /dev/fake3\nformat /dev/fake5p1\n");
}

// A CD writer set up as a site does it (platform.ini): offered as "Record and
// write CD" with its label, written to the image byte for byte, and a later
// backup added to the disc without staging the autorun files the disc holds.
TEST_F(HousekeepingWindowTest, ACdWriterSetUpForTheSiteIsOfferedAndWrittenByteForByte) {
  platform_ini("[Drives]\nF=CD\n[CdWriter]\nF=" + iso() + "\n[VolumeLabels]\nF=BACKUP\nE=ARCHIVE\n");
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  for (const char* f : {"AutoRun.inf", "AutoRun.ico", "Mplayer2.exe"})
    ASSERT_TRUE(plat::replace_file_atomic(std::string("C:\\Vql-Video\\") + f, std::string("first ") + f));
  TMainFrm w;
  w.show();
  auto* disk = find<QComboBox>(w, "BackupDisk");
  ASSERT_EQ(disk->count(), 4);
  EXPECT_EQ(disk->itemText(3), "Record and write CD F:[BACKUP]0.0GB");
  EXPECT_TRUE(disk->itemText(2).startsWith("Fixed Drive E:[ARCHIVE]")) << disk->itemText(2).toStdString();
  EXPECT_TRUE(disk->itemText(1).startsWith("Fixed Drive D:[]")) << disk->itemText(1).toStdString();
  EXPECT_EQ(find<QCheckBox>(w, "DiscAtOnceChk")->text(), "Writing once-off CD");

  auto backup = [&](const char* camera, const char* date) {
    choose(find<QComboBox>(w, "CameraBComb"), camera);
    choose(find<QComboBox>(w, "DateBComb"), date);
    QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
    disk->setCurrentIndex(3);
    find<QComboBox>(w, "TempDskComb")->setCurrentIndex(2);  // stage on E
    find<QCheckBox>(w, "AutoRunChk")->setChecked(true);
    answers_ = {plat::IDOK, plat::IDYES, plat::IDOK};
    boxes_.clear();
    QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    wait_until([&] { return !w.busy(); });
    ASSERT_FALSE(w.busy());
  };
  ASSERT_NO_FATAL_FAILURE(backup("Gate", "2003/04/15"));
  EXPECT_EQ(boxes_.back(), "Data backup finished!");
  EXPECT_EQ(find<QLabel>(w, "MessLabel")->text(), " Finish");
  for (const char* name : {"A-120000-121500-00375.AVI", "S-130000-131500-00375.AVI"})
    EXPECT_EQ(from_disc(std::string("/Vql-Video/Image/SRV/Gate/20030415/") + name),
              *plat::read_file(std::string("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\") + name, 64u << 20));
  EXPECT_EQ(from_disc("/AutoRun.inf"), "first AutoRun.inf");
  EXPECT_EQ(from_disc("/Mplayer2.exe"), "first Mplayer2.exe");

  // The disc holds AutoRun.inf now: the second backup stages none of the
  // autorun files, and the first backup's files stay on the disc.
  // Written "once-off": an image file is never closed, and the user is told.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\AutoRun.inf", "second"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Mplayer2.exe", "second"));
  find<QCheckBox>(w, "DiscAtOnceChk")->setChecked(true);
  ASSERT_NO_FATAL_FAILURE(backup("Yard", "2003/04/16"));
  EXPECT_EQ(boxes_.back(), "Data backup finished!\n\n\"Writing once-off CD\" does not apply here: drive F: is written "
                           "to the image file " + iso() + ", which later backups can still add to.");
  EXPECT_EQ(from_disc("/Vql-Video/Image/SRV/Yard/20030416/R-090000-091500-00100.AVI"), std::string(10240, 'R'));
  EXPECT_EQ(from_disc("/Vql-Video/Image/SRV/Gate/20030415/A-120000-121500-00375.AVI"), std::string(3072, 'A'));
  EXPECT_EQ(from_disc("/AutoRun.inf"), "first AutoRun.inf");
  EXPECT_EQ(from_disc("/Mplayer2.exe"), "first Mplayer2.exe");
}

// A closed disc (a used CD-RW) is erased only when the user agrees. The CD
// writer here is a stand-in for xorriso that reports a closed disc and notes
// how it is asked to write.
TEST_F(HousekeepingWindowTest, AClosedDiscIsErasedOnlyWhenTheUserAgrees) {
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  const fs::path log = root_.path() / "writes.log";
  {
    std::ofstream sh(bin / "xorriso");
    sh << "#!/bin/sh\ncase \" $* \" in\n  *\" -toc \"*) echo 'Media status : is written , is closed'; exit 0;;\nesac\n"
       << "echo \"$*\" >> " << log.string() << "\n";
  }
  fs::permissions(bin / "xorriso", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  platform_ini("[Drives]\nF=CD\n[CdWriter]\nF=/dev/sr9\n");
  {
    TMainFrm w;
    w.show();
    choose(find<QComboBox>(w, "CameraBComb"), "Yard");
    choose(find<QComboBox>(w, "DateBComb"), "2003/04/16");
    QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
    auto* disk = find<QComboBox>(w, "BackupDisk");
    disk->setCurrentIndex(disk->count() - 1);
    answers_ = {plat::IDOK, plat::IDYES, plat::IDNO};
    QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2], "The disc in drive F: is closed and takes no more files. Erase it and write the backup, Y/N?");
    EXPECT_FALSE(w.busy());
    EXPECT_FALSE(fs::exists(log));  // declined: nothing written

    // Agreed, and written once-off: the disc is closed after this session.
    find<QCheckBox>(w, "DiscAtOnceChk")->setChecked(true);
    answers_ = {plat::IDOK, plat::IDYES, plat::IDYES, plat::IDOK};
    QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    wait_until([&] { return !w.busy(); });
    EXPECT_EQ(boxes_.back(), "Data backup finished!");
  }
  ::setenv("PATH", path.c_str(), 1);
  const std::string writes = slurp(log);
  EXPECT_EQ(writes.rfind("-abort_on FAILURE -outdev /dev/sr9 -blank as_needed -joliet on -close on -map ", 0), 0u)
      << writes;
}

TEST_F(HousekeepingWindowTest, AFailedCdWriteSaysItFailed) {
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::write_private_profile_string("Camera_1", "Active", "1", housekeeping::kCameraIni));
  platform_ini("[Drives]\nF=CD\n[CdWriter]\nF=" + (root_.path() / "no-such-folder" / "disc.iso").string() + "\n");
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "CameraBComb"), "Yard");
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/16");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
  auto* disk = find<QComboBox>(w, "BackupDisk");
  disk->setCurrentIndex(disk->count() - 1);
  answers_ = {plat::IDOK, plat::IDYES, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  wait_until([&] { return !w.busy(); });
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().rfind("Data backup failed!\n\nCD write procedure initialize error. ", 0), 0u) << boxes_.back();
  EXPECT_EQ(boxes_.back().find("finished"), std::string::npos) << boxes_.back();
  EXPECT_EQ(find<QLabel>(w, "MessLabel")->text(), " Failed");
  EXPECT_EQ(plat::get_private_profile_int("Camera_1", "Active", 9, housekeeping::kCameraIni), 1);
  EXPECT_FALSE(fs::exists(root_.path() / "no-such-folder"));
}

// A backup of camera Yard's day onto drive E whose copy fails: the report
// says why, for the one file, and the source is kept. The set's camera
// folder taken by a file: the copy cannot be made. The target drive filling
// in the middle of the copy: the report names the full drive, and the
// half-made copy is gone.
TEST_F(HousekeepingWindowTest, AFailedDiskBackupSaysItFailedAndWhy) {
  const std::string source = "D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-090000-091500-00100.AVI";
  struct Case {
    bool full;  // the drive fills; else the camera folder is taken
    const char* why;
  } cases[] = {{false, "copy failed or did not verify"}, {true, "copy failed: drive E: is full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(plat::create_directories("E:\\Vql-Video\\Image\\SRVBackup_001"));
    if (!c.full) ASSERT_TRUE(plat::replace_file_atomic("E:\\Vql-Video\\Image\\SRVBackup_001\\Yard", "x"));
    std::optional<vqltest::FullDrive> drive;
    if (c.full) drive.emplace(root_.path() / "E").fill(1000);
    boxes_.clear();
    {
      TMainFrm w;
      w.show();
      choose(find<QComboBox>(w, "CameraBComb"), "Yard");
      choose(find<QComboBox>(w, "DateBComb"), "2003/04/16");
      QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
      find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);
      answers_ = {plat::IDOK, plat::IDOK};
      QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    }
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1], "Data backup failed!\n\n" + source + ": " + c.why + "; the source is kept");
    EXPECT_TRUE(plat::file_exists(source));
    if (c.full) {
      EXPECT_GT(drive->failed(), 0);
      EXPECT_TRUE(plat::list_directory("E:\\Vql-Video\\Image\\SRVBackup_001\\Yard\\20030416").empty());
    }
    drive.reset();
    std::error_code ec;
    fs::remove_all(root_.path() / "E" / "Vql-Video", ec);
  }
}

// The remote client names its server folder after the server's address.
TEST_F(HousekeepingWindowTest, ABackupFromAFolderNamedAfterAnAddress) {
  add('D', "Gate", "20030415", "A-120000-121500-00375.AVI", 3072);
  const std::string dir = "D:\\Vql-Video\\Image\\192.168.1.20\\Lobby\\20030418";
  ASSERT_TRUE(plat::create_directories(dir));
  ASSERT_TRUE(plat::replace_file_atomic(dir + "\\A-080000-081500-00010.AVI", std::string(2048, 'L')));
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "ServerNameBComb"), "192.168.1.20");
  choose(find<QComboBox>(w, "CameraBComb"), "Lobby");
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/18");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
  find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);
  EXPECT_EQ(find<QLabel>(w, "BackupMessLabel")->text(), "192.168.1.20Backup_");
  answers_ = {plat::IDOK, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Data backup finished!");
  EXPECT_EQ(plat::read_file("E:\\Vql-Video\\Image\\192.168.1.20Backup_001\\Lobby\\20030418\\A-080000-081500-00010.AVI", 64u << 20),
            std::string(2048, 'L'));
}

// A camera title code page 936 cannot hold is shown in the file list as the
// Camera box shows it.
TEST_F(HousekeepingWindowTest, TitlesOutsideCodePage936ShowAsTheCameraBoxShowsThem) {
  add('D', "Émile", "20030417", "A-080000-081500-00010.AVI", 2048);
  TMainFrm w;
  w.show();
  auto* camera = find<QComboBox>(w, "CameraBComb");
  choose(camera, QString::fromUtf8("Émile"));
  EXPECT_EQ(camera->currentText(), QString::fromUtf8("Émile"));
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/17");
  auto* list = find<QListWidget>(w, "BDataList");
  ASSERT_EQ(list->count(), 1);
  EXPECT_TRUE(list->item(0)->text().startsWith(QString::fromUtf8("Émile                2003/04/17   A-080000")))
      << list->item(0)->text().toStdString();
}

TEST_F(HousekeepingWindowTest, TheOverwriteQuestionOffersYesNoAndAll) {
  const std::string set = "E:\\Vql-Video\\Image\\SRVBackup_001\\";
  for (const char* f : {"Gate\\20030415\\A-120000-121500-00375.AVI", "Gate\\20030415\\S-130000-131500-00375.AVI",
                        "Yard\\20030416\\R-090000-091500-00100.AVI"}) {
    ASSERT_TRUE(plat::create_directories(plat::path_parent(set + f)));
    ASSERT_TRUE(plat::replace_file_atomic(set + f, "old"));
  }
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "CameraBComb"), "All");
  choose(find<QComboBox>(w, "DateBComb"), "All");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
  find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);
  answers_ = {plat::IDOK, plat::IDNO, plat::IDALL, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 4u);  // confirmation, two questions, the end
  EXPECT_EQ(boxes_[1], "A-120000-121500-00375.AVIExisted in the objective driver want to cover it,Y/N?");
  EXPECT_EQ(plat::message_box_buttons(flags_[1]), (std::vector<int>{plat::IDYES, plat::IDNO, plat::IDALL}));
  EXPECT_EQ(boxes_[3], "Data backup finished!");
  EXPECT_EQ(plat::read_file(set + "Gate\\20030415\\A-120000-121500-00375.AVI", 64u << 20), "old");
  EXPECT_EQ(plat::read_file(set + "Gate\\20030415\\S-130000-131500-00375.AVI", 64u << 20), std::string(5120, 'S'));
  EXPECT_EQ(plat::read_file(set + "Yard\\20030416\\R-090000-091500-00100.AVI", 64u << 20), std::string(10240, 'R'));
}

TEST_F(HousekeepingWindowTest, RemovableDrivesAreListedWhereTheSiteSetThemUp) {
  root_.make_drive('G');
  const std::string dir = "G:\\Vql-Video\\Image\\STICK\\Gate\\20030420";
  ASSERT_TRUE(plat::create_directories(dir));
  ASSERT_TRUE(plat::replace_file_atomic(dir + "\\A-080000-081500-00010.AVI", "stick"));
  platform_ini("[Drives]\nG=Removable\n");
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::write_private_profile_string("System", "BackupMode", "1", housekeeping::kSystemIni));
  TMainFrm w;
  w.show();
  auto* server = find<QComboBox>(w, "ServerNameBComb");
  ASSERT_EQ(server->count(), 1);
  EXPECT_EQ(server->itemText(0), "STICK");
  auto* disk = find<QComboBox>(w, "BackupDisk");
  EXPECT_TRUE(disk->itemText(disk->count() - 1).startsWith("Removalbe Drive G:[]"));
  w.tabs()->setCurrentIndex(1);
  QTest::mouseClick(find<QRadioButton>(w, "RemoveMode"), Qt::LeftButton);
  auto* dserver = find<QComboBox>(w, "ServerNameDComb");
  ASSERT_EQ(dserver->count(), 1);
  EXPECT_EQ(dserver->itemText(0), "STICK");
  w.tabs()->setCurrentIndex(2);
  choose(find<QComboBox>(w, "FormatDiskComb"), "G:");
  EXPECT_EQ(find<QLabel>(w, "LDiskType")->text(), "Removalbe Drive");
}

// The mount table says which device holds "/": no setting makes a disk tool
// run on it.
TEST_F(HousekeepingWindowTest, DiskToolsRefuseTheDeviceThatHoldsTheRootFileSystem) {
  std::string source;
  {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::vector<std::string> w;
      for (std::string x; f >> x;) w.push_back(x);
      if (w.size() > 4 && w[4] == "/")
        for (size_t i = 6; i + 2 < w.size(); ++i)
          if (w[i] == "-") source = w[i + 2];
    }
  }
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    GTEST_SKIP() << "the root file system lies on no block device here (" << source << ")";
  const std::string log = (root_.path() / "tool.log").string();
  platform_ini("[DiskTools]\nImage=sh -c \"echo image $0 >> " + log + "\" %d\nFormat=sh -c \"echo format $0 >> " +
               log + "\" %d\n[Devices]\nDisk_2=" + source + "\nE=" + source + "\n");
  TMainFrm w;
  w.show();
  w.tabs()->setCurrentIndex(2);
  find<QComboBox>(w, "FdiskDiskComb")->setCurrentIndex(0);
  answers_ = {plat::IDOK, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "FdiskBtn"), Qt::LeftButton);
  choose(find<QComboBox>(w, "FormatDiskComb"), "E:");
  answers_ = {plat::IDYES, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "FormatBtn"), Qt::LeftButton);
  wait_until([&] { return w.tools_running() == 0; });
  ASSERT_EQ(boxes_.size(), 4u);
  // Each refusal under its tool's headline.
  EXPECT_EQ(boxes_[1].rfind("Disk partition\n" + source + " holds a mounted file system (/", 0), 0u) << boxes_[1];
  EXPECT_EQ(boxes_[3].rfind("Format error...\n" + source + " holds a mounted file system (/", 0), 0u) << boxes_[3];
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(HousekeepingWindowTest, RunSaysWhatIsMissingAndShowsTheToolsOutputAndExitCode) {
  platform_ini("[DiskTools]\nScanDisk=sh -c \"echo checking $0; exit 4\" %d\nDefrag=sh -c \"echo fine $0\" %d\n"
               "[Devices]\nE=/dev/fake5p1\n[VolumeLabels]\nE=ARCHIVE\n");
  TMainFrm w;
  w.show();
  w.tabs()->setCurrentIndex(2);
  QTest::mouseClick(find<QPushButton>(w, "ScanDiskBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  // Each tool's trouble under its own headline.
  EXPECT_EQ(boxes_[0], "Scans Disk\nNo drive is chosen: choose one in the drive list under \"Format Disk\".");
  choose(find<QComboBox>(w, "FormatDiskComb"), "D:");
  QTest::mouseClick(find<QPushButton>(w, "SCanDefragBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Disk Defragmenter\nno device is configured for D");
  choose(find<QComboBox>(w, "FormatDiskComb"), "E:");
  EXPECT_EQ(find<QLabel>(w, "LDiskVolume")->text(), "ARCHIVE");
  QTest::mouseClick(find<QPushButton>(w, "ScanDiskBtn"), Qt::LeftButton);
  wait_until([&] { return w.tools_running() == 0; });
  QTest::mouseClick(find<QPushButton>(w, "SCanDefragBtn"), Qt::LeftButton);
  wait_until([&] { return w.tools_running() == 0; });
  ASSERT_EQ(boxes_.size(), 4u);
  EXPECT_EQ(boxes_[2], "Scans Disk\nsh ended with exit code 4:\n\nchecking /dev/fake5p1\n");
  EXPECT_EQ(boxes_[3], "sh ended with exit code 0:\n\nfine /dev/fake5p1\n");
}

// Closing the window ends a tool that still runs, and what it started: a
// configured wrapper's own children go with it. One that ignores the request
// to end is killed after a short grace; the window does not wait for it.
TEST_F(HousekeepingWindowTest, ClosingTheWindowEndsARunningToolWithWhatItStarted) {
  const fs::path pid_file = root_.path() / "tool.pid";
  const fs::path child_file = root_.path() / "child.pid";
  struct Case {
    const char* name;
    const char* trap;
  } cases[] = {{"ends when asked", ""}, {"ignores the request", "trap '' TERM; "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    fs::remove(child_file);
    platform_ini(std::string("[DiskTools]\nScanDisk=sh -c \"") + c.trap + "sleep 600 & echo $! > " +
                 child_file.string() + "; echo $$ > " + pid_file.string() + "; wait; wait\" %d\n[Devices]\nE=/dev/fake5p1\n");
    TMainFrm w;
    w.show();
    w.tabs()->setCurrentIndex(2);
    choose(find<QComboBox>(w, "FormatDiskComb"), "E:");
    QTest::mouseClick(find<QPushButton>(w, "ScanDiskBtn"), Qt::LeftButton);
    wait_until([&] { return !slurp(pid_file).empty() && !slurp(child_file).empty(); });
    const int pid = std::atoi(slurp(pid_file).c_str());
    const int child = std::atoi(slurp(child_file).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    wait_until([&] { return w.tools_running() == 0; });
    EXPECT_EQ(w.tools_running(), 0);
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
    // The wrapper's child ended too (its parent gone, another process reaps it).
    auto ended = [child] {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const size_t paren = line.rfind(')');
      return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
    };
    wait_until(ended);
    EXPECT_TRUE(ended());
    // Nothing is said of it.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  }
}

TEST_F(HousekeepingWindowTest, FileListsShowWholeLinesWithoutSidewaysScrolling) {
  add('D', "Car park entrance north", "20030415", "A-120000-121500-00375.AVI", 12345678);
  TMainFrm w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (const char* sfx : {"B", "D"}) {
    w.tabs()->setCurrentIndex(sfx[0] == 'B' ? 0 : 1);
    choose(find<QComboBox>(w, (std::string("Camera") + sfx + "Comb").c_str()), "All");
    choose(find<QComboBox>(w, (std::string("Date") + sfx + "Comb").c_str()), "All");
    auto* list = find<QListWidget>(w, sfx[0] == 'B' ? "BDataList" : "DDataList");
    ASSERT_EQ(list->count(), 4);
    QApplication::processEvents();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << sfx;
    EXPECT_TRUE(list->item(0)->text().endsWith("12056 KB  D     ")) << list->item(0)->text().toStdString();
  }
}

// A long server name takes no room from the file list: the list keeps its
// width (its Size and Device columns show whole) and its scroll bar, the
// set's label is shortened instead, and the camera and date boxes show
// their texts whole.
TEST_F(HousekeepingWindowTest, ALongServerNameLeavesTheFileListItsRoom) {
  for (const std::string server : {"Warehouse-North-Loading-Bay-Camera7", "192.168.100.200", "东门仓库监控服务器第二号机房录像主机"}) {
    SCOPED_TRACE(server);
    const std::string day = "D:\\Vql-Video\\Image\\" + server + "\\Camera 1\\20261216";
    ASSERT_TRUE(plat::create_directories(day));
    for (int i = 0; i < 30; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "S-%02d0000-%02d5959-00100.AVI", i % 24, i % 24);
      ASSERT_TRUE(plat::replace_file_atomic(day + "\\" + (i < 24 ? name : std::string("A") + (name + 1)), "x"));
    }
    {
      TMainFrm w;
      w.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
      auto* servers = find<QComboBox>(w, "ServerNameBComb");
      choose(servers, QString::fromStdString(server));
      choose(find<QComboBox>(w, "CameraBComb"), "Camera 1");
      choose(find<QComboBox>(w, "DateBComb"), "2026/12/16");
      find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);  // E:, the set's label shows
      ASSERT_TRUE(find<QFrame>(w, "Panel1")->isVisible());
      auto* label = find<QLabel>(w, "BackupMessLabel");
      EXPECT_EQ(label->text(), QString::fromStdString(server) + "Backup_");  // whole: the set's name
      QApplication::processEvents();
      auto* list = find<QListWidget>(w, "BDataList");
      ASSERT_EQ(list->count(), 30);
      EXPECT_GE(list->width(), list->minimumWidth());
      EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);  // Size and Device show without scrolling
      EXPECT_TRUE(list->verticalScrollBar()->isVisible());
      // The list, its scroll bar included, lies whole in the page, left of the set's panel.
      const QRect on_page(list->mapTo(w.tabs()->currentWidget(), QPoint(0, 0)), list->size());
      EXPECT_TRUE(w.tabs()->currentWidget()->rect().contains(on_page));
      const QRect panel(find<QFrame>(w, "Panel1")->mapTo(w.tabs()->currentWidget(), QPoint(0, 0)),
                        find<QFrame>(w, "Panel1")->size());
      EXPECT_LT(on_page.right(), panel.left());
      for (const char* box : {"CameraBComb", "DateBComb"}) {
        auto* c = find<QComboBox>(w, box);
        EXPECT_GE(c->width(), c->sizeHint().width()) << box;  // "2026/12/16" whole
      }
      // The label fits its panel.
      const QRect in_panel(label->mapTo(find<QFrame>(w, "Panel1"), QPoint(0, 0)), label->size());
      EXPECT_TRUE(find<QFrame>(w, "Panel1")->rect().contains(in_panel));
    }
    fs::remove_all(root_.path() / "D" / "Vql-Video" / "Image" / server);
  }
}

// Names a site gives (servers, cameras, drive labels) may be long, with or
// without blanks, or Chinese: none widens the window past the 1024 screen;
// every page's controls stay inside it, and a name shortened in its box is
// whole in the box's tip.
TEST_F(HousekeepingWindowTest, LongNamesOfTheSiteLeaveTheWindowInsideTheScreen) {
  struct Case {
    std::string server, camera, label;
  } cases[] = {
      {"SRV", "Car park entrance north, barrier side, looking east towards the loading bay gate 1", "BACKUP"},
      {"NorthGateRecorder_192.168.100.200", std::string(200, 'C') + "_TowardsLoadingBay", "BACKUP_DISK_OF_THE_NORTH_GATE_01"},
      {"北门录像机", std::string("停车场入口北侧道闸朝东方向装卸区") + "停车场入口北侧道闸朝东方向装卸区", "备份"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    const std::string dir = "D:\\Vql-Video\\Image\\" + c.server + "\\" + c.camera + "\\20030415";
    ASSERT_TRUE(plat::create_directories(dir));
    ASSERT_TRUE(plat::replace_file_atomic(dir + "\\A-120000-121500-00375.AVI", std::string(1024, 'A')));
    platform_ini("[VolumeLabels]\nE=" + c.label + "\n");
    TMainFrm w;
    w.show();
    for (const char* server : {"ServerNameBComb", "ServerNameDComb"})
      choose(find<QComboBox>(w, server), QString::fromStdString(c.server));
    auto* camera = find<QComboBox>(w, "CameraBComb");
    choose(camera, QString::fromStdString(c.camera));
    choose(find<QComboBox>(w, "DateBComb"), "2003/04/15");
    find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);
    find<QComboBox>(w, "FormatDiskComb")->setCurrentIndex(find<QComboBox>(w, "FormatDiskComb")->findText("E:"));
    EXPECT_LE(w.frameGeometry().width(), 1024);
    EXPECT_EQ(camera->toolTip().toStdString(), c.camera);
    for (int page = 0; page < 3; ++page) {
      w.tabs()->setCurrentIndex(page);
      QCoreApplication::processEvents();
      for (QWidget* x : w.tabs()->currentWidget()->findChildren<QWidget*>()) {
        if (!x->isVisible() || x->objectName().isEmpty() || x->objectName().endsWith("ListHeader")) continue;
        const QRect in_window(x->mapTo(&w, QPoint(0, 0)), x->size());
        EXPECT_TRUE(w.rect().contains(in_window)) << page << " " << x->objectName().toStdString();
      }
    }
    fs::remove_all(root_.path() / "D" / "Vql-Video" / "Image" / c.server);
  }
}

TEST_F(HousekeepingWindowTest, PreviewStartsThePlayerOnTheHighlightedRecording) {
  const fs::path player = root_.path() / "player.sh";
  const fs::path out = root_.path() / "played.txt";
  {
    std::ofstream sh(player);
    sh << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << out.string() << "\n";
  }
  fs::permissions(player, fs::perms::owner_all);
  plat::register_program("Mplayer2.exe", player.string());
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "CameraBComb"), "Yard");
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/16");
  auto* list = find<QListWidget>(w, "BDataList");
  ASSERT_EQ(list->count(), 1);
  QTest::mouseClick(find<QPushButton>(w, "previewBtn"), Qt::LeftButton);  // nothing highlighted
  list->setCurrentRow(0);
  QTest::mouseClick(find<QPushButton>(w, "previewBtn"), Qt::LeftButton);
  for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  plat::register_program("Mplayer2.exe", "");
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-090000-091500-00100.AVI\n");
}

// Without the system's player, Preview starts ffplay (a stand-in here that
// notes its arguments) on the recording's host file; a player that fails
// says why, and where none can start the user is told so.
TEST_F(HousekeepingWindowTest, PreviewWithoutTheSystemsPlayerStartsFfplayOrSaysWhyNot) {
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  const fs::path out = root_.path() / "played.txt";
  auto player = [&](const std::string& body) {
    std::ofstream(bin / "ffplay") << "#!/bin/sh\n" << body;
    fs::permissions(bin / "ffplay", fs::perms::owner_all);
  };
  player("printf '%s\\n' \"$@\" > " + out.string() + "\n");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const std::string file = "D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-090000-091500-00100.AVI";
  {
    TMainFrm w;
    w.show();
    for (const char* page : {"B", "D"}) {
      SCOPED_TRACE(page);
      w.tabs()->setCurrentIndex(page[0] == 'B' ? 0 : 1);
      choose(find<QComboBox>(w, (std::string("Camera") + page + "Comb").c_str()), "Yard");
      choose(find<QComboBox>(w, (std::string("Date") + page + "Comb").c_str()), "2003/04/16");
      find<QListWidget>(w, page[0] == 'B' ? "BDataList" : "DDataList")->setCurrentRow(0);
      fs::remove(out);
      QTest::mouseClick(find<QPushButton>(w, page[0] == 'B' ? "previewBtn" : "previewBtn1"), Qt::LeftButton);
      wait_until([&] { return !slurp(out).empty(); });
      std::string want;
      for (const auto& a : housekeeping::FfplayArgs(plat::host_path(file)->string(), file))
        if (a != "ffplay") want += a + "\n";
      EXPECT_EQ(slurp(out), want);
    }
    // A player that cannot play: its words and exit code.
    player("echo 'no display here' >&2\nexit 1\n");
    QTest::mouseClick(find<QPushButton>(w, "previewBtn1"), Qt::LeftButton);
    wait_until([&] { return !boxes_.empty(); });
    EXPECT_EQ(boxes_, (std::vector<std::string>{"ffplay could not play " + file +
                                                ": it ended with exit code 1:\n\nno display here\n"}));
    // No player at all.
    fs::remove(bin / "ffplay");
    ::setenv("PATH", bin.string().c_str(), 1);
    boxes_.clear();
    QTest::mouseClick(find<QPushButton>(w, "previewBtn1"), Qt::LeftButton);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"No player could be started for " + file +
                                                ":\nMplayer2.exe is not installed here, and ffplay (of Debian's "
                                                "ffmpeg package) cannot be started."}));
  }
  ::setenv("PATH", path.c_str(), 1);
}

// A recording of the system's format that can show no picture (cut short,
// or with damaged pictures) is said to at once, with why; no player is
// started on it, since one would open no window and say nothing. A
// recording that begins a picture sequence is played.
TEST_F(HousekeepingWindowTest, PreviewOfARecordingThatCanShowNoPictureSaysWhy) {
  const std::string day = "D:\\Vql-Video\\Image\\SRV\\Dock\\20030418";
  // Three real MPEG-4 pictures, a key picture first.
  const auto real = avitest::mpeg4_cif_pictures(3, 25, 0, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int y) { return uint8_t((x + y + 8 * i) & 0xff); }, 100, 150);
  });
  ASSERT_EQ(real.size(), 3u);
  // A recording of three pictures made by the recorder's writer: with `key`,
  // the real pictures, the first of them kept whole for its first
  // `key_whole` bytes and random after them (0: whole); without, pictures
  // that no key picture begins.
  auto write = [&](const std::string& name, bool key, size_t key_whole = 0) {
    aviformat::AviWriter writer;
    writer.prepare(true, false, 352, 288, 8000, true);
    ASSERT_EQ(writer.open(day + "\\" + name), 1);
    std::mt19937 noise(7);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> picture = key ? real[size_t(i)] : std::vector<uint8_t>(600, 0x5a);
      if (key && i == 0 && key_whole > 0)
        for (size_t b = key_whole; b < picture.size(); ++b) picture[b] = uint8_t(noise());
      ASSERT_TRUE(avitest::add_picture(writer, picture, i + 1));
    }
    ASSERT_EQ(writer.close(), 1);
  };
  auto cut = [&](const std::string& name, size_t keep, const std::string& then = "") {
    const std::string whole = *plat::read_file(day + "\\" + name, 64u << 20);
    ASSERT_TRUE(plat::replace_file_atomic(day + "\\" + name, whole.substr(0, keep) + then));
  };
  ASSERT_TRUE(plat::create_directories(day));
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;  // "" when it is played
  } cases[] = {
      {"A-100000-100010-00050.AVI", [&](const std::string& n) { write(n, false); },
       "its pictures are damaged: it holds 3 pictures but no key picture, where showing begins"},
      {"A-101000-101010-00050.AVI", [&](const std::string& n) {
         write(n, true);
         cut(n, 2048);
       },
       "it ends before its first picture: the file is cut short"},
      {"A-102000-102010-00050.AVI", [&](const std::string& n) {
         write(n, true);
         cut(n, 1000);
       },
       "it ends inside its header: the file is cut short"},
      {"A-103000-103010-00050.AVI", [&](const std::string& n) {
         write(n, true);
         cut(n, 2048, std::string(4096, 'Z'));
       },
       "its pictures are damaged: no picture can be read after its header"},
      {"A-104000-104010-00050.AVI", [&](const std::string& n) { write(n, true); }, ""},
      {"A-105000-105010-00050.AVI", [&](const std::string& n) { write(n, true, 16); },
       "its pictures are damaged: its first key picture, where showing begins, cannot be decoded"},
  };
  for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(c.make(c.name));
  // ffplay, a stand-in that notes the file it was started on.
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  const fs::path out = root_.path() / "played.txt";
  std::ofstream(bin / "ffplay") << "#!/bin/sh\nfor a; do last=$a; done; echo \"$last\" >> " << out.string() << "\n";
  fs::permissions(bin / "ffplay", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  {
    TMainFrm w;
    w.show();
    choose(find<QComboBox>(w, "CameraBComb"), "Dock");
    choose(find<QComboBox>(w, "DateBComb"), "2003/04/18");
    auto* list = find<QListWidget>(w, "BDataList");
    ASSERT_EQ(list->count(), int(std::size(cases)));
    for (int row = 0; row < list->count(); ++row) {
      const Case& c = cases[row];
      const std::string file = day + "\\" + c.name;
      SCOPED_TRACE(file);
      ASSERT_TRUE(list->item(row)->text().contains(QString::fromStdString(c.name).left(8)));
      boxes_.clear();
      fs::remove(out);
      list->setCurrentRow(row);
      QTest::mouseClick(find<QPushButton>(w, "previewBtn"), Qt::LeftButton);
      if (*c.why) {
        EXPECT_EQ(boxes_, std::vector<std::string>{file + " shows no picture: " + c.why + "."});
        EXPECT_EQ(slurp(out), "");  // no player was started on it
      } else {
        wait_until([&] { return !slurp(out).empty(); });
        EXPECT_EQ(slurp(out), plat::host_path(file)->string() + "\n");
        EXPECT_TRUE(boxes_.empty());
      }
    }
  }
  ::setenv("PATH", path.c_str(), 1);
}

// A set number that makes the set's name no folder name is refused, with
// the reason, before "Please affirm again!" is asked: nothing to confirm.
TEST_F(HousekeepingWindowTest, ASetNameThatIsNoFolderNameIsRefusedWithTheReason) {
  TMainFrm w;
  w.show();
  choose(find<QComboBox>(w, "CameraBComb"), "Yard");
  choose(find<QComboBox>(w, "DateBComb"), "2003/04/16");
  QTest::mouseClick(find<QCheckBox>(w, "SelectAllChk"), Qt::LeftButton);
  find<QComboBox>(w, "BackupDisk")->setCurrentIndex(2);
  struct Case {
    const char* number;
    const char* box;
  } cases[] = {
      {"00.", "\"SRVBackup_00.\" cannot be a backup set's folder name: it ends with a dot."},
      {"0/1", "\"SRVBackup_0/1\" cannot be a backup set's folder name: it holds \"/\", which no folder name may hold."},
      {"1 ", "\"SRVBackup_1 \" cannot be a backup set's folder name: it begins or ends with a blank."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    find<QComboBox>(w, "BackupMessComb")->setEditText(c.number);
    boxes_.clear();
    answers_ = {plat::IDOK};
    QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], c.box);
    answers_.clear();
  }
  // Dots and blanks inside are a folder name.
  find<QComboBox>(w, "BackupMessComb")->setEditText("0 .1");
  boxes_.clear();
  answers_ = {plat::IDOK, plat::IDOK};
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0], "Please affirm again!");
  EXPECT_EQ(boxes_[1], "Data backup finished!");
  EXPECT_TRUE(plat::file_exists("E:\\Vql-Video\\Image\\SRVBackup_0 .1\\Yard\\20030416\\R-090000-091500-00100.AVI"));
}

TEST_F(HousekeepingWindowTest, EscCancelAndCloseButtonCloseTheWindow) {
  {
    TMainFrm w;
    w.show();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
  }
  {
    TMainFrm w;
    w.show();
    QTest::mouseClick(find<QPushButton>(w, "CanelBtn"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
  }
  {
    TMainFrm w;
    w.show();
    w.tabs()->setCurrentIndex(1);
    QTest::mouseClick(find<QPushButton>(w, "CanelBtn1"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
  }
  {
    TMainFrm w;
    w.show();
    EXPECT_TRUE(w.close());  // the title bar's close button
    EXPECT_FALSE(w.isVisible());
  }
}

}  // namespace

namespace {

// The files the program names for what it starts (a disk tool's output, the
// preview player's log, the CD writer's report and log), each with a link
// to a file of the tester's own or a second name of it in its place: the real
// path that starts the program runs; the file in the way stays as it was, the
// program goes on (it says the tool could not be started), and the refusal is
// said once.
TEST_F(HousekeepingWindowTest, StartedProgramsOutputFilesAreNeverWrittenThroughALinkOrASecondName) {
  struct Row {
    const char* name;
    const char* file;  // under $VQL_ROOT
    std::function<void(TMainFrm&)> run;
    std::function<bool()> went_on;
  };
  const std::string recording = "D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\R-090000-091500-00100.AVI";
  const Row rows[] = {
      {"disk tool", "disktool-1.log",
       [&](TMainFrm& w) {
         w.tabs()->setCurrentIndex(2);
         choose(find<QComboBox>(w, "FormatDiskComb"), "E:");
         QTest::mouseClick(find<QPushButton>(w, "ScanDiskBtn"), Qt::LeftButton);
       },
       [&] { return boxes_ == std::vector<std::string>{"Scans Disk\nsh: cannot be started"}; }},
      {"preview player", "preview-1.log",
       [&](TMainFrm& w) {
         w.tabs()->setCurrentIndex(1);
         choose(find<QComboBox>(w, "CameraDComb"), "Yard");
         choose(find<QComboBox>(w, "DateDComb"), "2003/04/16");
         find<QListWidget>(w, "DDataList")->setCurrentRow(0);
         QTest::mouseClick(find<QPushButton>(w, "previewBtn1"), Qt::LeftButton);
       },
       [&] { return boxes_.size() == 1 && boxes_[0].starts_with("No player could be started for " + recording); }},
      {"disc report", "xorriso-disc.txt", [](TMainFrm&) { EXPECT_EQ(housekeeping::ReadDisc('F').error, "xorriso cannot be started"); },
       [] { return true; }},
      {"CD writer's log", "xorriso.log",
       [](TMainFrm&) { EXPECT_EQ(housekeeping::WriteCd('D', 'F', housekeeping::CdWrite::Add, false), "xorriso cannot be started"); },
       [] { return true; }},
  };
  platform_ini("[DiskTools]\nScanDisk=sh -c \"echo checking $0\" %d\n[Devices]\nE=/dev/fake5p1\n"
               "[Drives]\nF=CD\n[CdWriter]\nF=" + iso() + "\n");
  const fs::path kept = root_.path() / "kept.txt";
  const std::string before = "the tester's own file\n";
  for (const auto& row : rows)
    for (const bool second_name : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (second_name ? ", second name" : ", link"));
      boxes_.clear();
      { std::ofstream(kept, std::ios::binary) << before; }
      const fs::path place = root_.path() / row.file;
      fs::remove(place);
      if (second_name) fs::create_hard_link(kept, place);
      else fs::create_symlink(kept, place);
      TMainFrm w;
      w.show();
      ::testing::internal::CaptureStderr();
      row.run(w);
      wait_until([&] { return w.tools_running() == 0; });
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(row.went_on()) << (boxes_.empty() ? "" : boxes_[0]);
      const std::string reason =
          second_name ? "the file has a second name (another link to it)" : "a symbolic link stands in its place";
      const std::string line = place.string() + " is not written: " + reason + " (" + place.string() + ")\n";
      EXPECT_NE(said.find(line), std::string::npos) << said;
      EXPECT_EQ(said.find(" is not written: "), said.rfind(" is not written: ")) << said;  // said once
      EXPECT_EQ(slurp(kept), before);
      fs::remove(kept);
    }
}

}  // namespace
