// Cost of the simulated processors, in share of one core: 16 processors at 25
// pictures per second replaying a coded clip, and one processor encoding CIF
// live. A light host thread per processor takes the rings at every notice, as
// the board library does; its CPU (read from its own CPU clock at the window's
// edges) and this harness are taken out of the figure.
//
// Anchors, measured in the same run: for the live processor, the coding of the
// same pictures by the same encoder on one thread with nothing around it (what
// the simulation cannot do without); for the replaying ones, one futex
// wake-up per picture per processor (what pacing them costs at least).
// Printed: the figure, the anchor and the ratio last.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <cstdio>

#include "encboard/dsp_shared_block.h"
#include "platform/sync.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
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
  void serve(const std::atomic<bool>& stop) {
    while (!stop.load()) {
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

double cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
  return cpu_seconds(id);
}

// Share of one core that coding n live CIF pictures of the simulated camera
// takes on this thread alone, at 25 pictures a second per processor.
double encoder_anchor_pct(int processors) {
  simhw::CameraConfig cc;
  cc.channel = 1;
  simhw::Camera camera(cc);
  simhw::Mpeg4Encoder enc;
  simhw::Mpeg4Params p;
  if (!enc.open(p)) return 0;
  std::vector<uint8_t> pic(simhw::i420_size(352, 288)), out;
  constexpr int kPictures = 250;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kPictures; ++i) {
    camera.render(uint64_t(i), 352, 288, pic.data());
    pictures.push_back(pic);
  }
  bool key = false;
  const double c0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < kPictures; ++i) enc.encode(pictures[size_t(i)].data(), i == 0, out, &key);
  const double per_picture = (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - c0) / kPictures;
  return 100.0 * per_picture * 25 * processors;
}

// Share of one core that one futex wake-up per picture costs the woken
// threads, for n threads at 25 a second.
double wakeup_anchor_pct(int n) {
  struct Pair {
    std::atomic<uint32_t> word{0};
  };
  std::vector<Pair> pairs(static_cast<size_t>(n));
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters, pacers;
  for (auto& p : pairs) {
    waiters.emplace_back([&p, &stop] {
      uint32_t seen = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        p.word.wait(seen);
        seen = p.word.load();
      }
    });
    pacers.emplace_back([&p, &stop] {
      auto next = std::chrono::steady_clock::now();
      while (!stop.load(std::memory_order_relaxed)) {
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
        p.word.fetch_add(1);
        p.word.notify_one();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double c0 = 0, c1 = 0;
  for (auto& t : waiters) c0 += thread_cpu_seconds(t);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (auto& t : waiters) c1 += thread_cpu_seconds(t);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop = true;
  for (auto& p : pairs) {
    p.word.fetch_add(1);
    p.word.notify_all();
  }
  for (auto& t : waiters) t.join();
  for (auto& t : pacers) t.join();
  return 100.0 * (c1 - c0) / wall;
}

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
  double wall = 0, cpu = 0, host = 0;
  for (auto _ : state) {
    auto h0 = 0.0;
    for (auto& t : hosts) h0 += thread_cpu_seconds(t);
    const double m0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    auto t0 = std::chrono::steady_clock::now();
    double c0 = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double c1 = process_cpu_seconds();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double h1 = 0;
    for (auto& t : hosts) h1 += thread_cpu_seconds(t);
    // This thread's own share of the window (it mostly sleeps) is no
    // processor's either.
    const double m1 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    cpu += c1 - c0;
    host += (h1 - h0) + (m1 - m0);
  }
  uint64_t n1 = 0, b1 = 0;
  for (auto& p : ps) n1 += p->notices, b1 += p->bytes;
  stop = true;
  for (auto& t : hosts) t.join();
  for (auto& p : ps) p->down();
  simhw::set_sim_config_for_test(std::nullopt);
  const double sim = 100.0 * (cpu - host) / wall;
  const double anchor = replay ? wakeup_anchor_pct(count) : encoder_anchor_pct(count);
  state.counters["notices_per_s"] = (n1 - n0) / wall;
  state.counters["kbit_per_s"] = (b1 - b0) * 8 / 1000.0 / wall;
  state.counters["x_sim_core_pct"] = sim;
  state.counters["y_anchor_core_pct"] = anchor;
  state.counters["z_ratio"] = sim / anchor;
  std::printf("%d simulated processor(s) %s: %.2f %% of one core; anchor, %s: %.2f %%; ratio %.2f\n",
              count, replay ? "replaying a coded clip" : "coding CIF live", sim,
              replay ? "one futex wake-up per picture per processor"
                     : "the same pictures coded on one thread alone",
              anchor, sim / anchor);
}

void BM_Replay16Processors(benchmark::State& state) { run_processors(state, 16, true); }
void BM_LiveCifOneProcessor(benchmark::State& state) { run_processors(state, 1, false); }

BENCHMARK(BM_Replay16Processors)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LiveCifOneProcessor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
