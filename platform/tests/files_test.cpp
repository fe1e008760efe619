// Windows paths on the host: one file for every spelling of its name, refused
// names, one-level folders, renames that never replace, atomic replacement,
// the advisory write lock, drives and wildcard listings.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/host_settings.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using plat::DirEntry;

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::clear_drive_overrides();
    plat::set_current_dir("C:\\");
  }
  vqltest::TempRoot root;
};

TEST_F(FilesTest, EverySpellingReachesTheOneFileCreated) {
  EXPECT_EQ(plat::vql_root(), root.path());
  ASSERT_TRUE(plat::create_directory("C:\\Vql-Video"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\VqlSystem.ini", "[System]\r\n"));

  const char* spellings[] = {"C:\\Vql-Video\\VqlSystem.ini", "c:\\vql-video\\VQLSystem.ini",
                             "C:\\VQL-VIDEO\\vqlsystem.INI", "c:/Vql-video/vqlSYSTEM.ini"};
  const fs::path expected = root.path() / "C" / "Vql-Video" / "VqlSystem.ini";
  for (const char* s : spellings) {
    SCOPED_TRACE(s);
    EXPECT_EQ(plat::host_path(s), expected);
    EXPECT_TRUE(plat::file_exists(s));
    EXPECT_EQ(plat::read_file(s, 64u << 20), "[System]\r\n");
  }
  // Writing through one spelling changes what the others read; no second file appears.
  ASSERT_TRUE(plat::append_file("C:\\VQL-VIDEO\\vqlsystem.INI", "A=1\r\n"));
  ASSERT_TRUE(plat::replace_file_atomic("c:\\vql-video\\VQLSystem.ini",
                                        *plat::read_file("C:\\VQL-VIDEO\\vqlsystem.INI", 64u << 20) + "B=2\r\n"));
  EXPECT_EQ(plat::read_file("C:\\Vql-Video\\VqlSystem.ini", 64u << 20), "[System]\r\nA=1\r\nB=2\r\n");
  EXPECT_EQ(names(plat::list_directory("C:\\vql-video")), std::vector<std::string>{"VqlSystem.ini"});
  EXPECT_EQ(names(plat::list_directory("C:\\")), (std::vector<std::string>{"Vql-Video", "Windows"}));

  // New components keep the case they are given, below an existing one too.
  EXPECT_EQ(plat::host_path("c:\\VQL-video\\Photo\\New File.BMP"),
            root.path() / "C" / "Vql-Video" / "Photo" / "New File.BMP");
}

TEST_F(FilesTest, RootIsReadOnEveryCall) {
  fs::path first = *plat::host_path("C:\\x");
  {
    vqltest::TempRoot inner;
    EXPECT_EQ(plat::host_path("C:\\x"), inner.path() / "C" / "x");
  }
  EXPECT_EQ(plat::host_path("C:\\x"), first);
}

TEST_F(FilesTest, PathsMapOrAreRefused) {
  struct Case {
    std::string in;
    std::optional<std::string> host;  // below $VQL_ROOT; nullopt = refused
  };
  const Case cases[] = {
      {"C:\\a\\b.txt", "C/a/b.txt"},
      {"d:\\Rec\\x.avi", "D/Rec/x.avi"},
      {"C:/a/b", "C/a/b"},
      {"C:\\a\\.\\b\\\\c\\", "C/a/b/c"},
      {"C:\\a..b\\c.d", "C/a..b/c.d"},
      {"C:\\Vql-Video\\Bottom.ini.", "C/Vql-Video/Bottom.ini"},  // Windows drops these
      {"C:\\Rec. \\1.avi  ", "C/Rec/1.avi"},
      {" lead", "C/ lead"},
      {"C:\\", "C"},
      {"\\Vql-Video", "C/Vql-Video"},
      {"rel\\x", "C/rel/x"},
      {"E:name", "E/name"},
      {"C:\\Windows\\Fonts\\Sys\\Operate1.drv", "C/Windows/Fonts/Sys/Operate1.drv"},
      {"C:\\Photos\\1-2026-12-14 05.33.10.bmp", "C/Photos/1-2026-12-14 05.33.10.bmp"},
      {"C:\\摄像机\\录像.avi", "C/摄像机/录像.avi"},
      // Climbing out, and what Windows forbids in a name.
      {"C:\\..\\x", std::nullopt},
      {"C:\\a\\..\\..\\etc\\passwd", std::nullopt},
      {"..", std::nullopt},
      {"C:/a/../b", std::nullopt},
      {"C:\\a<b", std::nullopt},
      {"C:\\a>b", std::nullopt},
      {"C:\\a:b", std::nullopt},
      {"C:\\a\"b", std::nullopt},
      {"C:\\a|b", std::nullopt},
      {"C:\\a?b", std::nullopt},
      {"C:\\a*b", std::nullopt},
      {"C:\\a\tb", std::nullopt},
      {"C:\\a\x1f" "b", std::nullopt},
      {std::string("C:\\a\0b", 6), std::nullopt},
      {"1:\\x", std::nullopt},
      {"C:\\...\\x", std::nullopt},  // nothing left of the name
      {"C:\\a\\ \\x", std::nullopt},
      {"", std::nullopt},
      // UNC and device paths are not served.
      {"\\\\server\\share\\x.avi", std::nullopt},
      {"//server/share", std::nullopt},
      {"\\\\.\\QwMpl.dll", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    auto h = plat::host_path(c.in);
    if (c.host) {
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(*h, root.path() / *c.host);
    } else {
      EXPECT_FALSE(h.has_value());
      EXPECT_FALSE(plat::full_path(c.in).has_value());
    }
  }
  // A refused name never touches the disk.
  EXPECT_FALSE(plat::replace_file_atomic("C:\\Windows\\..\\..\\escaped", "x"));
  EXPECT_FALSE(plat::create_directory("C:\\bad|name"));
  EXPECT_FALSE(plat::File::open("C:\\a\\..\\b", plat::File::Mode::CreateAlways).has_value());
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "escaped"));
}

TEST_F(FilesTest, TheLongPathNameSpellsEveryNameAsStored) {
  ASSERT_TRUE(plat::create_directories("C:\\Recordings\\Front Gate"));
  EXPECT_EQ(plat::long_path_name("c:/recordings/./FRONT GATE/"), "c:\\Recordings\\Front Gate");
  EXPECT_EQ(plat::long_path_name("C:\\"), "C:\\");
  EXPECT_FALSE(plat::long_path_name("C:\\Recordings\\Back Gate").has_value()) << "a missing folder";
  EXPECT_FALSE(plat::long_path_name("C:\\Recordings\\..\\..\\x").has_value());
}

TEST_F(FilesTest, RelativePathsFollowTheCurrentDirectory) {
  EXPECT_EQ(plat::current_dir(), "C:\\");
  EXPECT_EQ(plat::full_path("x\\y"), "C:\\x\\y");
  EXPECT_EQ(plat::full_path("c:/a/./b/"), "c:\\a\\b");

  EXPECT_FALSE(plat::set_current_dir("C:\\NoSuchFolder"));
  ASSERT_TRUE(plat::set_current_dir("c:\\windows"));
  EXPECT_EQ(plat::current_dir(), "C:\\windows");
  EXPECT_EQ(plat::host_path("Temp\\a.tmp"), root.path() / "C" / "Windows" / "Temp" / "a.tmp");
  EXPECT_EQ(plat::host_path("C:Fonts"), root.path() / "C" / "Windows" / "Fonts");
  EXPECT_EQ(plat::host_path("\\x"), root.path() / "C" / "x");
  EXPECT_EQ(plat::full_path("Temp"), "C:\\windows\\Temp");

  root.make_drive('D');
  ASSERT_TRUE(plat::set_current_dir("D:\\"));
  EXPECT_EQ(plat::host_path("\\x"), root.path() / "D" / "x");
  EXPECT_EQ(plat::host_path("C:x"), root.path() / "C" / "x");
}

TEST_F(FilesTest, PathStringHelpers) {
  struct Case {
    std::string path, parent, name;
  };
  const Case cases[] = {
      {"C:\\Vql-Video\\VqlSystem.ini", "C:\\Vql-Video", "VqlSystem.ini"},
      {"C:\\Vql-Video", "C:\\", "Vql-Video"},
      {"C:\\", "C:\\", ""},
      {"C:/a/b", "C:/a", "b"},
      {"\\Rec", "\\", "Rec"},
      {"QWTM1300.ini", "", "QWTM1300.ini"},
      {"C:\\dir\\", "C:\\dir", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(plat::path_parent(c.path), c.parent);
    EXPECT_EQ(plat::path_name(c.path), c.name);
  }
  EXPECT_EQ(plat::path_join("C:\\Vql-Video", "Bottom.ini"), "C:\\Vql-Video\\Bottom.ini");
  EXPECT_EQ(plat::path_join("C:\\Vql-Video\\", "\\Bottom.ini"), "C:\\Vql-Video\\Bottom.ini");
  EXPECT_EQ(plat::path_join("C:\\", "x"), "C:\\x");
  EXPECT_EQ(plat::path_join("", "x"), "x");
  EXPECT_EQ(plat::path_join(plat::fonts_dir(), "Sys"), "C:\\Windows\\Fonts\\Sys");

  EXPECT_EQ(plat::in_windows_dir("QWTM1300.ini"), "C:\\Windows\\QWTM1300.ini");
  EXPECT_EQ(plat::in_windows_dir("C:\\Vql-Video\\Bottom.ini"), "C:\\Vql-Video\\Bottom.ini");
  EXPECT_EQ(plat::windows_dir(), "C:\\Windows");
  EXPECT_EQ(plat::templates_dir(), "C:\\Windows\\ShellNew");
  EXPECT_EQ(plat::temp_dir(), "C:\\Windows\\Temp");
  EXPECT_TRUE(plat::directory_exists(plat::fonts_dir()));
  EXPECT_TRUE(plat::directory_exists(plat::temp_dir()));
}

TEST_F(FilesTest, RenameNeverReplaces) {
  ASSERT_TRUE(plat::replace_file_atomic("C:\\a.avi", "first"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\b.avi", "second"));

  EXPECT_FALSE(plat::rename_file("C:\\a.avi", "C:\\b.avi"));
  EXPECT_FALSE(plat::rename_file("C:\\A.AVI", "c:\\B.Avi"));  // the same target in other spellings
  EXPECT_EQ(plat::read_file("C:\\a.avi", 64u << 20), "first");
  EXPECT_EQ(plat::read_file("C:\\b.avi", 64u << 20), "second");

  EXPECT_FALSE(plat::rename_file("C:\\missing.avi", "C:\\c.avi"));
  EXPECT_FALSE(plat::rename_file("C:\\a.avi", "C:\\NoFolder\\c.avi"));
  EXPECT_FALSE(plat::rename_file("C:\\a.avi", "C:\\c|.avi"));
  EXPECT_FALSE(plat::file_exists("C:\\c.avi"));

  EXPECT_TRUE(plat::rename_file("c:\\A.avi", "C:\\Windows\\Temp\\c.avi"));
  EXPECT_FALSE(plat::file_exists("C:\\a.avi"));
  EXPECT_EQ(plat::read_file("C:\\Windows\\Temp\\c.avi", 64u << 20), "first");

  // A change of case alone is a rename of the one entry.
  EXPECT_TRUE(plat::rename_file("C:\\b.avi", "C:\\B.AVI"));
  EXPECT_EQ(names(plat::list_directory("C:\\", "*.avi")), std::vector<std::string>{"B.AVI"});
  EXPECT_FALSE(plat::rename_file("C:\\B.AVI", "C:\\B.AVI"));

  // Folders move as well, with what they hold, and never onto another.
  ASSERT_TRUE(plat::create_directories("C:\\Rec\\Cam1"));
  ASSERT_TRUE(plat::create_directory("C:\\Other"));
  EXPECT_FALSE(plat::rename_file("C:\\Rec", "C:\\Other"));
  EXPECT_TRUE(plat::rename_file("C:\\Rec", "C:\\Moved"));
  EXPECT_TRUE(plat::directory_exists("C:\\moved\\cam1"));
}

// A drive on another file system (here a folder in /dev/shm): files move by
// copy, still never onto an existing file; folders do not move.
TEST_F(FilesTest, RenameAcrossFileSystems) {
  fs::path other = fs::path("/dev/shm") / ("vqltest-" + std::to_string(::getpid()) + "-drive");
  std::error_code ec;
  fs::create_directory(other, ec);
  struct stat a, b;
  if (ec || ::stat(root.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(other, ec);
    GTEST_SKIP() << "no second file system at hand";
  }
  fs::create_directory_symlink(other, root.path() / "D");
  ASSERT_TRUE(plat::replace_file_atomic("C:\\a.avi", std::string(100000, 'a')));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\b.avi", "b"));
  ASSERT_TRUE(plat::replace_file_atomic("D:\\b.avi", "other b"));
  ASSERT_TRUE(plat::create_directory("C:\\Folder"));

  EXPECT_FALSE(plat::rename_file("C:\\b.avi", "D:\\B.AVI"));
  EXPECT_EQ(plat::read_file("C:\\b.avi", 64u << 20), "b");
  EXPECT_EQ(plat::read_file("D:\\b.avi", 64u << 20), "other b");
  EXPECT_TRUE(plat::rename_file("C:\\a.avi", "D:\\a.avi"));
  EXPECT_FALSE(plat::file_exists("C:\\a.avi"));
  EXPECT_EQ(plat::read_file("D:\\a.avi", 64u << 20), std::string(100000, 'a'));
  EXPECT_FALSE(plat::rename_file("C:\\Folder", "D:\\Folder"));
  EXPECT_TRUE(plat::directory_exists("C:\\Folder"));
  // Each drive reports the size of its own file system.
  struct statvfs sv;
  ASSERT_EQ(::statvfs(other.c_str(), &sv), 0);
  EXPECT_EQ(plat::disk_space('D')->total, uint64_t(sv.f_blocks) * sv.f_frsize);
  fs::remove_all(other, ec);
}

TEST_F(FilesTest, CreateDirectoryMakesOneLevel) {
  EXPECT_FALSE(plat::create_directory("C:\\Rec\\2026-12-14"));  // parent missing
  EXPECT_FALSE(plat::directory_exists("C:\\Rec"));
  EXPECT_TRUE(plat::create_directory("C:\\Rec"));
  EXPECT_FALSE(plat::create_directory("C:\\Rec"));   // exists
  EXPECT_FALSE(plat::create_directory("c:\\REC"));   // exists in another case
  EXPECT_TRUE(plat::create_directory("c:\\rec\\2026-12-14"));
  EXPECT_TRUE(fs::is_directory(root.path() / "C" / "Rec" / "2026-12-14"));
  EXPECT_FALSE(plat::create_directory("C:\\"));
  EXPECT_FALSE(plat::create_directory("D:\\Rec"));  // no drive D

  EXPECT_TRUE(plat::create_directories("C:\\Vql-Video\\Photo\\Old"));
  EXPECT_TRUE(plat::create_directories("c:\\VQL-VIDEO\\photo"));  // all there already
  EXPECT_TRUE(plat::directory_exists("C:\\Vql-Video\\Photo\\Old"));
  EXPECT_FALSE(plat::create_directories("D:\\Rec"));  // drives are not made
  ASSERT_TRUE(plat::replace_file_atomic("C:\\file", "x"));
  EXPECT_FALSE(plat::create_directories("C:\\file\\sub"));

  // Removal: files by delete_file, empty folders by remove_directory.
  EXPECT_FALSE(plat::delete_file("C:\\Rec"));
  EXPECT_FALSE(plat::remove_directory("C:\\Vql-Video\\Photo"));  // not empty
  EXPECT_TRUE(plat::remove_directory("C:\\vql-video\\photo\\old"));
  EXPECT_FALSE(plat::remove_directory("C:\\"));
  EXPECT_FALSE(plat::remove_directory("C:\\file"));
  EXPECT_TRUE(plat::delete_file("C:\\FILE"));
  EXPECT_FALSE(plat::delete_file("C:\\file"));
  EXPECT_TRUE(fs::exists(root.path() / "C"));
}

// A new site's root may hold no folder for the drive of the Windows folder:
// making a folder on that drive makes the drive's folder too, since the
// drive is there wherever the system runs. Other drives are never made (a
// backup drive that is not there stays not there), nor the system drive
// where the site sets it absent; a failure leaves the system's reason.
TEST_F(FilesTest, CreateDirectoriesMakesTheSystemDrivesFolderOnly) {
  fs::remove_all(root.path() / "C");
  EXPECT_TRUE(plat::create_directories("C:\\Windows"));
  EXPECT_TRUE(fs::is_directory(root.path() / "C" / "Windows"));
  EXPECT_EQ(plat::drive_type('C'), plat::DriveType::Fixed);
  fs::remove_all(root.path() / "C");
  EXPECT_TRUE(plat::create_directories("c:\\vql-video\\Photo"));
  EXPECT_TRUE(fs::is_directory(root.path() / "C" / "vql-video" / "Photo"));

  errno = 0;
  EXPECT_FALSE(plat::create_directories("E:\\Backup"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(root.path() / "E"));
  EXPECT_EQ(plat::drive_type('E'), plat::DriveType::Absent);

  fs::remove_all(root.path() / "C");
  plat::override_drive_type('C', plat::DriveType::Absent);
  errno = 0;
  EXPECT_FALSE(plat::create_directories("C:\\Windows"));
  EXPECT_EQ(errno, ENODEV);
  plat::clear_drive_overrides();
  std::ofstream(root.path() / "platform.ini") << "[Drives]\r\nC=Absent\r\n";
  EXPECT_FALSE(plat::create_directories("C:\\Windows"));
  EXPECT_FALSE(fs::exists(root.path() / "C"));
  fs::remove(root.path() / "platform.ini");

  // A file in the way of the drive's folder, or of a folder on it.
  std::ofstream(root.path() / "C") << "x";
  errno = 0;
  EXPECT_FALSE(plat::create_directories("C:\\Windows"));
  EXPECT_EQ(errno, ENOTDIR);
  fs::remove(root.path() / "C");
  fs::create_directories(root.path() / "C");
  std::ofstream(root.path() / "C" / "Windows") << "x";
  errno = 0;
  EXPECT_FALSE(plat::create_directories("C:\\Windows\\Temp"));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FilesTest, AtomicReplaceLeavesNoTemporaryFile) {
  ASSERT_TRUE(plat::create_directory("C:\\Vql-Video"));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Bottom.ini", std::string(size_t(i) * 1000, 'a' + i % 26)));
  EXPECT_EQ(plat::file_size("C:\\Vql-Video\\Bottom.ini"), 19000u);
  EXPECT_EQ(plat::read_file("C:\\Vql-Video\\Bottom.ini", 64u << 20), std::string(19000, 'a' + 19));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Empty.ini", ""));
  EXPECT_EQ(plat::read_file("C:\\Vql-Video\\Empty.ini", 64u << 20), "");
  // Nothing else is left in the folder, hidden or not.
  std::vector<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(root.path() / "C" / "Vql-Video"))
    on_disk.push_back(e.path().filename().string());
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(on_disk, (std::vector<std::string>{"Bottom.ini", "Empty.ini"}));

  // The mode of the file replaced is kept (private files stay private).
  fs::path host = root.path() / "C" / "Vql-Video" / "Bottom.ini";
  ASSERT_EQ(::chmod(host.c_str(), 0600), 0);
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Bottom.ini", "x"));
  struct stat st;
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A replacement under way in another thread or process is not listed.
  std::ofstream(root.path() / "C" / "Vql-Video" / ".Bottom.ini.~tmp0123456789abcdef") << "partial";
  EXPECT_EQ(names(plat::list_directory("C:\\Vql-Video")), (std::vector<std::string>{"Bottom.ini", "Empty.ini"}));
  fs::remove(root.path() / "C" / "Vql-Video" / ".Bottom.ini.~tmp0123456789abcdef");

  // No folder to write into, or a folder in the file's place: refused, nothing made.
  EXPECT_FALSE(plat::replace_file_atomic("C:\\NoFolder\\x.ini", "x"));
  EXPECT_FALSE(plat::replace_file_atomic("C:\\Vql-Video", "x"));
  EXPECT_TRUE(plat::directory_exists("C:\\Vql-Video"));
  EXPECT_EQ(plat::list_directory("C:\\Vql-Video").size(), 2u);
}

// A whole-file read takes at most what its caller states: a file past the
// bound is refused (EFBIG) without being read into memory, even one of 2 GB.
TEST_F(FilesTest, ReadingAWholeFileKeepsToTheStatedBound) {
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Four.txt", "four"));
  {
    auto big = plat::File::open("C:\\Big.txt", plat::File::Mode::CreateNew);
    ASSERT_TRUE(big && big->truncate(uint64_t(2) << 30));
  }
  const struct {
    const char* file;
    uint64_t bound;
    std::optional<std::string> got;
  } cases[] = {
      {"C:\\Four.txt", 4, "four"},
      {"C:\\Four.txt", 100, "four"},
      {"C:\\Four.txt", 3, std::nullopt},
      {"C:\\Four.txt", 0, std::nullopt},
      {"C:\\Big.txt", 1u << 20, std::nullopt},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(plat::read_file(c.file, c.bound), c.got) << c.file << " " << c.bound;
    if (!c.got) EXPECT_EQ(errno, EFBIG) << c.file << " " << c.bound;
  }
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Empty.txt", ""));
  EXPECT_EQ(plat::read_file("C:\\Empty.txt", 0), "");
}

TEST_F(FilesTest, ReadersSeeWholeOldOrWholeNewContent) {
  const std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_TRUE(plat::replace_file_atomic("C:\\state.ini", a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      auto got = plat::read_file("C:\\STATE.INI", 64u << 20);
      if (!got || (*got != a && *got != b)) bad.fetch_add(1);
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(plat::replace_file_atomic("C:\\state.ini", i % 2 ? a : b));
  stop.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(FilesTest, FileReadsWritesAndSeeks) {
  auto f = plat::File::open("C:\\Rec.avi", plat::File::Mode::CreateAlways);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->write("RIFF0000AVI ", 12), 12);
  EXPECT_EQ(f->tell(), 12);
  EXPECT_EQ(f->pwrite("1234", 4, 4), 4);
  EXPECT_EQ(f->size(), 12);
  char buf[16] = {};
  EXPECT_EQ(f->pread(buf, 12, 0), 12);
  EXPECT_EQ(std::string(buf, 12), "RIFF1234AVI ");
  ASSERT_TRUE(f->seek(8));
  EXPECT_EQ(f->read(buf, 16), 4);  // short at the end of the file
  EXPECT_EQ(f->read(buf, 16), 0);
  EXPECT_TRUE(f->truncate(4));
  EXPECT_EQ(f->size(), 4);
  EXPECT_TRUE(f->flush());
  plat::File moved = std::move(*f);
  EXPECT_FALSE(f->is_open());
  EXPECT_TRUE(moved.is_open());
  moved.close();
  EXPECT_EQ(moved.read(buf, 1), -1);

  auto app = plat::File::open("c:\\rec.AVI", plat::File::Mode::Append);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->write("++", 2), 2);
  app->close();
  EXPECT_EQ(plat::read_file("C:\\Rec.avi", 64u << 20), "RIFF++");

  EXPECT_FALSE(plat::File::open("C:\\missing", plat::File::Mode::Read).has_value());
  EXPECT_FALSE(plat::File::open("C:\\missing", plat::File::Mode::ReadWrite).has_value());
  EXPECT_FALSE(plat::File::open("C:\\Windows", plat::File::Mode::Read).has_value());
  auto keep = plat::File::open("C:\\Rec.avi", plat::File::Mode::OpenOrCreate);
  ASSERT_TRUE(keep.has_value());
  EXPECT_EQ(keep->size(), 6);
  auto ro = plat::File::open("C:\\Rec.avi", plat::File::Mode::Read);
  ASSERT_TRUE(ro.has_value());
  EXPECT_EQ(ro->write("x", 1), -1);
}

TEST_F(FilesTest, WriteLockIsSeenByOtherOpensAndEndsWithClose) {
  const char* path = "C:\\Rec\\1-20261214-0530.avi";
  ASSERT_TRUE(plat::create_directory("C:\\Rec"));
  auto writer = plat::File::open(path, plat::File::Mode::CreateAlways);
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE(plat::is_write_locked(path));
  ASSERT_TRUE(writer->lock_write());
  EXPECT_TRUE(plat::is_write_locked(path));
  EXPECT_TRUE(plat::is_write_locked("c:\\REC\\1-20261214-0530.AVI"));

  // A second open in this very process conflicts too.
  auto other = plat::File::open(path, plat::File::Mode::ReadWrite);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->lock_write());

  // And another process sees it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(plat::is_write_locked(path) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  writer->unlock();
  EXPECT_FALSE(plat::is_write_locked(path));
  ASSERT_TRUE(writer->lock_write());
  writer->close();
  EXPECT_FALSE(plat::is_write_locked(path));
  EXPECT_TRUE(other->lock_write());
  EXPECT_TRUE(plat::is_write_locked(path));
  other.reset();
  EXPECT_FALSE(plat::is_write_locked(path));

  auto reader = plat::File::open(path, plat::File::Mode::Read);
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->lock_write());  // a write lock needs a file open for writing
  EXPECT_FALSE(plat::is_write_locked("C:\\Rec\\missing.avi"));
}

TEST_F(FilesTest, DriveTypesAndSpaceWithOverrides) {
  EXPECT_EQ(plat::drive_type('C'), plat::DriveType::Fixed);
  EXPECT_EQ(plat::drive_type('c'), plat::DriveType::Fixed);
  EXPECT_EQ(plat::drive_type('D'), plat::DriveType::Absent);
  EXPECT_EQ(plat::drive_type('1'), plat::DriveType::Absent);
  EXPECT_EQ(plat::logical_drives(), "C");
  EXPECT_FALSE(plat::disk_space('D').has_value());

  auto real = plat::disk_space('C');
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(real->total, 0u);
  EXPECT_LE(real->free, real->total);

  root.make_drive('E');
  root.make_drive('D');
  EXPECT_EQ(plat::logical_drives(), "CDE");
  plat::override_drive_type('e', plat::DriveType::CdRom);
  plat::override_drive_type('F', plat::DriveType::Remote);
  plat::override_drive_type('D', plat::DriveType::Absent);
  plat::override_disk_space('C', {1000u << 20, 3u << 20});
  plat::override_disk_space('D', {1, 1});
  EXPECT_EQ(plat::drive_type('E'), plat::DriveType::CdRom);
  EXPECT_EQ(plat::drive_type('F'), plat::DriveType::Remote);
  EXPECT_EQ(plat::drive_type('D'), plat::DriveType::Absent);
  EXPECT_EQ(plat::logical_drives(), "CEF");
  EXPECT_EQ(plat::disk_space('C')->total, 1000u << 20);
  EXPECT_EQ(plat::disk_space('c')->free, 3u << 20);
  EXPECT_FALSE(plat::disk_space('D').has_value());  // an absent drive has no size

  plat::clear_drive_overrides();
  EXPECT_EQ(plat::logical_drives(), "CDE");
  EXPECT_EQ(plat::drive_type('E'), plat::DriveType::Fixed);
  EXPECT_EQ(plat::disk_space('C')->total, real->total);
}

TEST_F(FilesTest, AQuotaDriveIsAsFullAsItsFilesMakeIt) {
  vqltest::TempRoot root;
  root.make_drive('D');
  plat::override_disk_quota('D', 10u << 20);
  EXPECT_EQ(plat::disk_space('D')->total, 10u << 20);
  EXPECT_EQ(plat::disk_space('D')->free, 10u << 20);
  ASSERT_TRUE(plat::create_directories("D:\\a\\b"));
  auto f = plat::File::open("D:\\a\\b\\big.bin", plat::File::Mode::CreateAlways);
  ASSERT_TRUE(f && f->truncate(4u << 20));  // sparse: counted whole
  ASSERT_TRUE(plat::replace_file_atomic("D:\\small.txt", "12345"));
  EXPECT_EQ(plat::disk_space('D')->free, (6u << 20) - 5);
  ASSERT_TRUE(f->truncate(20u << 20));
  EXPECT_EQ(plat::disk_space('D')->free, 0u);  // over the size: nothing free
  plat::clear_drive_overrides();
  EXPECT_GT(plat::disk_space('D')->total, 10u << 20);
}

// Folders come and go on a recording drive while its room is counted (a
// camera's day folder made, an emptied one removed): the files elsewhere
// still count, so a full drive never looks as if it had room.
TEST_F(FilesTest, AQuotaDriveCountsItsFilesWhileFoldersComeAndGo) {
  vqltest::TempRoot root;
  root.make_drive('D');
  plat::override_disk_quota('D', 100u << 20);
  for (int n = 0; n < 8; ++n) {
    const std::string folder = "D:\\kept" + std::to_string(n);
    ASSERT_TRUE(plat::create_directories(folder));
    auto f = plat::File::open(folder + "\\alarm.avi", plat::File::Mode::CreateAlways);
    ASSERT_TRUE(f && f->truncate(1u << 20));
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    const fs::path base = root.path() / "D";
    for (int i = 0; !done; ++i) {
      const fs::path day = base / ("day" + std::to_string(i % 4)) / "cam";
      std::error_code ec;
      fs::create_directories(day, ec);
      fs::remove_all(day.parent_path(), ec);
    }
  });
  int looks = 0;
  for (; looks < 2000; ++looks)
    if (plat::disk_space('D')->free > (92u << 20)) break;
  done = true;
  churn.join();
  EXPECT_EQ(looks, 2000) << "a count left kept files out";
  plat::clear_drive_overrides();
}

TEST_F(FilesTest, DriveOverridesFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        plat::override_disk_space('C', {uint64_t(t) * 1000 + 100, uint64_t(t) * 1000});
        plat::override_drive_type('R', t % 2 ? plat::DriveType::Removable : plat::DriveType::Remote);
        auto s = plat::disk_space('C');
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->total - s->free, 100u);  // always one whole record
        EXPECT_NE(plat::drive_type('R'), plat::DriveType::Absent);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(FilesTest, ListDirectoryMatchesWindowsWildcards) {
  ASSERT_TRUE(plat::create_directory("C:\\Rec"));
  for (const char* n : {"A-1.avi", "a-2.AVI", "B-1.avi", "notes.txt", "README", "摄像机1.avi"})
    ASSERT_TRUE(plat::replace_file_atomic(plat::path_join("C:\\Rec", n), "12345"));
  ASSERT_TRUE(plat::create_directory("C:\\Rec\\Sub.avi"));

  struct Case {
    const char* pattern;
    std::vector<std::string> expected;  // in case-insensitive name order
  };
  const std::vector<std::string> all = {"A-1.avi", "a-2.AVI", "B-1.avi", "notes.txt", "README", "Sub.avi", "摄像机1.avi"};
  const Case cases[] = {
      {"*", all},
      {"*.*", all},
      {"*.avi", {"A-1.avi", "a-2.AVI", "B-1.avi", "Sub.avi", "摄像机1.avi"}},
      {"A-*", {"A-1.avi", "a-2.AVI"}},
      {"?-1.AVI", {"A-1.avi", "B-1.avi"}},
      {"???1.avi", {"摄像机1.avi"}},  // '?' is one character, not one byte
      {"readme", {"README"}},
      {"*.tx?", {"notes.txt"}},
      {"*-*.*i", {"A-1.avi", "a-2.AVI", "B-1.avi"}},
      {"nothing*", {}},
      {"A-1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(names(plat::list_directory("c:\\REC", c.pattern)), c.expected);
  }
  auto entries = plat::list_directory("C:\\Rec", "*");
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.is_dir, e.name == "Sub.avi");
    EXPECT_EQ(e.size, e.is_dir ? 0u : 5u);
    EXPECT_GT(e.mtime_unix, 1600000000);
  }
  EXPECT_TRUE(plat::list_directory("C:\\NoSuchFolder").empty());
  EXPECT_TRUE(plat::list_directory("C:\\Rec\\A-1.avi").empty());
  EXPECT_TRUE(plat::list_directory("C:\\", "Rec\\*").empty());
}

// Listing names only gives the entries and kinds of the full listing, links
// taken as what they lead to and broken ones left out, without sizes or times.
TEST_F(FilesTest, ListingNamesOnlyGivesTheSameEntriesAndKinds) {
  ASSERT_TRUE(plat::create_directory("C:\\Rec"));
  for (const char* n : {"R-1.avi", "r-0.AVI", "A-2.avi", "notes.txt"})
    ASSERT_TRUE(plat::replace_file_atomic(plat::path_join("C:\\Rec", n), "12345"));
  ASSERT_TRUE(plat::create_directory("C:\\Rec\\Sub.avi"));
  const fs::path rec = root.path() / "C" / "Rec";
  fs::create_directory_symlink(rec / "Sub.avi", rec / "ToFolder.avi");
  fs::create_symlink(rec / "A-2.avi", rec / "ToFile.avi");
  fs::create_symlink(rec / "Gone.avi", rec / "Broken.avi");
  ASSERT_EQ(::mkfifo((rec / "Pipe.avi").c_str(), 0600), 0);

  auto kinds = [](const std::vector<plat::DirEntry>& v) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : v) out.emplace_back(e.name, e.is_dir);
    return out;
  };
  for (const char* pattern : {"*", "*.avi", "?-?.avi", "to*", "nothing*"}) {
    SCOPED_TRACE(pattern);
    const auto full = plat::list_directory("c:\\rec", pattern);
    const auto light = plat::list_directory_names("c:\\rec", pattern);
    EXPECT_EQ(kinds(light), kinds(full));
    for (const auto& e : light) EXPECT_EQ(e.size + uint64_t(e.mtime_unix), 0u) << e.name;
  }
  using Kinds = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(kinds(plat::list_directory_names("C:\\Rec", "*.avi")),
            (Kinds{{"A-2.avi", false}, {"Pipe.avi", false}, {"r-0.AVI", false}, {"R-1.avi", false},
                   {"Sub.avi", true}, {"ToFile.avi", false}, {"ToFolder.avi", true}}));
  EXPECT_TRUE(plat::list_directory_names("C:\\NoSuchFolder").empty());
  EXPECT_TRUE(plat::list_directory_names("C:\\", "Rec\\*").empty());
}

