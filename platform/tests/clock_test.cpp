// The clock switch, virtual time and the local-time helpers.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Installs a virtual clock for one test and restores the real one after.
struct VirtualTime : ::testing::Test {
  plat::VirtualClock vc{plat::WallTime{} + std::chrono::seconds(1'700'000'000)};
  void SetUp() override { plat::set_clock(&vc); }
  void TearDown() override { plat::set_clock(nullptr); }
};

TEST(ClockSwitch, RealUnlessSetAndRestoredByNull) {
  EXPECT_EQ(&plat::clock(), &plat::real_clock());
  plat::VirtualClock vc;
  plat::set_clock(&vc);
  EXPECT_EQ(&plat::clock(), &vc);
  plat::set_clock(nullptr);
  EXPECT_EQ(&plat::clock(), &plat::real_clock());
}

TEST(RealClock, TimedWaitReturnsPredicateAndTimesOut) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  auto t0 = plat::real_clock().monotonic();
  EXPECT_FALSE(plat::real_clock().wait_until(cv, lk, t0 + 20ms, [] { return false; }));
  EXPECT_GE(plat::real_clock().monotonic() - t0, 20ms);
  EXPECT_TRUE(plat::real_clock().wait_until(cv, lk, t0, [] { return true; }));
}

TEST_F(VirtualTime, TimeMovesOnlyByAdvanceAndSetWall) {
  auto m0 = vc.monotonic();
  auto w0 = vc.wall();
  uint32_t t0 = plat::tick_count();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(vc.monotonic(), m0);
  vc.advance(1500ms);
  EXPECT_EQ(vc.monotonic() - m0, 1500ms);
  EXPECT_EQ(vc.wall() - w0, 1500ms);
  EXPECT_EQ(plat::tick_count() - t0, 1500u);
  vc.set_wall(w0 - std::chrono::hours(24));
  EXPECT_EQ(vc.wall(), w0 - std::chrono::hours(24));
  EXPECT_EQ(vc.monotonic() - m0, 1500ms);  // unaffected by set_wall
  EXPECT_NE(plat::tick_count(), 0u);       // a zero tick never means "now"
}

TEST_F(VirtualTime, SleepWakesOnlyWhenAdvancedPastItsDeadline) {
  std::atomic<bool> woke{false};
  std::thread t([&] {
    plat::sleep_ms(100);
    woke = true;
  });
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(99ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(vc.waiters(), 1);
  vc.advance(1ms);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(vc.waiters(), 0);
}

// A woken sleeper stops counting as a waiter at once, so awaiting one waiter
// after an advance means the loop has come round and blocked again.
TEST_F(VirtualTime, AwaitAfterAdvanceSeesTheLoopBlockedAgain) {
  std::atomic<int> passes{0};
  std::thread t([&] {
    for (int i = 0; i < 50; ++i) {
      plat::sleep_ms(10);
      ++passes;
    }
  });
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(vc.await_waiters(1));
    EXPECT_EQ(passes.load(), i - 1);
    vc.advance(10ms);
  }
  t.join();
  EXPECT_EQ(passes.load(), 50);
}

TEST_F(VirtualTime, SleepOfZeroOrLessReturnsAtOnce) {
  vc.sleep_for(0ms);
  vc.sleep_for(-5ms);
  EXPECT_EQ(vc.waiters(), 0);
}

// Many sleepers with staggered deadlines: each advance wakes exactly the ones
// that are due.
TEST_F(VirtualTime, StaggeredSleepersWakeInDeadlineOrder) {
  constexpr int kN = 8;
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 1; i <= kN; ++i) {
    ts.emplace_back([&, i] {
      vc.sleep_for(std::chrono::milliseconds(10 * i));
      ++woken;
    });
  }
  ASSERT_TRUE(vc.await_waiters(kN));
  for (int i = 1; i <= kN; ++i) {
    vc.advance(10ms);
    // Those due leave; the rest are still blocked.
    while (woken.load() < i) std::this_thread::yield();
    EXPECT_EQ(woken.load(), i);
  }
  for (auto& t : ts) t.join();
}

TEST_F(VirtualTime, TimedWaitWakesOnNotifyAndOnDeadline) {
  std::mutex m;
  std::condition_variable_any cv;
  bool flag = false;
  std::atomic<int> result{-1};

  // Woken by another thread's notify before the deadline.
  std::thread a([&] {
    std::unique_lock lk(m);
    result = plat::clock().wait_until(cv, lk, vc.monotonic() + 1s, [&] { return flag; });
  });
  ASSERT_TRUE(vc.await_waiters(1));
  {
    std::lock_guard g(m);
    flag = true;
  }
  cv.notify_all();
  a.join();
  EXPECT_EQ(result, 1);

  // Spurious notifies do not end the wait; the deadline does.
  flag = false;
  result = -1;
  std::thread b([&] {
    std::unique_lock lk(m);
    result = plat::clock().wait_until(cv, lk, vc.monotonic() + 1s, [&] { return flag; });
  });
  ASSERT_TRUE(vc.await_waiters(1));
  for (int i = 0; i < 5; ++i) cv.notify_all();
  vc.advance(999ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result, -1);
  vc.advance(1ms);
  b.join();
  EXPECT_EQ(result, 0);
}

