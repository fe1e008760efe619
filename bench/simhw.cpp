// Cost of the simulated processors, in share of one core (process CPU time
// over wall time): 16 processors at 25 pictures per second replaying a coded
// clip, and one processor encoding CIF live. A light host thread per
// processor takes the rings at every notice, as the board library does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "encboard/dsp_shared_block.h"
#include "platform/sync.h"
#include "simhw/sim_config.h"
#include "simhw/tmman.h"

namespace {

using namespace encboard;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Proc {
  uint32_t n = 0;
  tmmanHandle dsp = 0, ev = 0, shm = 0, rt = 0;
  plat::Event msg{false, false};
  plat::Event exit{false, false};
  DspSharedBlock* b = nullptr;
  std::vector<std::string> args;
  std::vector<uint8_t> run = std::vector<uint8_t>(0x30000);
  uint32_t r = 0, ar = 0;
  std::atomic<uint64_t> bytes{0}, notices{0};
  std::atomic<double> host_cpu{0};  // CPU seconds of this processor's host thread while measured
  std::atomic<bool> measuring{false};

  bool up() {
    if (tmmanDSPOpen(n, &dsp) != TMOK) return false;
    if (tmmanEventCreate(dsp, ("Message" + std::to_string(n)).c_str(), &msg, 2, &ev) != TMOK) return false;
    if (tmmanDSPLoad(dsp, TMMAN_DEFAULT_ADDRESS, "Encboard.386") != TMOK) return false;
    args = {"Encboard.386", "Message" + std::to_string(n), "ExitMessage" + std::to_string(n),
            "Memory" + std::to_string(n), "RA0ST0.txt"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    tmmanCruntimeIo io{0x10, 0, 1, 2, 0, 1, &exit, n};
    if (cruntimeCreate(n, 5, argv.data(), &io, &rt) != 1) return false;
    if (tmmanDSPStart(dsp) != TMOK) return false;
    if (!msg.wait(5000)) return false;
    void* a = nullptr;
    if (tmmanSharedMemoryCreate(dsp, ("Memory" + std::to_string(n)).c_str(), kDspSharedBlockSize, &a, &shm) != TMOK)
      return false;
    b = static_cast<DspSharedBlock*>(a);
    tmmanEventSignal(ev);
    if (!msg.wait(5000)) return false;
    tmmanEventSignal(ev);
    return true;
  }
  static double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
  }
  void serve(const std::atomic<bool>& stop) {
    bool was_measuring = false;
    double start = 0;
    while (!stop.load()) {
      const bool m = measuring.load();
      if (m != was_measuring) {
        if (m) start = thread_cpu_seconds();
        else host_cpu = host_cpu + (thread_cpu_seconds() - start);
        was_measuring = m;
      }
      if (!msg.wait(200)) continue;
      notices++;
      if (word_load(b->DatSavlen)) {
        uint32_t w = read_published(b->Enc_len);
        size_t len = w > r ? w - r : kVideoRingSize - r + w;
        if (len < kVideoRingSize) {
          if (w > r) std::memcpy(run.data(), b->VideoRing + r, len);
          else {
            std::memcpy(run.data(), b->VideoRing + r, kVideoRingSize - r);
            std::memcpy(run.data() + kVideoRingSize - r, b->VideoRing, w);
          }
          bytes += len;
          r = w;
        } else {
          r = 0;
          word_store(b->Enc_len, 0u);
        }
        word_store(b->DatSavlen, 0u);
      }
      ar = read_published(b->Au_Enc_len);
    }
  }
  void down() {
    word_store(b->ExitFlag, -1);
    tmmanEventSignal(ev);
    tmmanSharedMemoryDestroy(shm);
    tmmanDSPStop(dsp);
    cruntimeDestroy(rt, nullptr);
    tmmanEventDestroy(ev);
    tmmanDSPClose(dsp);
  }
};

void run_processors(benchmark::State& state, int count, bool replay) {
  simhw::SimConfig cfg;
  cfg.processors = count;
  cfg.replay = replay;
  simhw::set_sim_config_for_test(cfg);
  std::vector<std::unique_ptr<Proc>> ps;
  for (int i = 0; i < count; ++i) {
    ps.push_back(std::make_unique<Proc>());
    ps.back()->n = static_cast<uint32_t>(i);
    if (!ps.back()->up()) {
      state.SkipWithError("bring-up failed");
      return;
    }
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (auto& p : ps) {
    comm_set(*p->b, StreamOn | AudioEncodeOn);
    hosts.emplace_back([&p, &stop] { p->serve(stop); });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // clip built, encoders warm
  uint64_t n0 = 0, b0 = 0;
  for (auto& p : ps) n0 += p->notices, b0 += p->bytes;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = process_cpu_seconds();
    for (auto& p : ps) p->measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (auto& p : ps) p->measuring = false;
    cpu += process_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // host threads note their share
  uint64_t n1 = 0, b1 = 0;
  for (auto& p : ps) n1 += p->notices, b1 += p->bytes;
  stop = true;
  for (auto& t : hosts) t.join();
  for (auto& p : ps) p->down();
  simhw::set_sim_config_for_test(std::nullopt);
  double host = 0;
  for (auto& p : ps) host += p->host_cpu;
  // core_pct: the whole process (simulated processors and the stand-in host
  // threads); sim_core_pct: the simulated processors alone.
  state.counters["core_pct"] = 100.0 * cpu / wall;
  state.counters["sim_core_pct"] = 100.0 * (cpu - host) / wall;
  state.counters["notices_per_s"] = (n1 - n0) / wall;
  state.counters["kbit_per_s"] = (b1 - b0) * 8 / 1000.0 / wall;
}

void BM_Replay16Processors(benchmark::State& state) { run_processors(state, 16, true); }
void BM_LiveCifOneProcessor(benchmark::State& state) { run_processors(state, 1, false); }

BENCHMARK(BM_Replay16Processors)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LiveCifOneProcessor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
