// The forward file "C:\User_Pass.Dat" holds the forwarded users and
// passwords: with a link (to a file of the tester's own), a second name, or a
// file of another user in its place, the real window receives alarms with
// forwarding on; the file in the way is left as it was, the alarms are still
// listed and sent to the forwarding window, and the refusal is said once.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fixture.h"
#include "platform/files.h"

using namespace bwtest;
namespace fs = std::filesystem;

namespace {

enum class Plant { Link, SecondName, OtherOwner };

// Each run gets one Plant through GetParam; the root folder, open() and the senders come from
// Receiver.
struct ForwardFile : Receiver, ::testing::WithParamInterface<Plant> {};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Searching resumes one character after each hit, so overlapping hits count too: "aa" in "aaa"
// gives 2.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_P(ForwardFile, WhatStandsInItsPlaceIsLeftAloneTheAlarmsGoOnAndItIsSaidOnce) {
  const Plant plant = GetParam();
  // Skipped before anything is written, since chown to another user fails without root.
  if (plant == Plant::OtherOwner && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // Must stand before open(), which starts the receiver on these options; SEND_WINS has to equal
  // the title of the sink window made below.
  std::ofstream(root.path() / "C" / "Windows" / "Alarm_Option.Ini")
      << "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=Alarm Sink\r\n";
  const fs::path dat = root.path() / "C" / "User_Pass.Dat";
  const fs::path kept = root.path() / "kept.txt";
  const std::string before = "the tester's own file\r\n";
  { std::ofstream(kept, std::ios::binary) << before; }
  const char* reason = "";
  switch (plant) {
    case Plant::Link:
      fs::create_symlink(kept, dat);
      reason = "a symbolic link stands in its place";
      break;
    case Plant::SecondName:
      // Both names now lead to one inode, so a write through dat would show in kept.
      fs::create_hard_link(kept, dat);
      reason = "the file has a second name (another link to it)";
      break;
    case Plant::OtherOwner:
      fs::copy_file(kept, dat);
      // Everyone may write the file, which leaves its owner as the only ground for refusing it.
      ASSERT_EQ(::chmod(dat.c_str(), 0666), 0);
      ASSERT_EQ(::chown(dat.c_str(), 4242, 4242), 0);
      reason = "another user owns the file, and it would hold secrets";
      break;
  }
  std::vector<plat::Msg> got;
  const plat::Hwnd sink = plat::create_window("Sink", "Alarm Sink", [&](const plat::Msg& m) {
    got.push_back(m);
    return plat::LResult(1);
  });
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(open());
  auto s = sender();
  // Two alarms, the first with a user and password: a refusal said per alarm would be counted as 2
  // below.
  AlarmFields f = alarm(3, "10.0.0.5");
  f.user = "guard";
  f.password = "pw";
  send_all(s, record(f));
  send_all(s, record(alarm(4, "10.0.0.5")));
  // Kept in a variable and checked later, so that the capture of standard error is ended first
  // even when the wait fails.
  const bool listed = pump_until([&] { return history_rows() == 2; });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(listed);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(count_of(said, std::string("C:\\User_Pass.Dat is not written: ") + reason + " (" + dat.string() + ")"),
            1u)
      << said;
  EXPECT_EQ(slurp(kept), before);
  struct stat st {};
  // lstat looks at the name itself; stat would follow the link to kept and S_ISLNK would be false.
  ASSERT_EQ(::lstat(dat.c_str(), &st), 0);
  if (plant == Plant::Link) EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Removing or replacing dat would drop the count to 1.
  if (plant == Plant::SecondName) EXPECT_EQ(st.st_nlink, 2u);
  if (plant == Plant::OtherOwner) {
    EXPECT_EQ(st.st_uid, 4242u);
    // The mask strips the file type bits: 0100666 becomes 0666.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(slurp(dat), before);
  }
  plat::destroy_window(sink);
}

INSTANTIATE_TEST_SUITE_P(InItsPlace, ForwardFile,
                         ::testing::Values(Plant::Link, Plant::SecondName, Plant::OtherOwner),
                         [](const ::testing::TestParamInfo<Plant>& i) {
                           // These names end the test names in place of the indexes 0 to 2, and
                           // must be unique.
                           return i.param == Plant::Link         ? std::string("Link")
                                  : i.param == Plant::SecondName ? std::string("SecondName")
                                                                 : std::string("OtherOwner");
                         });

}  // namespace
