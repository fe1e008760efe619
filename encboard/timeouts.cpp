/*
 * Holds the library's wait lengths, one atomic per value, and waits for events in slices. The
 * atomics start from the defaults of Timeouts, and timeouts() gathers them into a plain copy.
 * Loads and stores are relaxed and independent, so a read that overlaps a set can mix old and new
 * values.
 */
#include "encboard/timeouts.h"

#include <algorithm>

#include "platform/sync.h"

namespace encboard {
namespace {

std::atomic<uint32_t> g_signal_ms{Timeouts{}.signal_ms};
std::atomic<uint32_t> g_silence_ms{Timeouts{}.silence_ms};
std::atomic<uint32_t> g_stop_ms{Timeouts{}.stop_ms};
std::atomic<uint32_t> g_program_end_ms{Timeouts{}.program_end_ms};
std::atomic<int> g_restart_attempts{Timeouts{}.restart_attempts};
std::atomic<uint32_t> g_detect_ms{Timeouts{}.detect_ms};
std::atomic<uint32_t> g_snapshot_ms{Timeouts{}.snapshot_ms};
std::atomic<int> g_iic_polls{Timeouts{}.iic_polls};

}  // namespace

Timeouts timeouts() {
  Timeouts t;
  t.signal_ms = g_signal_ms.load(std::memory_order_relaxed);
  t.silence_ms = g_silence_ms.load(std::memory_order_relaxed);
  t.stop_ms = g_stop_ms.load(std::memory_order_relaxed);
  t.program_end_ms = g_program_end_ms.load(std::memory_order_relaxed);
  t.restart_attempts = g_restart_attempts.load(std::memory_order_relaxed);
  t.detect_ms = g_detect_ms.load(std::memory_order_relaxed);
  t.snapshot_ms = g_snapshot_ms.load(std::memory_order_relaxed);
  t.iic_polls = g_iic_polls.load(std::memory_order_relaxed);
  return t;
}

void set_timeouts_for_tests(const Timeouts& t) {
  g_signal_ms.store(t.signal_ms, std::memory_order_relaxed);
  g_silence_ms.store(t.silence_ms, std::memory_order_relaxed);
  g_stop_ms.store(t.stop_ms, std::memory_order_relaxed);
  g_program_end_ms.store(t.program_end_ms, std::memory_order_relaxed);
  // 0 or a negative number becomes 1, so at least one round remains.
  g_restart_attempts.store(t.restart_attempts > 0 ? t.restart_attempts : 1,
                           std::memory_order_relaxed);
  g_detect_ms.store(t.detect_ms, std::memory_order_relaxed);
  g_snapshot_ms.store(t.snapshot_ms, std::memory_order_relaxed);
  g_iic_polls.store(t.iic_polls > 0 ? t.iic_polls : 1, std::memory_order_relaxed);
}

void reset_timeouts_for_tests() { set_timeouts_for_tests(Timeouts{}); }

// The stop request is checked before the event in each round, so it wins over an event already
// set. With ms = 50 and no event the slices are about 20, 20 and 10 ms.
bool wait_event(plat::Event* ev, uint32_t ms, std::stop_token st) {
  if (ev == nullptr) return false;
  constexpr uint32_t kSlice = 20;
  auto& clk = plat::clock();
  const auto deadline = clk.monotonic() + std::chrono::milliseconds(ms);
  for (;;) {
    if (st.stop_requested()) return false;
    auto now = clk.monotonic();
    if (now >= deadline) return ev->wait(0);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    uint32_t slice = static_cast<uint32_t>(std::min<long long>(left, kSlice));
    // Less than a millisecond left rounds down to 0; waiting 1 instead keeps the loop from
    // spinning.
    if (ev->wait(slice == 0 ? 1 : slice)) return true;
  }
}

}  // namespace encboard
