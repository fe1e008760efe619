// The library's long waits. The product keeps them as they are; tests may
// shorten them (set_timeouts_for_tests) so that silent processors and retries
// do not take minutes.
#pragma once
#include <atomic>
#include <cstdint>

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

}  // namespace encboard
