// Events on virtual time, named events, thread names.
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;

// The clock is process-wide, so it is replaced for one test and restored in TearDown, before vc
// itself is destroyed.
struct EventTest : ::testing::Test {
  plat::VirtualClock vc;
  void SetUp() override { plat::set_clock(&vc); }
  void TearDown() override { plat::set_clock(nullptr); }

  // Starts n threads that each wait once on ev and count their results.
  struct Waiters {
    // Must be joined before the struct goes away, since destroying a joinable std::thread ends the
    // program.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0}, timed_out{0};
    void join() {
      for (auto& t : threads) t.join();
      threads.clear();
    }
  };
  // Returns once all n threads are blocked on the virtual clock, which lets a test set, pulse or
  // advance right afterwards without racing their start. Waiters already present are counted in
  // base.
  void start_waiters(Waiters& w, plat::Event& ev, int n, uint32_t timeout = plat::kInfinite) {
    const int base = vc.waiters();
    for (int i = 0; i < n; ++i) {
      w.threads.emplace_back([&w, &ev, timeout] { (ev.wait(timeout) ? w.ok : w.timed_out)++; });
    }
    ASSERT_TRUE(vc.await_waiters(base + n));
  }
};

TEST_F(EventTest, TimedWaitTimesOutExactlyAtItsVirtualDeadline) {
  plat::Event ev(false, false);
  // -1 stands for a wait that has not returned; afterwards it holds 0 for a timeout or 1 for
  // success.
  std::atomic<int> result{-1};
  std::thread t([&] { result = ev.wait(100); });
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(99ms);
  // Real time, giving a thread that woke too early a chance to store its result.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -1);
  vc.advance(1ms);
  t.join();
  EXPECT_EQ(result, 0);
}

TEST_F(EventTest, ZeroTimeoutPollsWithoutBlocking) {
  plat::Event ev(false, false);
  EXPECT_FALSE(ev.wait(0));
  ev.set();
  EXPECT_TRUE(ev.wait(0));
  EXPECT_FALSE(ev.wait(0));  // auto-reset: taken by the first wait
}

TEST_F(EventTest, InitialStateAndResetForBothKinds) {
  struct Case {
    bool manual;
    bool stays_set_after_wait;
  };
  for (Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    plat::Event ev(c.manual, true);
    EXPECT_TRUE(ev.is_set());
    EXPECT_TRUE(ev.wait(0));
    EXPECT_EQ(ev.is_set(), c.stays_set_after_wait);
    // Sets the event again, because the wait cleared the auto-reset one, so that reset has
    // something to clear in both cases.
    ev.set();
    ev.reset();
    EXPECT_FALSE(ev.is_set());
    EXPECT_FALSE(ev.wait(0));
  }
}

TEST_F(EventTest, AutoResetSetWakesOneWaiterPerSet) {
  plat::Event ev(false, false);
  Waiters w;
  start_waiters(w, ev, 3);
  for (int i = 1; i <= 3; ++i) {
    ev.set();
    while (w.ok.load() < i) std::this_thread::yield();
    // Gives a second waiter woken by mistake time to be counted before the check.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(w.ok.load(), i);    // one waiter per set
    EXPECT_FALSE(ev.is_set());    // taken by the waiter it woke
  }
  w.join();
}

TEST_F(EventTest, ManualResetSetWakesAllAndStaysSet) {
  plat::Event ev(true, false);
  Waiters w;
  start_waiters(w, ev, 4);
  ev.set();
  w.join();
  EXPECT_EQ(w.ok.load(), 4);
  EXPECT_TRUE(ev.is_set());
  EXPECT_TRUE(ev.wait(0));
}

