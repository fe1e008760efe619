// Cost of one motion test of a 768 x 576 frame as the recorder meets it: the
// frame has just been captured, so it is not in the processor's caches. Each
// of the library's 64 channels gets a frame of its own; before every timed
// pass the frames change a little (as a camera's do) and a buffer larger than
// any cache is written, so that each timed GetMatrix reads a cold frame.
//
// The anchor is a memcpy of the same cold frames, measured the same way in
// the same run. Printed: the motion test's time per frame, the memcpy's, and
// the ratio last (target: at most 1.5).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "movesense/movesense.h"

namespace {

constexpr int kWidth = 768, kHeight = 576;
constexpr int kChannels = 64;
constexpr size_t kFramePixels = size_t(kWidth) * kHeight;
constexpr size_t kEvictBytes = size_t(256) << 20;

using Clock = std::chrono::steady_clock;

struct Frames {
  std::vector<std::vector<uint16_t>> px;
  std::vector<uint8_t> evict = std::vector<uint8_t>(kEvictBytes);
  std::mt19937 rng{3};
  size_t k = 0;
  Frames() {
    px.resize(kChannels);
    for (auto& f : px) {
      f.resize(kFramePixels);
      for (auto& p : f) p = static_cast<uint16_t>(rng() & 0x7FFF);
    }
  }
  // A little change in every frame, between two requests.
  void change() {
    for (auto& f : px)
      for (int i = 0; i < 4096; ++i) f[(k++ * 7919) % f.size()] ^= 0x7FFF;
  }
  // Writes a buffer far larger than the caches, pushing the frames out.
  void push_out_of_cache() {
    for (size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<uint8_t>(i >> 6);
    benchmark::ClobberMemory();
  }
};

void BM_MotionTestColdD1(benchmark::State& state) {
  Frames frames;
  std::vector<uint16_t> copy(kFramePixels);
  std::array<uint8_t, kMotionCellMapBytes> map{};
  for (int c = 0; c < kChannels; ++c) {
    SetAddr(frames.px[size_t(c)].data(), c, 50, kWidth, kHeight);
    GetMatrix(c, map.data());  // the first request of a channel only takes its reference
  }
  double motion_s = 0, memcpy_s = 0;
  uint64_t tests = 0, copies = 0;
  for (auto _ : state) {
    frames.change();
    frames.push_out_of_cache();
    double pass = 0;
    for (int c = 0; c < kChannels; ++c) {
      const auto t0 = Clock::now();
      GetMatrix(c, map.data());
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(map.data());
      pass += std::chrono::duration<double>(t1 - t0).count();
    }
    motion_s += pass;
    tests += kChannels;
    state.SetIterationTime(pass);

    // The anchor: the same frames, cold again, copied whole.
    frames.push_out_of_cache();
    for (int c = 0; c < kChannels; ++c) {
      const auto t0 = Clock::now();
      std::memcpy(copy.data(), frames.px[size_t(c)].data(), kFramePixels * 2);
      benchmark::ClobberMemory();
      const auto t1 = Clock::now();
      memcpy_s += std::chrono::duration<double>(t1 - t0).count();
    }
    copies += kChannels;
  }
  const double motion_us = 1e6 * motion_s / double(tests);
  const double memcpy_us = 1e6 * memcpy_s / double(copies);
  state.counters["a_motion_test_us"] = motion_us;
  state.counters["b_memcpy_anchor_us"] = memcpy_us;
  state.counters["c_ratio"] = motion_us / memcpy_us;
  std::printf("motion test of a cold 768x576 frame: %.1f us; anchor memcpy of the frame: %.1f us; "
              "ratio %.2f\n",
              motion_us, memcpy_us, motion_us / memcpy_us);
}
BENCHMARK(BM_MotionTestColdD1)->Iterations(30)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
