// Injectable clock: every wait, timer, schedule and time limit of the system
// reads time through here, so that tests can run on virtual time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
// The clock in force for the process; the real one unless a test set another.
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

// Convenience over clock().
uint32_t tick_count();                  // GetTickCount: ms since an arbitrary start, wraps
LocalTime local_time();                 // now in the local time zone
LocalTime to_local(WallTime t);
WallTime from_local(const LocalTime& t);
void sleep_ms(uint32_t ms);
// "yyyy-mm-dd hh:nn:ss"
std::string format_time(const LocalTime& t);

}  // namespace plat
