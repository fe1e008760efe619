// The restart of a silent processor with the product's own waits: nothing
// happens before 10 seconds of silence, then the processor is restarted (the
// restart itself waits up to 13 seconds for the old program to end).
#include <atomic>
#include <chrono>

#include "board_fixture.h"

namespace {

using namespace encboard;
using enctest::BoardTest;
using enctest::eventually;

std::atomic<int> g_heal{-1};
tmmanStatus start_healed(tmmanHandle dsp) {
  int p = g_heal.load();
  if (p >= 0 && record(p)->processor_handle == dsp) simhw::set_processor_faults(p, {});
  return tmmanDSPStart(dsp);
}

TEST_F(BoardTest, RealTenSecondSilenceRestart) {
  reset_timeouts_for_tests();
  ASSERT_EQ(timeouts().silence_ms, 10000u);
  ASSERT_EQ(timeouts().signal_ms, 13000u);
  host_calls().DSPStart = start_healed;
  config_.processors = 2;
  apply_config();
  ASSERT_EQ(InitDSPs(), 2);
  {
    std::lock_guard lk(record(1)->settings_mutex);
    record(1)->motion_on = true;
  }
  const uint32_t starts = simhw::processor_start_count(1);
  g_heal.store(1);
  simhw::ProcessorFaults silent;
  silent.silent_after_s = 1;
  const auto t0 = std::chrono::steady_clock::now();
  simhw::set_processor_faults(1, silent);
  // Still running well after the processor fell silent, before 10 s passed.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(simhw::processor_start_count(1), starts);
  EXPECT_EQ(record(1)->restart_generation.load(), 0u);
  // Restarted after the 10-second silence.
  ASSERT_TRUE(eventually([] { return record(1)->restart_generation.load() == 1; },
                         std::chrono::seconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(simhw::processor_start_count(1), starts + 1);
  EXPECT_TRUE(record(1)->is_running());
  EXPECT_TRUE(comm_test(*record(1)->block(), MotionDetectOn));
  EXPECT_EQ(record(0)->restart_generation.load(), 0u);
  EXPECT_EQ(DeInitDSPs(), 2);
  expect_nothing_left();
}

}  // namespace
