// Injectable clock: every wait, timer, schedule and time limit of the system
// reads time through here, so that tests can run on virtual time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace plat {

using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Broken-down local time as the system uses it (SYSTEMTIME-like).
struct LocalTime {
  int year = 1970, month = 1, day = 1;
  int weekday = 4;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime monotonic() = 0;
  virtual WallTime wall() = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
  // Waits on cv (with lk held) until pred() or the deadline on this clock.
  // Returns pred(). Virtual clocks wake the waiter when time is advanced.
  virtual bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                          SteadyTime deadline, const std::function<bool()>& pred) = 0;
};

// The real clock (steady_clock, system_clock, real sleeps).
Clock& real_clock();
// The clock in force for the process: the one a test set, else the
// accelerated clock that $VQL_CLOCK_RATE asks for (see ScaledClock), else
// the real one.
Clock& clock();
// Installs c (nullptr restores the real clock). Tests only; not thread-safe
// against concurrent use of the old clock.
void set_clock(Clock* c);

// Virtual time: starts at the given wall time, advances only through advance()
// or set_wall(); sleepers and timed waiters wake when their deadline is reached.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(WallTime start = WallTime{});
  ~VirtualClock() override;  // no thread may still wait on it
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  SteadyTime monotonic() override;
  WallTime wall() override;
  void sleep_for(std::chrono::nanoseconds d) override;
  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                  SteadyTime deadline, const std::function<bool()>& pred) override;
  // Moves time forward by d, waking every waiter whose deadline passed.
  // Locks each woken waiter's mutex briefly: call it without holding a mutex
  // that a waiter of this clock waits with.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock (the monotonic clock is unaffected).
  void set_wall(WallTime t);
  // Number of threads currently blocked in sleep_for or wait_until; a thread
  // that advance() has woken no longer counts, even before it has run.
  int waiters() const;
  // Blocks (in real time, at most real_timeout) until at least n threads are
  // blocked on this clock; true when they are. Tests use it before advance().
  bool await_waiters(int n, std::chrono::milliseconds real_timeout = std::chrono::seconds(30)) const;

 private:
  struct State;
  State* state_;
};

// Accelerated time, for tests that run a day of the recorder in minutes:
// real time multiplied by rate, counted from the moment the clock was made.
// The wall clock starts at the given time (the real time by default). Waits
// and sleeps end after their length divided by rate in real time; a wake by
// the condition variable comes at once, as on the real clock.
//
// A program picks it up from the environment on the first use of clock():
//   VQL_CLOCK_RATE=60                       (1..1000; unset, empty or 1: real speed)
//   VQL_CLOCK_START="yyyy-mm-dd hh:mm:ss"   (local time; optional, at any speed)
// It is a test setting: nothing of the system sets it.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(int rate, std::optional<WallTime> start = std::nullopt);
  SteadyTime monotonic() override;
  WallTime wall() override;
  void sleep_for(std::chrono::nanoseconds d) override;
  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                  SteadyTime deadline, const std::function<bool()>& pred) override;
  int rate() const { return rate_; }
  // The real steady time at which the clock shows t.
  SteadyTime real_time_of(SteadyTime t) const;

 private:
  const int rate_;
  const SteadyTime real_origin_;
  const WallTime wall_origin_;
};

// The clock the environment asks for (see ScaledClock), made anew on every
// call; nullptr when it asks for real time at real speed. A value that is
// not understood is said on standard error and left out.
std::unique_ptr<ScaledClock> clock_from_environment();
// The one clock_from_environment() gives on the first call, for the process.
ScaledClock* environment_clock();
// Parses "yyyy-mm-dd hh:mm:ss" as local time.
std::optional<WallTime> parse_local_time(const std::string& text);

// Convenience over clock().
uint32_t tick_count();                  // GetTickCount: ms since an arbitrary start, wraps
LocalTime local_time();                 // now in the local time zone
LocalTime to_local(WallTime t);
WallTime from_local(const LocalTime& t);
void sleep_ms(uint32_t ms);

// The high-resolution performance counter (QueryPerformanceCounter and
// QueryPerformanceFrequency): real time, never the test clock, for waits of
// microseconds that hardware needs.
int64_t performance_counter();
int64_t performance_frequency();
// Sleeps the calling thread for at least us microseconds of real time, with
// the finest timer the system gives (the thread's timer slack is made as
// small as it can be on its first call).
void sleep_real_us(uint32_t us);
// "yyyy-mm-dd hh:nn:ss"
std::string format_time(const LocalTime& t);

}  // namespace plat
