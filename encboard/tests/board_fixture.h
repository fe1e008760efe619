// Shared set-up of the encoder-board tests: a private $VQL_ROOT, the
// simulated cards with a configuration in memory, short waits, files of the
// Windows folder and the current folder read back as bytes, and a running
// channel without a processor program.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "encboard/bringup.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/host_calls.h"
#include "encboard/logs.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/service_thread.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"
#include "simhw/processor_manager.h"
#include "simhw/sim_config.h"

namespace enctest {

inline std::string read_host_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The fixture's waits grow with the build's slowdown, so a processor that is
// merely slow is not taken for a silent one (which the service thread would
// restart in the middle of a test).
using vqltest::kSlowdown;

// Polls cond every 10 ms for at most limit (generous: CI machines are slow).
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// The objects a processor holds while it is up are all released.
inline void expect_processor_objects_released(encboard::ProcessorRecord& r, int processor) {
  EXPECT_EQ(r.processor_handle, 0u);
  EXPECT_EQ(r.message_event, 0u);
  EXPECT_EQ(r.memory_event, 0u);
  EXPECT_EQ(r.cruntime_handle, 0u);
  EXPECT_EQ(r.shared_handle, 0u);
  EXPECT_EQ(r.exit_event, nullptr);
  EXPECT_FALSE(r.message_signal);
  EXPECT_FALSE(r.memory_signal);
  EXPECT_FALSE(r.service_thread.joinable());
  if (processor < simhw::kMaxProcessors) {
    EXPECT_FALSE(simhw::processor_running(processor));
  }
}

// A running channel without a processor program, in record `Index` (one no
// bring-up of the test uses): the test reads and writes its block as the
// processor would. `prepare` fills in what the test needs before the channel
// runs.
template <int Index>
struct FakeChannel {
  static constexpr int kIndex = Index;
  std::unique_ptr<encboard::DspSharedBlock> block = std::make_unique<encboard::DspSharedBlock>();
  encboard::ProcessorRecord& rec = *encboard::record(kIndex);

  explicit FakeChannel(uint32_t standard = encboard::reg_statu::kStandardPal,
                       const std::function<void(encboard::ProcessorRecord&, encboard::DspSharedBlock&)>& prepare = {}) {
    rec.zero();
    rec.DspIndex = kIndex;
    block->RegStatu = standard;
    if (prepare) prepare(rec, *block);
    rec.shared_block.store(block.get());
    rec.running.store(true);
  }
  ~FakeChannel() {
    rec.running.store(false);
    rec.shared_block.store(nullptr);
    rec.zero();
  }
  FakeChannel(const FakeChannel&) = delete;
  FakeChannel& operator=(const FakeChannel&) = delete;
  int handle() const { return kIndex + 1; }
  encboard::DspSharedBlock& b() { return *block; }
};

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    encboard::reset_host_calls();
    encboard::set_box_handler(nullptr);
    encboard::set_data_notice_handler(nullptr);
    encboard::fail_buffer_allocation_for_tests(-1);
    encboard::set_overlay_device_for_tests(nullptr);
    encboard::library().sample_rate.store(0);
    encboard::Timeouts t;
    t.signal_ms = 3000 * kSlowdown;
    t.silence_ms = 1500 * kSlowdown;
    t.stop_ms = 3000 * kSlowdown;
    t.snapshot_ms = 2000 * kSlowdown;
    t.program_end_ms = 200;
    t.restart_attempts = 3;
    encboard::set_timeouts_for_tests(t);
    simhw::SimConfig cfg;
    cfg.processors = 4;
    cfg.source = "pattern";
    config_ = cfg;
  }

  void TearDown() override {
    DeInitDSPs();
    encboard::reset_host_calls();
    encboard::set_data_notice_handler(nullptr);
    encboard::set_box_handler(nullptr);
    encboard::fail_buffer_allocation_for_tests(-1);
    encboard::set_overlay_device_for_tests(nullptr);
    encboard::reset_timeouts_for_tests();
    simhw::set_sim_config_for_test(std::nullopt);
  }

  void apply_config() { simhw::set_sim_config_for_test(config_); }
  // Brings the board up with `processors` simulated processors; returns what
  // InitDSPs gives.
  int init_processors(int processors) {
    config_.processors = processors;
    apply_config();
    return InitDSPs();
  }

  void set_faults(int processor, const simhw::ProcessorFaults& f) {
    if (static_cast<int>(config_.faults.size()) <= processor) config_.faults.resize(processor + 1);
    config_.faults[processor] = f;
  }

  void write_setting(const char* section, const char* key, const char* value) {
    plat::write_private_profile_string(section, std::string_view(key), std::string_view(value),
                                       "QWTM1300.ini");
  }
  std::string setting(const char* section, const char* key) {
    return plat::get_private_profile_string(section, key, "<none>", "QWTM1300.ini");
  }
  // A log in the current folder of the process (drive C's top).
  std::string current_folder_file(const std::string& name) {
    return read_host_file(root_.path() / "C" / name);
  }
  bool current_folder_has(const std::string& name) {
    return std::filesystem::exists(root_.path() / "C" / name);
  }

  // Every record holds nothing of a processor any more.
  static void expect_nothing_left() {
    for (int i = 0; i < encboard::kMaxProcessors; ++i) {
      encboard::ProcessorRecord& r = *encboard::record(i);
      SCOPED_TRACE("processor " + std::to_string(i));
      EXPECT_FALSE(r.up.load());
      EXPECT_FALSE(r.is_running());
      expect_processor_objects_released(r, i);
      EXPECT_EQ(r.block(), nullptr);
      EXPECT_FALSE(r.run_buffer);
      EXPECT_FALSE(r.chunk_buffer);
    }
  }

  vqltest::TempRoot root_;
  simhw::SimConfig config_;
};

}  // namespace enctest