TEST_F(VirtualTime, DeadlineAlreadyPassedReturnsPredicateAtOnce) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  EXPECT_FALSE(vc.wait_until(cv, lk, vc.monotonic(), [] { return false; }));
  EXPECT_TRUE(vc.wait_until(cv, lk, vc.monotonic() - 1s, [] { return true; }));
}

// Hammers the race between registration, notify, advance and leaving: many
// threads wait on one cv with short deadlines while another thread advances
// and a third notifies. Must neither hang nor lose a wake-up (and stays clean
// under ThreadSanitizer).
TEST_F(VirtualTime, ConcurrentAdvanceNotifyAndLeaveStress) {
  constexpr int kThreads = 6, kRounds = 300;
  std::mutex m;
  std::condition_variable_any cv;
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  std::atomic<int> done{0};
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        std::unique_lock lk(m);
        plat::clock().wait_until(cv, lk, plat::clock().monotonic() + 1ms, [] { return false; });
      }
      ++done;
    });
  }
  std::thread notifier([&] {
    while (!stop) cv.notify_all();
  });
  while (done.load() < kThreads) {
    vc.advance(1ms);
    std::this_thread::yield();
  }
  stop = true;
  notifier.join();
  for (auto& t : ts) t.join();
  EXPECT_EQ(vc.waiters(), 0);
}

class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTimeTest, ConvertsBothWaysInAZone) {
  use_zone("CST-8");  // UTC+8, no daylight saving
  // 2024-02-29 23:59:58.250 UTC+8 is 15:59:58.250 UTC.
  auto t = plat::WallTime{} + std::chrono::seconds(1709222398) + 250ms;
  plat::LocalTime lt = plat::to_local(t);
  EXPECT_EQ(lt.year, 2024);
  EXPECT_EQ(lt.month, 2);
  EXPECT_EQ(lt.day, 29);
  EXPECT_EQ(lt.weekday, 4);  // Thursday
  EXPECT_EQ(lt.hour, 23);
  EXPECT_EQ(lt.minute, 59);
  EXPECT_EQ(lt.second, 58);
  EXPECT_EQ(lt.millisecond, 250);
  EXPECT_EQ(plat::from_local(lt), t);
  EXPECT_EQ(plat::format_time(lt), "2024-02-29 23:59:58");
}

TEST_F(LocalTimeTest, BeforeTheEpochFloorsMilliseconds) {
  use_zone("UTC0");
  plat::LocalTime lt = plat::to_local(plat::WallTime{} - 1ms);
  EXPECT_EQ(lt.year, 1969);
  EXPECT_EQ(lt.second, 59);
  EXPECT_EQ(lt.millisecond, 999);
}

TEST_F(LocalTimeTest, LocalTimeReadsThePlatformClock) {
  use_zone("UTC0");
  plat::LocalTime want{2026, 12, 14, 1, 7, 35, 0, 0};
  plat::VirtualClock vc(plat::from_local(want));
  plat::set_clock(&vc);
  EXPECT_EQ(plat::format_time(plat::local_time()), "2026-12-14 07:35:00");
  vc.advance(std::chrono::hours(17));
  EXPECT_EQ(plat::format_time(plat::local_time()), "2026-12-15 00:35:00");
  EXPECT_EQ(plat::local_time().weekday, 2);
  plat::set_clock(nullptr);
}

}  // namespace

namespace {

// Accelerated time: a minute of the clock passes in a second of real time.
TEST(ScaledTime, RunsRateTimesFasterFromItsStartWallTime) {
  const auto start = plat::parse_local_time("2026-03-01 23:59:30");
  ASSERT_TRUE(start);
  plat::ScaledClock c(60, start);
  EXPECT_EQ(c.rate(), 60);
  const auto r0 = std::chrono::steady_clock::now();
  const auto m0 = c.monotonic();
  c.sleep_for(std::chrono::seconds(60));  // a real second
  const auto real = std::chrono::steady_clock::now() - r0;
  EXPECT_GE(real, 1s);
  EXPECT_GE(c.monotonic() - m0, std::chrono::seconds(60));
  EXPECT_GE(c.monotonic() - m0, real * 59);  // the clock moved rate times the real time
  // Half a minute after the start the wall clock has passed midnight.
  const plat::LocalTime t = plat::to_local(c.wall());
  EXPECT_EQ(t.day, 2);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.hour, 0);
}

