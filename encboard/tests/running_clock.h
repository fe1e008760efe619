// Virtual time that runs on while a test waits: a thread moves the clock
// 10 ms on for every real millisecond it sleeps, so the library's waits,
// the simulated processors' frame clocks and the tries of a processor that
// did not come up all see time pass, at a pace that slows with the machine
// instead of outrunning it. Tests bound their waits by this clock, never by
// the real one.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock.h"

namespace enctest {

class RunningClock {
 public:
  RunningClock() { plat::set_clock(&clock_); }
  ~RunningClock() {
    stop();
    plat::set_clock(nullptr);
  }
  RunningClock(const RunningClock&) = delete;
  RunningClock& operator=(const RunningClock&) = delete;

  void run() {
    if (driver_.joinable()) return;
    driver_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        clock_.advance(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() {
    if (!driver_.joinable()) return;
    driver_.request_stop();
    driver_.join();
  }
  plat::SteadyTime now() { return clock_.monotonic(); }
  // Waits until cond holds, at most `limit` of the clock; cond's last word.
  bool within(std::chrono::seconds limit, const std::function<bool()>& cond) {
    const auto end = clock_.monotonic() + limit;
    while (!cond()) {
      if (clock_.monotonic() >= end) return cond();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Lets `d` of the clock pass.
  void pass(std::chrono::seconds d) { within(d, [] { return false; }); }

 private:
  plat::VirtualClock clock_{plat::WallTime{} + std::chrono::hours(24 * 365 * 56)};
  std::jthread driver_;
};

}  // namespace enctest
