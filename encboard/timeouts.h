// The library's long waits. The product keeps them as they are; tests may
// shorten them (set_timeouts_for_tests) so that silent processors and retries
// do not take minutes.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "platform/clock.h"

namespace plat {
class Event;
}

namespace encboard {

struct Timeouts {
  uint32_t signal_ms = 13000;   // every wait for the processor's "Message%d"
  uint32_t silence_ms = 10000;  // a processor silent this long is restarted
  uint32_t stop_ms = 10000;     // Stop's wait for the program's exit event
  uint32_t program_end_ms = 13000;  // a restart's wait for the old program to end
  int restart_attempts = 5;     // stop/reload/start rounds of one restart
  uint32_t detect_ms = 2000;    // a detect request's wait for the processor's answer
  uint32_t snapshot_ms = 2000;  // a snapshot's wait for a fresh raw picture
  int iic_polls = 1000;         // polls of 2 ms for a two-wire transfer
};

Timeouts timeouts();
// Tests only: replaces the waits (call before InitDSPs).
void set_timeouts_for_tests(const Timeouts& t);
void reset_timeouts_for_tests();

// Waits for an event for at most ms (plat::clock time), in short slices so
// that a stop request ends the wait early. False on timeout or stop.
bool wait_event(plat::Event* ev, uint32_t ms, std::stop_token st = {});

// Waits, polling every poll_ms, until done() or limit_ms have passed
// (plat::clock time); done() once more at the end.
template <class F>
bool poll_until(F done, uint32_t limit_ms, uint32_t poll_ms) {
  auto& clk = plat::clock();
  const auto end = clk.monotonic() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    if (done()) return true;
    if (clk.monotonic() >= end) return done();
    plat::sleep_ms(poll_ms);
  }
}

}  // namespace encboard
