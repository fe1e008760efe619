// The program's stop as the watcher takes it: the token of the watch is
// stopped before the handler runs, and each watch begins with a fresh one.
#include "platform/termination.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(Termination, TheWatchsTokenStopsBeforeTheHandlerRunsAndANewWatchHasAFreshOne) {
  EXPECT_FALSE(plat::termination_token().stop_requested()) << "no watch: a token that never stops";
  for (int watch = 0; watch < 2; ++watch) {
    SCOPED_TRACE(watch);
    std::atomic<int> handled{0};
    std::atomic<bool> stopped_first{false};
    ASSERT_TRUE(plat::watch_termination_requests([&](int sig) {
      stopped_first = plat::termination_token().stop_requested();
      if (sig == SIGTERM) handled.fetch_add(1);
    }));
    const std::stop_token token = plat::termination_token();
    EXPECT_FALSE(token.stop_requested());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (handled.load() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(handled.load(), 1);
    EXPECT_TRUE(stopped_first.load());
    EXPECT_TRUE(token.stop_requested());
    plat::stop_watching_termination_requests();
    EXPECT_TRUE(token.stop_requested()) << "a token taken stays as it was";
    EXPECT_FALSE(plat::termination_token().stop_requested()) << "no watch runs now";
  }
}

}  // namespace
