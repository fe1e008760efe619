// The host side of recording 16 channels at 25 pictures a second: the board
// library's 16 service threads and 16 recording writer threads, measured by
// their own CPU clocks (the simulated processors and this harness are not
// counted). The processors replay a coded clip so that they load the machine
// little; the host does the same work as with live coding.
//
// The anchor, measured in the same run: what one kernel wake-up per picture
// per channel costs on this machine by itself, 16 threads each woken 25 times
// a second through a futex by a paced thread of their own, doing nothing else.
// Printed: the host's share of one core, the anchor's, and the ratio last.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/wakeup_anchor.h"
#include "encboard/encboard.h"

// The recording exports (declared with the stream recorder, which this
// program does not link).
extern "C" int32_t AviStreamCaptureStart(int32_t handle, const char* file_name);
extern "C" int32_t AviStreamCaptureCut(int32_t handle);
#include "platform/testing/temp_root.h"
#include "simhw/sim_config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 16;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kMeasure = std::chrono::seconds(10);

// The threads of this process whose name starts with one of the prefixes.
std::vector<int> threads_named(std::initializer_list<const char*> prefixes) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    std::getline(f, name);
    for (const char* p : prefixes)
      if (name.rfind(p, 0) == 0) out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

double total_cpu(const std::vector<int>& tids) {
  double s = 0;
  for (int t : tids) s += benchanchor::thread_cpu_seconds(t);
  return s;
}

// The host: share of one core of the service and writer threads.
double measure_host(benchmark::State& state, int* threads) {
  simhw::SimConfig cfg;
  cfg.processors = kChannels;
  cfg.replay = true;
  simhw::set_sim_config_for_test(cfg);
  if (InitDSPs() != kChannels) {
    state.SkipWithError("the simulated processors did not come up");
    return 0;
  }
  fs::create_directories(fs::path(std::getenv("VQL_ROOT")) / "D" / "bench");
  for (int i = 0; i < kChannels; ++i) {
    const int32_t h = ChannelOpen(i);
    const std::string file = "D:\\bench\\Camera" + std::to_string(i + 1) + ".AVI";
    if (h == 0 || AviStreamCaptureStart(h, file.c_str()) != 0) {
      state.SkipWithError("a recording did not start");
      DeInitDSPs();
      return 0;
    }
  }
  std::this_thread::sleep_for(kWarmUp);
  const std::vector<int> tids = threads_named({"DspService", "AvfEvent"});
  *threads = static_cast<int>(tids.size());
  const double c0 = total_cpu(tids);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kMeasure);
  const double c1 = total_cpu(tids);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  for (int i = 0; i < kChannels; ++i) AviStreamCaptureCut(i + 1);
  DeInitDSPs();
  simhw::set_sim_config_for_test(std::nullopt);
  return 100.0 * (c1 - c0) / wall;
}

void BM_RecordSixteenChannelsHostSide(benchmark::State& state) {
  vqltest::TempRoot root;
  for (auto _ : state) {
    int threads = 0;
    const double host = measure_host(state, &threads);
    if (host == 0) return;
    const double anchor = benchanchor::measure_wakeup_anchor(kChannels, kMeasure);
    state.counters["a_host_core_pct"] = host;
    state.counters["b_anchor_wakeups_core_pct"] = anchor;
    state.counters["c_ratio"] = host / anchor;
    std::printf("host side of 16 channels at 25 pictures/s (%d threads): %.2f %% of one core "
                "(target under 2); anchor, one futex wake-up per picture per channel: %.2f %%; "
                "ratio %.2f\n",
                threads, host, anchor, host / anchor);
  }
}
BENCHMARK(BM_RecordSixteenChannelsHostSide)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