TEST_F(EventTest, PulseReleasesCurrentWaitersOnlyAndLeavesReset) {
  {
    SCOPED_TRACE("manual: all current waiters");
    plat::Event ev(true, false);
    Waiters w;
    // The 1000 ms are virtual and the clock does not move in this block, so the waits can end only
    // through the pulse.
    start_waiters(w, ev, 3, 1000);
    ev.pulse();
    w.join();
    EXPECT_EQ(w.ok.load(), 3);
    EXPECT_FALSE(ev.is_set());
    EXPECT_FALSE(ev.wait(0));  // a later waiter finds nothing
  }
  {
    SCOPED_TRACE("auto: exactly one of the current waiters");
    plat::Event ev(false, false);
    Waiters w;
    start_waiters(w, ev, 3, 1000);
    ev.pulse();
    while (w.ok.load() < 1) std::this_thread::yield();
    EXPECT_FALSE(ev.wait(0));  // the pulse is not left for newcomers
    vc.advance(1000ms);        // the other two time out
    w.join();
    EXPECT_EQ(w.ok.load(), 1);
    EXPECT_EQ(w.timed_out.load(), 2);
    EXPECT_FALSE(ev.is_set());
  }
  {
    SCOPED_TRACE("no waiter: pulse is lost");
    plat::Event ev(false, false);
    ev.pulse();
    EXPECT_FALSE(ev.wait(0));
  }
}

TEST_F(EventTest, InfiniteWaitIgnoresTimeAndWakesOnSet) {
  plat::Event ev(false, false);
  Waiters w;
  start_waiters(w, ev, 1);
  // 60 days are 5,184,000,000 ms, more than a uint32_t can hold, so kInfinite taken as a plain
  // number of milliseconds would have run out by now.
  vc.advance(std::chrono::hours(24 * 60));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(w.ok.load() + w.timed_out.load(), 0);
  ev.set();
  w.join();
  EXPECT_EQ(w.ok.load(), 1);
}

TEST(EventRealClock, WaitsOnRealTimeWhenNoVirtualClock) {
  plat::Event ev(false, false);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ev.wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  // The set may come before or after the wait begins; the event stays set until a wait takes it,
  // so both orders pass.
  std::thread t([&] { ev.set(); });
  EXPECT_TRUE(ev.wait(60'000));
  t.join();
}

TEST(NamedEvent, SameNameSharesOneEventWhileHeld) {
  // Starts as true so that the false below must come from the call.
  bool existed = true;
  auto a = plat::open_named_event("NamedEventTest.A", true, false, &existed);
  EXPECT_FALSE(existed);
  auto b = plat::open_named_event("NamedEventTest.A", false, true, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_FALSE(b->is_set());  // the first creation's settings stand
  a->set();
  EXPECT_TRUE(b->wait(0));
  EXPECT_TRUE(b->is_set());  // manual reset

  auto other = plat::open_named_event("namedeventtest.a", false, false, &existed);
  EXPECT_FALSE(existed);  // names are case-sensitive
  EXPECT_NE(other.get(), a.get());

  a.reset();
  b.reset();
  auto again = plat::open_named_event("NamedEventTest.A", false, false, &existed);
  EXPECT_FALSE(existed);  // the old one died with its last holder
  EXPECT_FALSE(again->is_set());
}

TEST(NamedEvent, ConcurrentOpenersGetTheSameEvent) {
  // Each thread writes its own element, so no lock is needed, and the held pointers keep the event
  // alive between the opens.
  std::vector<std::shared_ptr<plat::Event>> got(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < got.size(); ++i) {
    ts.emplace_back([&, i] { got[i] = plat::open_named_event("NamedEventTest.B", false, false); });
  }
  for (auto& t : ts) t.join();
  for (auto& e : got) EXPECT_EQ(e.get(), got[0].get());
}

TEST(ThreadName, SetAndTruncatedTo15) {
  std::string seen;
  // A separate thread, so the name of the thread running the tests stays as it is. Linux allows 16
  // bytes including the terminating NUL, which leaves 15 characters.
  std::thread t([&] {
    plat::set_thread_name("ServiceThreadOfProcessor7");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  t.join();
  EXPECT_EQ(seen, "ServiceThreadOf");
}

TEST(Thread, StopsByTokenAndJoins) {
  std::atomic<int> loops{0};
  {
    plat::Thread t([&](std::stop_token st) {
      while (!st.stop_requested()) {
        ++loops;
        std::this_thread::sleep_for(1ms);
      }
    });
    while (loops.load() == 0) std::this_thread::yield();
  }  // destructor requests stop and joins
  // The destructor has joined the thread; one still running would add to loops about once a
  // millisecond and show in the 5 ms that follow.
  int n = loops.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(loops.load(), n);
}

}  // namespace
