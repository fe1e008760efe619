// The files the platform names itself, each with something put in its place
// that must not be written: a link (to a file of the tester's own, or to
// nowhere), a second name (a hard link of another file of the same owner), or
// for a file that holds secrets a file of another user. The real path that
// writes the file runs twice; the file the link leads to stays as it was,
// the caller goes on, and the refusal is said once on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/power.h"
#include "platform/testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

enum class Plant { Link, DanglingLink, SecondName, OtherOwner };

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr uid_t kOtherUser = 4242;
const char kKept[] = "the tester's own file\n";

struct Row {
  const char* name;
  Plant plant;
  // The host place of the file; may write once to have the platform name it.
  std::function<fs::path(const fs::path& root)> place;
  // The real path that writes the file; true when its caller goes on as it should.
  std::function<bool()> run;
  const char* said;  // the reason said once
};

const char kLinkSaid[] = "is not written: a symbolic link stands in its place";
const char kSecondNameSaid[] = "is not written: the file has a second name (another link to it)";
const char kOwnerSaid[] = "is not written: another user owns the file, and it would hold secrets";

// The lock file of an ini file, as the platform names it: made by one write.
fs::path ini_lock(const fs::path& root) {
  EXPECT_TRUE(plat::write_private_profile_string("S", "K", std::string_view("1"), "C:\\Locked.ini"));
  std::vector<fs::path> locks;
  for (const auto& e : fs::directory_iterator(root / ".locks")) locks.push_back(e.path());
  EXPECT_EQ(locks.size(), 1u);
  fs::remove(locks.at(0));
  return locks.at(0);
}

std::vector<Row> rows() {
  auto spawn_with_output = [](const fs::path& out, bool both) {
    plat::SpawnOptions so;
    so.stdout_path = out.string();
    if (both) so.stderr_path = out.string();
    return !plat::spawn_process({"echo", "tool output"}, so).has_value();
  };
  return {
      {"power log, link", Plant::Link, [](const fs::path& r) { return r / "power-requests.log"; },
       [] { return plat::power_off(); }, kLinkSaid},
      {"power log, second name", Plant::SecondName, [](const fs::path& r) { return r / "power-requests.log"; },
       [] { return plat::reboot(); }, kSecondNameSaid},
      {"ini lock file, link to nowhere", Plant::DanglingLink, ini_lock,
       // Without its lock the write is not made (two writers would lose each other's keys); it fails.
       [] { return !plat::write_private_profile_string("S", "K", std::string_view("2"), "C:\\Locked.ini"); },
       kLinkSaid},
      {"settings file, link", Plant::Link, [](const fs::path& r) { return r / "C" / "Site.ini"; },
       [] { return !plat::write_private_profile_string("S", "K", std::string_view("v"), "C:\\Site.ini"); },
       kLinkSaid},
      {"whole file replaced, link", Plant::Link, [](const fs::path& r) { return r / "C" / "State.dat"; },
       [] { return !plat::replace_file_atomic("C:\\State.dat", "new"); }, kLinkSaid},
      {"started tool's output, link", Plant::Link, [](const fs::path& r) { return r / "disktool-1.log"; },
       [=] { return spawn_with_output(plat::vql_root() / "disktool-1.log", true); }, kLinkSaid},
      {"started tool's output, link to nowhere", Plant::DanglingLink,
       [](const fs::path& r) { return r / "xorriso.log"; },
       [=] { return spawn_with_output(plat::vql_root() / "xorriso.log", false); }, kLinkSaid},
      {"started tool's output, second name", Plant::SecondName,
       [](const fs::path& r) { return r / "preview-1.log"; },
       [=] { return spawn_with_output(plat::vql_root() / "preview-1.log", true); }, kSecondNameSaid},
      {"log appended, second name", Plant::SecondName, [](const fs::path& r) { return r / "C" / "Error.txt"; },
       [] { return !plat::append_file("C:\\Error.txt", "line\r\n"); }, kSecondNameSaid},
      {"secret appended, another user's file", Plant::OtherOwner,
       [](const fs::path& r) { return r / "C" / "User_Pass.Dat"; },
       [] { return !plat::File::open("C:\\User_Pass.Dat", plat::File::Mode::AppendSecret); }, kOwnerSaid},
      {"secret appended, second name", Plant::SecondName, [](const fs::path& r) { return r / "C" / "User_Pass.Dat"; },
       [] { return !plat::File::open("C:\\User_Pass.Dat", plat::File::Mode::AppendSecret); }, kSecondNameSaid},
      {"secret kept to its owner, another user's file", Plant::OtherOwner,
       [](const fs::path& r) { return r / "C" / "Pass.ini"; },
       [] { return !plat::restrict_to_owner("C:\\Pass.ini"); }, kOwnerSaid},
  };
}