TEST(ScaledTime, TimedWaitEndsAtTheScaledDeadlineOrAtOnceOnNotify) {
  plat::ScaledClock c(100);
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  const auto r0 = std::chrono::steady_clock::now();
  const auto t0 = c.monotonic();
  EXPECT_FALSE(c.wait_until(cv, lk, t0 + std::chrono::seconds(5), [] { return false; }));
  EXPECT_GE(c.monotonic() - t0, std::chrono::seconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - r0, 50ms);
  bool ready = false;
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    std::lock_guard g(m);
    ready = true;
    cv.notify_all();
  });
  // An hour of the clock would be 36 real seconds: the notify ends it first.
  EXPECT_TRUE(c.wait_until(cv, lk, c.monotonic() + std::chrono::hours(1), [&] { return ready; }));
  lk.unlock();
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - r0, 30s);
}

TEST(ScaledTime, PlatformTimersAndEventsFollowTheInstalledClock) {
  plat::ScaledClock c(50);
  plat::set_clock(&c);
  const auto r0 = std::chrono::steady_clock::now();
  const auto t0 = plat::tick_count();
  plat::sleep_ms(10000);  // ten seconds of the clock, a fifth of a real second
  EXPECT_GE(plat::tick_count() - t0, 10000u);
  EXPECT_LT(std::chrono::steady_clock::now() - r0, 9s);
  plat::set_clock(nullptr);
}

// The clock a program takes from its environment: the start applies at any
// speed, real speed included; real speed from now is the real clock; a
// setting that is not understood is said and left out.
TEST(ScaledTime, TheEnvironmentGivesTheRateAndTheStartAtAnySpeed) {
  struct Case {
    const char* rate;   // nullptr: unset
    const char* start;  // nullptr: unset
    bool made;
    int rate_made;
    bool at_start;
    const char* said;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, 0, false, ""},
      {"1", nullptr, false, 0, false, ""},
      {"", "", false, 0, false, ""},
      {"1", "2091-07-04 12:00:00", true, 1, true, ""},
      {nullptr, "2091-07-04 12:00:00", true, 1, true, ""},
      {"10", "2091-07-04 12:00:00", true, 10, true, ""},
      {"10", nullptr, true, 10, false, ""},
      {"fast", "2091-07-04 12:00:00", true, 1, true,
       "VQL_CLOCK_RATE=fast ignored: a whole number 1..1000 is expected\n"},
      {"1", "noon", false, 0, false, "VQL_CLOCK_START=noon ignored: \"yyyy-mm-dd hh:mm:ss\" is expected\n"},
  };
  const auto start = plat::parse_local_time("2091-07-04 12:00:00");
  ASSERT_TRUE(start);
  auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  // Whatever happens, the process's own clock is not asked for these.
  struct Unset {
    ~Unset() {
      ::unsetenv("VQL_CLOCK_RATE");
      ::unsetenv("VQL_CLOCK_START");
    }
  } unset;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate ? c.rate : "(unset)") + " / " + (c.start ? c.start : "(unset)"));
    set("VQL_CLOCK_RATE", c.rate);
    set("VQL_CLOCK_START", c.start);
    ::testing::internal::CaptureStderr();
    const std::unique_ptr<plat::ScaledClock> clock = plat::clock_from_environment();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    ASSERT_EQ(clock != nullptr, c.made);
    if (!clock) continue;
    EXPECT_EQ(clock->rate(), c.rate_made);
    const auto wall = clock->wall();
    if (c.at_start) {
      EXPECT_GE(wall, *start);
      EXPECT_LT(wall, *start + std::chrono::hours(1));
    } else {
      const auto real = plat::real_clock().wall();
      EXPECT_LT(wall - real, std::chrono::hours(1));
      EXPECT_LT(real - wall, std::chrono::hours(1));
    }
  }
}

TEST(ScaledTime, LocalTimeTextsParseOrAreRefused) {
  EXPECT_TRUE(plat::parse_local_time("2026-12-14 00:00:00"));
  const auto t = plat::to_local(*plat::parse_local_time("2026-12-14 07:08:09"));
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 8);
  EXPECT_EQ(t.second, 9);
  for (const char* bad : {"", "2026-12-14", "2026-13-01 00:00:00", "2026-12-14 24:00:00",
                          "2026-12-14 00:00:00x", "noon"})
    EXPECT_FALSE(plat::parse_local_time(bad)) << bad;
}

}  // namespace
