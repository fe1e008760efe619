// Window timers and the periodic timer, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/tests/helpers/msg_child.h"

namespace {

using namespace std::chrono_literals;
using plat::Hwnd;
using plat::Msg;

struct TimersOnVirtualTime : ::testing::Test {
  plat::VirtualClock vc{plat::WallTime{} + std::chrono::seconds(1'700'000'000)};
  void SetUp() override { plat::set_clock(&vc); }
  void TearDown() override { plat::set_clock(nullptr); }
};

// The timer ids that come out of this thread's queue now, in order.
std::vector<uint32_t> ticks() {
  std::vector<uint32_t> out;
  Msg m;
  while (plat::peek_message(m, 0)) {
    EXPECT_EQ(m.message, plat::WM_TIMER);
    out.push_back(static_cast<uint32_t>(m.wparam));
  }
  return out;
}

using Ids = std::vector<uint32_t>;

TEST_F(TimersOnVirtualTime, MissedTicksMergeIntoOne) {
  Hwnd h = plat::create_window("T", "", nullptr);
  ASSERT_TRUE(plat::set_timer(h, 7, 100));
  vc.advance(99ms);
  EXPECT_EQ(ticks(), Ids{});
  vc.advance(1ms);
  Msg m;
  ASSERT_TRUE(plat::peek_message(m, 0));
  EXPECT_EQ(m.hwnd, h);
  EXPECT_EQ(m.message, plat::WM_TIMER);
  EXPECT_EQ(m.wparam, 7u);
  EXPECT_EQ(ticks(), Ids{});
  // Ten intervals pass unserved: one tick, not ten.
  vc.advance(1000ms);
  EXPECT_EQ(ticks(), Ids{7});
  // The next one is a full interval after the merged one.
  vc.advance(99ms);
  EXPECT_EQ(ticks(), Ids{});
  vc.advance(1ms);
  EXPECT_EQ(ticks(), Ids{7});
  plat::destroy_window(h);
}

// A window whose every message posts the next one never has an empty queue;
// its timer still ticks, one posted message after falling due, at its pace.
TEST_F(TimersOnVirtualTime, PostsThatNeverEndCannotHoldATimerBack) {
  int relayed = 0, ticked = 0;
  Hwnd h = 0;
  h = plat::create_window("T", "", [&](const Msg& m) -> plat::LResult {
    if (m.message == plat::WM_USER) {
      ++relayed;
      EXPECT_TRUE(plat::post_message(h, plat::WM_USER, 0, 0));
    }
    if (m.message == plat::WM_TIMER) ++ticked;
    return 0;
  });
  ASSERT_TRUE(plat::post_message(h, plat::WM_USER, 0, 0));
  ASSERT_TRUE(plat::set_timer(h, 1, 1000));
  for (int second = 1; second <= 30; ++second) {
    vc.advance(1000ms);
    // Three looks: the post that waited, then the tick, then the next post.
    for (int look = 0; look < 3; ++look) {
      Msg m;
      ASSERT_TRUE(plat::peek_message(m, 0));
      plat::dispatch_message(m);
    }
    ASSERT_EQ(ticked, second);
  }
  EXPECT_EQ(relayed, 60);
  plat::destroy_window(h);
  Msg m;
  while (plat::peek_message(m, 0)) {
  }
}

// A timer set on one clock and read on another counts its interval again on
// the new one, whichever way the two clocks' readings lie: virtual time that
// starts behind the armed deadline, ahead of it, or a switch back to the
// real clock.
TEST(TimersAcrossClocks, ATimerCountsItsIntervalAfreshOnANewClock) {
  for (auto offset : {std::chrono::hours(0), std::chrono::hours(24 * 400)}) {
    SCOPED_TRACE(offset.count());
    Hwnd h = plat::create_window("T", "", nullptr);
    ASSERT_TRUE(plat::set_timer(h, 3, 1000));  // on the real clock
    plat::VirtualClock vc{plat::WallTime{}};
    vc.advance(offset);  // far ahead of the real steady clock, or not
    plat::set_clock(&vc);
    EXPECT_EQ(ticks(), Ids{});
    vc.advance(999ms);
    EXPECT_EQ(ticks(), Ids{});
    vc.advance(1ms);
    EXPECT_EQ(ticks(), Ids{3});
    // Back on the real clock: not due at once, however far virtual time ran.
    vc.advance(std::chrono::hours(24 * 800));
    plat::set_clock(nullptr);
    EXPECT_EQ(ticks(), Ids{});
    plat::destroy_window(h);
  }
}

TEST_F(TimersOnVirtualTime, SettingAgainRestartsTheInterval) {
  Hwnd h = plat::create_window("T", "", nullptr);
  ASSERT_TRUE(plat::set_timer(h, 1, 100));
  vc.advance(60ms);
  ASSERT_TRUE(plat::set_timer(h, 1, 100));  // restart: due at 160
  vc.advance(60ms);
  EXPECT_EQ(ticks(), Ids{});
  vc.advance(40ms);
  EXPECT_EQ(ticks(), Ids{1});
  // A new interval takes effect from the moment it is set.
  ASSERT_TRUE(plat::set_timer(h, 1, 300));
  vc.advance(299ms);
  EXPECT_EQ(ticks(), Ids{});
  vc.advance(1ms);
  EXPECT_EQ(ticks(), Ids{1});
  plat::destroy_window(h);
}

TEST_F(TimersOnVirtualTime, SeveralTimersKillAndDestroy) {
  Hwnd h = plat::create_window("T", "", nullptr);
  ASSERT_TRUE(plat::set_timer(h, 1, 30));
  ASSERT_TRUE(plat::set_timer(h, 2, 50));
  Ids seen;
  for (int i = 0; i < 15; ++i) {
    vc.advance(10ms);
    for (uint32_t id : ticks()) seen.push_back(id);
  }
  // Timer 1 at 30, 60, 90, 120, 150; timer 2 at 50, 100, 150 (the earlier due first).
  EXPECT_EQ(seen, (Ids{1, 2, 1, 1, 2, 1, 1, 2}));

  EXPECT_TRUE(plat::kill_timer(h, 1));
  EXPECT_FALSE(plat::kill_timer(h, 1));
  vc.advance(100ms);
  EXPECT_EQ(ticks(), Ids{2});
  // Posted messages come before timers.
  vc.advance(50ms);
  plat::post_message(h, plat::WM_USER, 0, 0);
  Msg m;
  ASSERT_TRUE(plat::peek_message(m, 0));
  EXPECT_EQ(m.message, plat::WM_USER);
  EXPECT_EQ(ticks(), Ids{2});

  ASSERT_TRUE(plat::destroy_window(h));
  vc.advance(1000ms);
  EXPECT_EQ(ticks(), Ids{});
  EXPECT_FALSE(plat::set_timer(h, 1, 10));
  EXPECT_FALSE(plat::kill_timer(h, 2));
}

TEST_F(TimersOnVirtualTime, ThreadTimerAndDueTimeForOtherLoops) {
  EXPECT_EQ(plat::next_timer_due_ms(), std::nullopt);
  ASSERT_TRUE(plat::set_timer(0, 3, 250));
  EXPECT_EQ(plat::next_timer_due_ms(), 250u);
  vc.advance(200ms);
  EXPECT_EQ(plat::next_timer_due_ms(), 50u);
  vc.advance(60ms);
  EXPECT_EQ(plat::next_timer_due_ms(), 0u);
  Msg m;
  ASSERT_TRUE(plat::peek_message(m, 0));
  EXPECT_EQ(m.hwnd, 0u);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_EQ(plat::next_timer_due_ms(), 250u);
  EXPECT_TRUE(plat::kill_timer(0, 3));
  EXPECT_EQ(plat::next_timer_due_ms(), std::nullopt);
}

TEST_F(TimersOnVirtualTime, TimerFiresOnTheOwnersThreadInItsLoop) {
  std::atomic<Hwnd> win{0};
  std::atomic<int> fired{0};
  std::atomic<bool> wrong_thread{false};
  std::thread::id loop_id;
  std::latch ready(1);
  std::thread loop([&] {
    loop_id = std::this_thread::get_id();
    win = plat::create_window("Loop", "", [&](const Msg& m) -> plat::LResult {
      if (m.message == plat::WM_TIMER) {
        if (std::this_thread::get_id() != loop_id) wrong_thread = true;
        ++fired;
      }
      if (m.message == plat::WM_CLOSE) plat::post_quit_message(0);
      return 0;
    });
    ready.count_down();
    plat::run_message_loop();
  });
  ready.wait();
  ASSERT_TRUE(plat::set_timer(win, 1, 100));  // set from another thread
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(vc.await_waiters(1));
    vc.advance(100ms);
    while (fired.load() < i) std::this_thread::yield();
  }
  // A long stall: one tick, then quiet until the next interval.
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(1000ms);
  while (fired.load() < 6) std::this_thread::yield();
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(50ms);
  ASSERT_TRUE(vc.await_waiters(1));
  EXPECT_EQ(fired.load(), 6);
  plat::post_message(win, plat::WM_CLOSE, 0, 0);
  loop.join();
  EXPECT_FALSE(wrong_thread.load());
}

// ---- PeriodicTimer -------------------------------------------------------------

void wait_for(const std::atomic<int>& n, int want) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (n.load() < want && std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

TEST_F(TimersOnVirtualTime, PeriodicTimerTicksMergesAndTakesNewPeriods) {
  plat::PeriodicTimer t;
  std::atomic<int> n{0};
  EXPECT_FALSE(t.start(0, [] {}));
  ASSERT_TRUE(t.start(100, [&] { ++n; }));
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.start(100, [] {}));  // already running

  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(100ms);
  wait_for(n, 1);
  EXPECT_EQ(n.load(), 1);
  // Late by more than three periods: one call, and the next a period later.
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(350ms);
  wait_for(n, 2);
  ASSERT_TRUE(vc.await_waiters(1));
  EXPECT_EQ(n.load(), 2);
  vc.advance(99ms);
  ASSERT_TRUE(vc.await_waiters(1));
  EXPECT_EQ(n.load(), 2);
  vc.advance(1ms);
  wait_for(n, 3);
  // A shorter period counts from the last tick.
  ASSERT_TRUE(vc.await_waiters(1));
  t.set_period(20);
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(20ms);
  wait_for(n, 4);
  EXPECT_EQ(n.load(), 4);

  t.stop();
  EXPECT_FALSE(t.running());
  vc.advance(1000ms);
  EXPECT_EQ(n.load(), 4);
  // It can start again, and may be stopped from its own callback.
  ASSERT_TRUE(t.start(10, [&] {
    ++n;
    t.stop();
  }));
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(10ms);
  wait_for(n, 5);
  while (t.running()) std::this_thread::yield();
  vc.advance(100ms);
  EXPECT_EQ(n.load(), 5);
}

}  // namespace