TEST_F(FilesTest, ThreadsCreatingTheSameFoldersAndFiles) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 50; ++i) {
        std::string dir = "C:\\Rec\\Cam" + std::to_string(i % 5) + "\\Day";
        if (!plat::create_directories(dir)) failures.fetch_add(1);
        std::string file = dir + "\\T" + std::to_string(t) + "-" + std::to_string(i) + ".avi";
        if (!plat::replace_file_atomic(file, file)) failures.fetch_add(1);
        if (plat::read_file(file, 64u << 20) != file) failures.fetch_add(1);
        if (t == 0) plat::set_current_dir(i % 2 ? "C:\\Windows" : "C:\\");
        else if (plat::current_dir().empty()) failures.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  size_t files = 0;
  for (int c = 0; c < 5; ++c) files += plat::list_directory("C:\\REC\\cam" + std::to_string(c) + "\\day", "*.avi").size();
  EXPECT_EQ(files, 200u);
}

// A named pipe or a device where the system expects a file: every reader
// refuses it at once instead of waiting for a writer that never comes (or
// reading /dev/zero without end), and writers leave it alone.
TEST_F(FilesTest, PipesAndDevicesInPlaceOfFilesAreRefusedAtOnce) {
  const fs::path pipe = root.path() / "C" / "Pipe.ini";
  const fs::path reg_pipe = root.path() / "registry" / "HKEY_LOCAL_MACHINE.reg";
  const fs::path settings_pipe = root.path() / "platform.ini";
  fs::create_directories(reg_pipe.parent_path());
  for (const auto& p : {pipe, reg_pipe, settings_pipe}) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  fs::create_symlink("/dev/zero", root.path() / "C" / "Zero.ini");
  fs::create_directory(root.path() / "C" / "Folder.ini");

  using Mode = plat::File::Mode;
  const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
      {"read_file on a pipe", [] { return !plat::read_file("C:\\pipe.ini", 64u << 20); }},
      {"read_file on a link to a device", [] { return !plat::read_file("C:\\Zero.ini", 64u << 20); }},
      {"read_file on a folder", [] { return !plat::read_file("C:\\Folder.ini", 64u << 20); }},
      {"open to read", [] { return !plat::File::open("C:\\Pipe.ini", Mode::Read); }},
      {"open to read and write", [] { return !plat::File::open("C:\\Pipe.ini", Mode::ReadWrite); }},
      {"open to append", [] { return !plat::File::open("C:\\Pipe.ini", Mode::Append); }},
      {"open or create", [] { return !plat::File::open("C:\\Pipe.ini", Mode::OpenOrCreate); }},
      {"create always", [] { return !plat::File::open("C:\\Pipe.ini", Mode::CreateAlways); }},
      {"append_file", [] { return !plat::append_file("C:\\Pipe.ini", "x"); }},
      {"write-lock test", [] { return !plat::is_write_locked("C:\\Pipe.ini"); }},
      {"ini read", [] { return plat::get_private_profile_string("S", "K", "def", "C:\\Pipe.ini") == "def"; }},
      {"ini write", [] { return !plat::write_private_profile_string("S", "K", std::string_view("v"), "C:\\Pipe.ini"); }},
      {"registry read", [] { return !plat::RegKey::open(plat::RegRoot::LocalMachine, "Software\\Orvn", false); }},
      {"registry write", [] { return !plat::RegKey::open(plat::RegRoot::LocalMachine, "Software\\Orvn", true); }},
      {"platform settings", [] { return plat::platform_setting("Serial", "COM1", "def") == "def"; }},
  };
  for (const auto& [what, refused] : cases) {
    auto done = std::async(std::launch::async, refused);
    // A generous bound: a refusal takes microseconds, a hang for ever.
    const bool at_once = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(at_once) << what << " waited on the pipe";
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      // Lets a hung reader go: a writer comes and leaves at once.
      for (const auto& p : {pipe, reg_pipe, settings_pipe}) {
        int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
    EXPECT_TRUE(done.get()) << what << " was not refused";
  }
  for (const auto& p : {pipe, reg_pipe, settings_pipe}) EXPECT_TRUE(fs::is_fifo(p)) << p;
}

