// Time a careful alarm sender waits for its record to be taken by the real
// alarm receiver (the program "bellwatch /S" as a child), beside 4,000
// connections that say nothing (opened again whenever the receiver ends one)
// and a storm of connections opened and dropped: 200 senders on 8 threads,
// each connecting, sending its record, ending its sending and reading until
// the receiver ends the connection in order (sending again after a reset).
//
// The anchor is the same 200 senders on the same receiver with no flood,
// measured in the same run. Printed: the mean and the longest time of a
// sender under the flood, the anchor's mean, and the ratio of the means last
// (target: the longest within a few seconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bellwatch/tests/flood_peers.h"

namespace {

constexpr int kSenders = 200, kThreads = 8;

struct Figures {
  double mean_s = 0, longest_s = 0;
  int unended = 0;
};

Figures careful_senders(const bwflood::ReceiverChild& rx, int first) {
  std::vector<bwflood::CarefulSend> results(kSenders);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = t; n < kSenders; n += kThreads)
        results[size_t(n)] = bwflood::careful_send(rx, first + n, std::chrono::seconds(120));
    });
  for (auto& t : threads) t.join();
  Figures f;
  for (const auto& r : results) {
    f.mean_s += r.seconds / kSenders;
    f.longest_s = std::max(f.longest_s, r.seconds);
    f.unended += r.ended_in_order ? 0 : 1;
  }
  return f;
}

void BM_CarefulSenderBesideAnIdleFloodAndAChurnStorm(benchmark::State& state) {
  Figures flood, anchor;
  uint64_t idle_opened = 0, churned = 0;
  for (auto _ : state) {
    vqltest::TempRoot root;
    bwflood::ReceiverChild rx(root.path());
    if (!rx.ok()) {
      state.SkipWithError("the receiver did not start");
      return;
    }
    anchor = careful_senders(rx, 0);
    const size_t idle_count = std::min<uint64_t>(4000, rx.descriptors() > 1000 ? rx.descriptors() - 600 : 400);
    bwflood::IdleFlood idle(rx, idle_count);
    while (!idle.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bwflood::ChurnStorm churn(rx, 100000000);
    const auto t0 = std::chrono::steady_clock::now();
    flood = careful_senders(rx, kSenders);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    churn.stop();
    idle.stop();
    idle_opened = idle.opened();
    churned = churn.opened();
  }
  state.counters["a_flood_mean_ms"] = 1e3 * flood.mean_s;
  state.counters["b_flood_longest_ms"] = 1e3 * flood.longest_s;
  state.counters["c_anchor_no_flood_mean_ms"] = 1e3 * anchor.mean_s;
  state.counters["d_ratio"] = flood.mean_s / anchor.mean_s;
  std::printf("careful sender beside %llu idle connections opened and %llu churned: mean %.1f ms, longest %.1f ms, "
              "%d not ended in order; anchor, no flood: mean %.2f ms; ratio %.1f\n",
              (unsigned long long)idle_opened, (unsigned long long)churned, 1e3 * flood.mean_s, 1e3 * flood.longest_s,
              flood.unended + anchor.unended, 1e3 * anchor.mean_s, flood.mean_s / anchor.mean_s);
}
BENCHMARK(BM_CarefulSenderBesideAnIdleFloodAndAChurnStorm)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