class OwnFiles : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { ::unsetenv("VQL_POWER"); }
  vqltest::TempRoot root_;
};

TEST_P(OwnFiles, WhatStandsInTheFilesPlaceIsLeftAloneAndSaidOnce) {
  const Row row = rows()[GetParam()];
  SCOPED_TRACE(row.name);
  if (row.plant == Plant::OtherOwner && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const fs::path place = row.place(root_.path());
  const fs::path kept = root_.path() / "kept.txt";
  const fs::path nowhere = root_.path() / "made-through-link";
  { std::ofstream(kept, std::ios::binary) << kKept; }
  fs::create_directories(place.parent_path());
  switch (row.plant) {
    case Plant::Link: fs::create_symlink(kept, place); break;
    case Plant::DanglingLink: fs::create_symlink(nowhere, place); break;
    case Plant::SecondName: fs::create_hard_link(kept, place); break;
    case Plant::OtherOwner:
      fs::copy_file(kept, place);
      ASSERT_EQ(::chmod(place.c_str(), 0666), 0);
      ASSERT_EQ(::chown(place.c_str(), kOtherUser, kOtherUser), 0);
      break;
  }
  ::testing::internal::CaptureStderr();
  const bool first = row.run();
  const bool second = row.run();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(count_of(said, row.said), 1u) << said;
  EXPECT_EQ(count_of(said, "(" + place.string() + ")"), 1u) << said;
  EXPECT_EQ(slurp(kept), kKept);
  EXPECT_FALSE(fs::exists(nowhere));
  struct stat st {};
  ASSERT_EQ(::lstat(place.c_str(), &st), 0);
  switch (row.plant) {
    case Plant::Link:
    case Plant::DanglingLink: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
    case Plant::SecondName: EXPECT_EQ(st.st_nlink, 2u); break;
    case Plant::OtherOwner:
      EXPECT_EQ(st.st_uid, kOtherUser);
      EXPECT_EQ(st.st_mode & 07777, 0666u);
      EXPECT_EQ(slurp(place), kKept);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OwnFiles, ::testing::Range<size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n;
                           for (char c : std::string(rows()[i.param].name)) n += std::isalnum(uint8_t(c)) ? c : '_';
                           return n;
                         });

// Without anything in the way the same paths write: a started tool's two
// streams share one log begun afresh, a secret's file is made its owner's
// alone, and a file the user names is written through the link the user's
// name leads through (the user chose it).
TEST(OwnFilesPlain, TheSamePathsWriteWhenNothingStandsInTheWay) {
  vqltest::TempRoot root;
  const fs::path log = root.path() / "disktool-1.log";
  { std::ofstream(log) << "an older run's output that is longer\n"; }
  plat::SpawnOptions so;
  so.stdout_path = so.stderr_path = log.string();
  auto pid = plat::spawn_process({"sh", "-c", "echo out; echo err >&2"}, so);
  ASSERT_TRUE(pid);
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), 0);
  EXPECT_EQ(slurp(log), "out\nerr\n");

  {
    auto f = plat::File::open("C:\\User_Pass.Dat", plat::File::Mode::AppendSecret);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("1:[x]\r\n", 7), 7);
  }
  struct stat st {};
  ASSERT_EQ(::stat((root.path() / "C" / "User_Pass.Dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::chmod((root.path() / "C" / "User_Pass.Dat").c_str(), 0644), 0);
  EXPECT_TRUE(plat::File::open("C:\\User_Pass.Dat", plat::File::Mode::AppendSecret));
  ASSERT_EQ(::stat((root.path() / "C" / "User_Pass.Dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const fs::path chosen = root.path() / "Pictures" / "snap.bmp";
  fs::create_directories(chosen.parent_path());
  { std::ofstream(chosen) << "old picture"; }
  fs::create_symlink(chosen, root.path() / "shortcut.bmp");
  EXPECT_TRUE(plat::replace_user_file(root.path() / "shortcut.bmp", "new picture"));
  EXPECT_EQ(slurp(chosen), "new picture");
  EXPECT_TRUE(fs::is_symlink(root.path() / "shortcut.bmp"));
}

}  // namespace