// A symbolic link to a regular file is followed when reading and when a
// file is opened to be changed: a site may put a drive's folder or a single
// file on another disk that way. Appends go through a linked folder, never
// through a link in the file's own place (next test).
TEST_F(FilesTest, LinksToRegularFilesAreReadAndWritten) {
  const fs::path elsewhere = root.path() / "other-disk";
  fs::create_directories(elsewhere / "Video");
  fs::create_directory_symlink(elsewhere, root.path() / "D");
  {
    std::ofstream(elsewhere / "Video" / "a.ini") << "[S]\r\nK=disk\r\n";
  }
  fs::create_symlink(elsewhere / "Video" / "a.ini", root.path() / "C" / "Linked.ini");
  EXPECT_EQ(plat::read_file("D:\\Video\\A.ini", 64u << 20), "[S]\r\nK=disk\r\n");
  EXPECT_EQ(plat::get_private_profile_string("S", "K", "", "C:\\Linked.ini"), "disk");
  EXPECT_TRUE(plat::write_private_profile_string("S", "K", std::string_view("two"), "D:\\Video\\a.ini"));
  EXPECT_EQ(plat::get_private_profile_string("S", "K", "", "C:\\Linked.ini"), "two");
  {
    auto f = plat::File::open("C:\\Linked.ini", plat::File::Mode::ReadWrite);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("x", 1), 1);
  }
  EXPECT_TRUE(plat::append_file("D:\\Video\\a.ini", "y"));
  EXPECT_EQ(plat::read_file("C:\\Linked.ini", 64u << 20), "xS]\r\nK=two\r\ny");
}

