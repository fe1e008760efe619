// The housekeeping window on Qt's offscreen platform, driven with QTest keys
// and clicks on each page, and checked by what is left on disk: the backup
// set, the CD image, the cameras' Active keys, deleted and kept recordings,
// the disk tools' command lines.
#include <QCheckBox>
#include <atomic>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "housekeeping/logic/backup.h"
#include "housekeeping/ui/main_window.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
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
  vqltest::TempRoot root_;
  std::vector<std::string> boxes_;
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
    EXPECT_EQ(plat::read_file(copy), plat::read_file(l.file_path()));
  }
  // The set number is listed once the set exists.
  disk->setCurrentIndex(1);
  disk->setCurrentIndex(2);
  EXPECT_EQ(find<QComboBox>(w, "BackupMessComb")->findText("001"), 0);

  // A number that would make an unsafe set name is refused.
  find<QComboBox>(w, "BackupMessComb")->setEditText("..\\x");
  answers_ = {plat::IDOK};
  boxes_.clear();
  QTest::mouseClick(find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[1].find("backup set name"), std::string::npos);
  EXPECT_FALSE(plat::directory_exists("E:\\Vql-Video\\x"));
}

TEST_F(HousekeepingWindowTest, CdBackupWritesAnImageAndRestoresTheCameras) {
  root_.make_drive('F');
  plat::override_drive_type('F', plat::DriveType::CdRom);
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
  root_.make_drive('F');
  plat::override_drive_type('F', plat::DriveType::CdRom);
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
  housekeeping::PauseRecorder();  // and the program died here
  EXPECT_EQ(plat::get_private_profile_int("Camera_4", "Active", 9, housekeeping::kCameraIni), 0);
  TMainFrm w;
  EXPECT_EQ(plat::get_private_profile_int("Camera_4", "Active", 9, housekeeping::kCameraIni), 1);
  EXPECT_FALSE(housekeeping::PauseRecordExists());
  // The CD-writer key exists afterwards.
  EXPECT_NE(plat::read_file(housekeeping::kSystemIni)->find("WriteCDProgram"), std::string::npos);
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
  w.show();
  w.tabs()->setCurrentIndex(1);
  choose(find<QComboBox>(w, "CameraDComb"), "All");
  choose(find<QComboBox>(w, "DateDComb"), "All");
  auto* list = find<QListWidget>(w, "DDataList");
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
  EXPECT_EQ(*plat::read_file("D:\\precious.dat"), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(find<QLabel>(w, "CountErase")->text(), "2");
  EXPECT_TRUE(list->item(0)->text().contains("A-120000"));

  // Removable drives: none here, so the lists empty.
  QTest::mouseClick(find<QRadioButton>(w, "RemoveMode"), Qt::LeftButton);
  EXPECT_EQ(find<QComboBox>(w, "ServerNameDComb")->count(), 0);
  EXPECT_EQ(list->count(), 0);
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
