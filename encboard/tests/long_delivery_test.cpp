// A minute of four processors streaming to the network: the stream callback
// gets every picture each simulated processor published in its video ring,
// once and in order (same count, same bytes, same running checksum).
#include <array>
#include <cstring>
#include <mutex>

#include "board_fixture.h"
#include "encboard/stream_delivery.h"
#include "simhw/processor_program.h"

namespace {

using namespace encboard;
using enctest::BoardTest;

// Keeps two tallies of the same video and compares them: the simulated processors count what they
// publish, and the stream callback counts what it is given, adding to g_received under g_mu. The
// tallies can only be compared at quiet points, so the test stops the streams and waits, notes the
// starting counters, streams, then stops and waits again. The checksum is chained from picture to
// picture, so it also depends on their order.
constexpr int kProcessors = 4;

struct Received {
  uint64_t pictures = 0;
  uint64_t bytes = 0;
  uint64_t checksum = 0;
  uint64_t speech = 0;
  uint64_t bad_runs = 0;
};
std::mutex g_mu;
std::array<Received, kProcessors> g_received;

uint64_t fnv1a(uint64_t h, const uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 0x100000001b3ull;
  return h;
}

void collect(uint32_t channel, uint32_t bytes, const void* block, int32_t, int32_t) {
  const int p = int(channel & 0xFFFF) - 1;
  if (p < 0 || p >= kProcessors) return;
  const auto* d = static_cast<const uint8_t*>(block);
  std::lock_guard lk(g_mu);
  Received& r = g_received[size_t(p)];
  size_t pos = 0;
  // The loop condition keeps bytes - pos - 8 from wrapping below zero. In a run of 20 bytes, a
  // length of 12 just fits and moves pos to 20; a length of 13 breaks off, leaves pos at 0 and
  // counts as a bad run.
  while (pos + 8 <= bytes) {
    uint32_t len;
    std::memcpy(&len, d + pos + 4, 4);
    if (len > bytes - pos - 8) break;
    if (std::memcmp(d + pos, "01wb", 4) == 0) {
      ++r.speech;
    } else {
      ++r.pictures;
      r.bytes += 8 + len;
      r.checksum = fnv1a(r.checksum, d + pos, 8 + len);
    }
    pos += 8 + len;
  }
  if (pos != bytes) ++r.bad_runs;
}

class LongDeliveryTest : public BoardTest {
 protected:
  void TearDown() override {
    RegStreamReadCallback(nullptr);
    BoardTest::TearDown();
  }

  // Waits until no processor publishes any more and the host has taken
  // everything (real time, generous).
  static bool wait_quiet() {
    auto snapshot = [] {
      std::array<uint64_t, kProcessors> s{};
      for (int p = 0; p < kProcessors; ++p) s[size_t(p)] = simhw::video_ring_counters(p).pictures;
      return s;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto last = snapshot();
    int stable = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto now = snapshot();
      bool taken = true;
      for (int p = 0; p < kProcessors; ++p)
        taken = taken && word_load(record(p)->block()->DatSavlen) == 0;
      // A new picture or an untaken length starts the count again, so quiet means ten looks in a
      // row, about a second.
      stable = (now == last && taken) ? stable + 1 : 0;
      last = now;
      if (stable >= 10) return true;
    }
    return false;
  }
};

TEST_F(LongDeliveryTest, AMinuteOfFourChannelsLosesAndRepeatsNoPicture) {
  config_.processors = kProcessors;
  apply_config();
  ASSERT_EQ(InitDSPs(), kProcessors);
  RegStreamReadCallback(collect);

  // Let the processors fall quiet, then count from there.
  for (int p = 0; p < kProcessors; ++p) comm_clear(*record(p)->block(), StreamOn);
  ASSERT_TRUE(wait_quiet());
  std::array<simhw::VideoRingCounters, kProcessors> start{};
  {
    std::lock_guard lk(g_mu);
    for (int p = 0; p < kProcessors; ++p) {
      start[size_t(p)] = simhw::video_ring_counters(p);
      g_received[size_t(p)] = Received{};
      // The processor's checksum runs on from before the test, so this one starts from the same
      // value and can be compared directly at the end, while pictures and bytes are compared as
      // differences.
      g_received[size_t(p)].checksum = start[size_t(p)].checksum;
    }
  }
  for (int h = 1; h <= kProcessors; ++h) ASSERT_EQ(StartNetVideoCapture(h), 0);

  std::this_thread::sleep_for(std::chrono::seconds(60));

  // Capture stays on until all is quiet, so pictures still in the rings can reach the callback.
  for (int p = 0; p < kProcessors; ++p) comm_clear(*record(p)->block(), StreamOn);
  ASSERT_TRUE(wait_quiet());
  for (int h = 1; h <= kProcessors; ++h) ASSERT_EQ(StopNetVideoCapture(h), 0);

  std::lock_guard lk(g_mu);
  for (int p = 0; p < kProcessors; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    const simhw::VideoRingCounters end = simhw::video_ring_counters(p);
    const Received& r = g_received[size_t(p)];
    // 300 pictures are only 5 a second; without this floor, two tallies of zero would agree.
    EXPECT_GE(end.pictures - start[size_t(p)].pictures, 300u);  // the channel did stream
    EXPECT_EQ(r.pictures, end.pictures - start[size_t(p)].pictures);
    EXPECT_EQ(r.bytes, end.bytes - start[size_t(p)].bytes);
    EXPECT_EQ(r.checksum, end.checksum);
    EXPECT_EQ(r.bad_runs, 0u);
    EXPECT_GT(r.speech, 1000u);
    EXPECT_EQ(record(p)->recorder->resets(), 0u);
  }
}

}  // namespace