// Creating a file anew never writes through a link that stands in its place,
// nor does creating a new one, appending to one (a log) or opening one that
// may be missing (a journal); the link and what it leads to stay as they
// were, and the refusal of an append or an open-or-create is said on
// standard error once per file. Listings leave out names with a backslash,
// which no Windows path can reach.
TEST_F(FilesTest, NewFilesAreNeverWrittenThroughALinkAndBackslashNamesAreNotListed) {
  ASSERT_TRUE(plat::create_directory("C:\\Set"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\precious.dat", "keep me"));
  const fs::path set = root.path() / "C" / "Set";
  fs::create_symlink(root.path() / "C" / "precious.dat", set / "Copy.tmp");
  fs::create_symlink(root.path() / "C" / "missing.dat", set / "Dangling.tmp");
  using Mode = plat::File::Mode;
  ::testing::internal::CaptureStderr();
  for (const char* name : {"C:\\Set\\Copy.tmp", "C:\\Set\\Dangling.tmp"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(plat::File::open(name, Mode::CreateAlways));
    EXPECT_FALSE(plat::File::open(name, Mode::CreateNew));
    EXPECT_FALSE(plat::File::open(name, Mode::OpenOrCreate));
    EXPECT_FALSE(plat::File::open(name, Mode::Append));
    EXPECT_FALSE(plat::append_file(name, "line\r\n"));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "platform: C:\\Set\\Copy.tmp is not written: a symbolic link stands in its place (" +
                      (set / "Copy.tmp").string() + ")\n" +
                      "platform: C:\\Set\\Dangling.tmp is not written: a symbolic link stands in its place (" +
                      (set / "Dangling.tmp").string() + ")\n");
  EXPECT_EQ(*plat::read_file("C:\\precious.dat", 64u << 20), "keep me");
  EXPECT_FALSE(fs::exists(root.path() / "C" / "missing.dat"));
  EXPECT_TRUE(fs::is_symlink(set / "Copy.tmp"));
  // A plain file is still replaced by CreateAlways.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Set\\Plain.tmp", "old"));
  {
    auto f = plat::File::open("C:\\Set\\Plain.tmp", Mode::CreateAlways);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("new", 3), 3);
  }
  EXPECT_EQ(*plat::read_file("C:\\Set\\Plain.tmp", 64u << 20), "new");

  { std::ofstream(set / "Odd\\Name.tmp") << "x"; }
  for (const bool names_only : {false, true}) {
    SCOPED_TRACE(names_only);
    const auto list = names_only ? plat::list_directory_names("C:\\Set") : plat::list_directory("C:\\Set");
    std::vector<std::string> got;
    for (const auto& e : list) got.push_back(e.name);
    EXPECT_EQ(got, (std::vector<std::string>{"Copy.tmp", "Plain.tmp"}));
  }
}

// A file inside a folder, not a folder, not a missing file, not a link that
// leads out of the folder, and not the folder's neighbour of a longer name.
TEST_F(FilesTest, FileWithinFollowsLinksToTheirRealPlace) {
  const fs::path dir = root.path() / "C" / "Tools" / "Configuration";
  fs::create_directories(dir / "Sub");
  fs::create_directories(root.path() / "C" / "Tools" / "ConfigurationX");
  std::ofstream(dir / "Users.exe") << "x";
  std::ofstream(dir / "Sub" / "Deep.exe") << "x";
  std::ofstream(root.path() / "C" / "Tools" / "Outside.exe") << "x";
  std::ofstream(root.path() / "C" / "Tools" / "ConfigurationX" / "Next.exe") << "x";
  fs::create_symlink(root.path() / "C" / "Tools" / "Outside.exe", dir / "Out.exe");
  fs::create_symlink(dir / "Users.exe", dir / "In.exe");
  const std::string folder = "C:\\Tools\\Configuration";
  struct Case {
    const char* path;
    bool within;
  } cases[] = {
      {"C:\\Tools\\Configuration\\Users.exe", true},
      {"c:\\tools\\configuration\\USERS.EXE", true},
      {"C:\\Tools\\Configuration\\Sub\\Deep.exe", true},
      {"C:\\Tools\\Configuration\\In.exe", true},
      {"C:\\Tools\\Configuration\\Out.exe", false},
      {"C:\\Tools\\Configuration\\Missing.exe", false},
      {"C:\\Tools\\Configuration\\Sub", false},
      {"C:\\Tools\\Configuration\\..\\Outside.exe", false},
      {"C:\\Tools\\ConfigurationX\\Next.exe", false},
      {"C:\\Tools\\Outside.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::file_within(folder, c.path), c.within) << c.path;
  EXPECT_FALSE(plat::file_within("C:\\Tools\\Missing", "C:\\Tools\\Outside.exe"));
}

}  // namespace
