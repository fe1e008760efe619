// Cost of one motion map of a 768 x 576 frame (target: under 0.5 ms on one
// core): the frame changes a little between requests, as a camera's does.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "movesense/movesense.h"

namespace {

void BM_GetMatrix768x576(benchmark::State& state) {
  std::vector<uint16_t> frame(768 * 576);
  std::mt19937 rng(3);
  for (auto& p : frame) p = static_cast<uint16_t>(rng() & 0x7FFF);
  SetAddr(frame.data(), 0, 50, 768, 576);
  std::array<uint8_t, kMotionCellMapBytes> map{};
  GetMatrix(0, map.data());
  size_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) frame[(k++ * 7919) % frame.size()] ^= 0x7FFF;
    GetMatrix(0, map.data());
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_GetMatrix768x576)->Unit(benchmark::kMicrosecond);

}  // namespace
