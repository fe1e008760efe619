// The single-instance lock: exclusive between processes and within one, held
// for the life of the process, and never passed on to programs it starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/messages.h"
#include "platform/messages_internal.h"
#include "platform/tests/helpers/msg_child.h"

namespace {

int try_in_child(const std::string& name) {
  msgtest::Child c({VQL_MSG_PEER, "lock-try", name});
  return c.wait();
}

TEST(InstanceLock, OneHolderPerName) {
  const std::string name = "ORVN_TKX5100_Q24VT Mutex";
  ASSERT_EQ(try_in_child(name), 0);  // free before we take it (the child's ended with it)
  ASSERT_EQ(plat::acquire_instance_lock(name), plat::InstanceLock::kTaken);
  EXPECT_EQ(plat::acquire_instance_lock(name), plat::InstanceLock::kHeld);  // a second time in this process
  EXPECT_EQ(try_in_child(name), 1);                  // another process
  // Names are case-sensitive and kept apart whatever characters they hold.
  for (const char* other : {"orvn_tkx5100_q24vt mutex", "ORVN_TKX5100_Q24VT_Mutex",
                            "ORVN_TKX5100_Q24VT%20Mutex", "Global\\a/b"}) {
    EXPECT_EQ(plat::acquire_instance_lock(other), plat::InstanceLock::kTaken) << other;
    EXPECT_EQ(try_in_child(other), 1) << other;
  }
}

TEST(InstanceLock, ProgramsStartedByTheHolderDoNotHoldIt) {
  const std::string name = "Reeldesk single instance";
  // The first process takes the lock, starts a program that keeps running,
  // and ends. Had the program inherited the lock, nobody could take it now.
  msgtest::Child first({VQL_MSG_PEER, "lock-hold", name, VQL_MSG_PEER}, true);
  auto started = first.line();
  ASSERT_TRUE(started && started->rfind("child ", 0) == 0) << started.value_or("(nothing)");
  const pid_t grandchild = std::stoi(started->substr(6));
  EXPECT_EQ(first.wait(), 0);
  ASSERT_EQ(::kill(grandchild, 0), 0) << "the started program should still run";
  EXPECT_EQ(try_in_child(name), 0);
  ASSERT_EQ(plat::acquire_instance_lock(name), plat::InstanceLock::kTaken);
  EXPECT_EQ(try_in_child(name), 1);
  first.close_stdin();  // the started program reads its input to the end and exits
}

// Something else in the lock file's place (a link to another file, a link
// to nothing, a second name of another file, a folder) means the lock cannot
// be taken, here and in another process: it is not a copy that holds it.
// With the thing gone the lock is taken.
TEST(InstanceLock, ALinkInTheLocksPlaceIsNotAHolder) {
  namespace fs = std::filesystem;
  const fs::path dir = plat::msgdetail::runtime_dir();
  ASSERT_FALSE(dir.empty());
  const fs::path other = dir / "other-file";
  std::ofstream(other) << "x";
  struct Case {
    const char* name;
    void (*place)(const fs::path& at, const fs::path& other);
  };
  const Case cases[] = {
      {"Linked_to_a_file", [](const fs::path& at, const fs::path& o) { fs::create_symlink(o, at); }},
      {"Linked_to_nothing", [](const fs::path& at, const fs::path& o) { fs::create_symlink(o.string() + ".gone", at); }},
      {"Second_name", [](const fs::path& at, const fs::path& o) { fs::create_hard_link(o, at); }},
      {"A_folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir / (std::string("lock-") + c.name);
    c.place(at, other);
    EXPECT_EQ(plat::acquire_instance_lock(c.name), plat::InstanceLock::kUnavailable);
    EXPECT_EQ(try_in_child(c.name), 3);
    fs::remove(at);
    EXPECT_EQ(plat::acquire_instance_lock(c.name), plat::InstanceLock::kTaken);
  }
  EXPECT_EQ(fs::file_size(other), 1u) << "the other file is left as it was";
  fs::remove(other);
}

}  // namespace
