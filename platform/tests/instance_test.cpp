// The single-instance lock: exclusive between processes and within one, held
// for the life of the process, and never passed on to programs it starts.
#include <gtest/gtest.h>

#include "platform/messages.h"
#include "platform/tests/helpers/msg_child.h"

namespace {

int try_in_child(const std::string& name) {
  msgtest::Child c({VQL_MSG_PEER, "lock-try", name});
  return c.wait();
}

TEST(InstanceLock, OneHolderPerName) {
  const std::string name = "ORVN_TKX5100_Q24VT Mutex";
  ASSERT_EQ(try_in_child(name), 0);  // free before we take it (the child's ended with it)
  ASSERT_TRUE(plat::acquire_instance_lock(name));
  EXPECT_FALSE(plat::acquire_instance_lock(name));  // a second time in this process
  EXPECT_EQ(try_in_child(name), 1);                  // another process
  // Names are case-sensitive and kept apart whatever characters they hold.
  for (const char* other : {"orvn_tkx5100_q24vt mutex", "ORVN_TKX5100_Q24VT_Mutex",
                            "ORVN_TKX5100_Q24VT%20Mutex", "Global\\a/b"}) {
    EXPECT_TRUE(plat::acquire_instance_lock(other)) << other;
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
  ASSERT_TRUE(plat::acquire_instance_lock(name));
  EXPECT_EQ(try_in_child(name), 1);
  first.close_stdin();  // the started program reads its input to the end and exits
}

}  // namespace
