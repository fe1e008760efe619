// The recorder at work: the recorder's own start-up (RunRecstation, as the
// program runs it) on a thread of this process, on the simulated cards, with
// the real capture-card, board, video server and disk-space libraries, every
// camera recording on schedule at 25 pictures a second into real files. The
// simulated processors replay stored coded pictures (the simulator's replay
// mode), so that their threads cost little; their threads ("tm<n>") are not
// counted, nor are the benchmark's own (this thread and the viewers'
// reader). Counted: every other thread, i.e. the recorder, the
// capture-card library, the board library's service and writer threads, the
// video server and the platform, by the kernel's run time of each thread.
//
// BM_RecorderAndViewers: 16 cameras with no viewer, then with 4 and with 16
// loopback viewers (one reader thread polls them all, as viewers on other
// machines wake nothing here). Per window: the recorder's share of one core,
// and how often its 300 ms alarm pass and its 1 s main timer ran (the counts
// with viewers must equal those without). The anchor, measured in the same
// run: what recording 16 cameras needs at the least, 16 threads each woken
// through a futex 25 times a second by a paced thread of its own, each wake
// writing one picture's bytes (the recorder's bytes per picture in the
// no-viewer window) to a file of its own. Printed last: the no-viewer
// figure, the anchor and their ratio.
//
// BM_SiteBeyondTheBoard: a site of 64 cameras on the main build, whose board
// library holds 39 processors, against a site of the 39 cameras it can
// record, measured in the same run, the two in turn over several rounds
// (BENCH_SITE_ROUNDS, 3 by default): the 25 cameras it cannot record are
// named at start and must cost nothing afterwards (ratio of the medians
// about 1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_run.h"
#include "bench/recorder_site.h"
#include "bench/wakeup_anchor.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"
#include "vidhost/vidlink/testing/viewer.h"

namespace {

using namespace benchrec;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;
constexpr auto kMeasure = 10s;

// Loopback viewers, one per camera asked for, all read by one thread that
// polls them (viewers on other machines wake no thread of this one).
class Viewers {
 public:
  Viewers() : t_([this] { run(); }) {}
  ~Viewers() {
    stop_ = true;
    t_.join();
  }
  bool add(uint16_t port, int camera) {
    auto s = plat::net::Socket::tcp();
    if (!s || !s->connect("127.0.0.1", port) || !vqltest::send_viewer_opening(*s, camera - 1) ||
        !s->set_nonblocking(true))
      return false;
    std::lock_guard lk(mu_);
    sockets_.push_back(std::move(*s));
    return true;
  }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "bench-viewers");
    static uint8_t buf[65536];
    while (!stop_) {
      {
        std::lock_guard lk(mu_);
        for (auto& s : sockets_)
          for (int k; (k = s.recv(buf, sizeof buf)) > 0;) bytes_ += uint64_t(k);
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  std::mutex mu_;
  std::vector<plat::net::Socket> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread t_;
};

void print_window(const char* what, const Window& w) {
  std::printf("  %-28s %6.2f %% of one core; %3llu alarm passes, %2llu main-timer ticks in %.0f s; "
              "%.0f kB/s recorded\n    threads: %s\n",
              what, w.core_pct, (unsigned long long)w.alarm_passes, (unsigned long long)w.main_ticks,
              std::chrono::duration<double>(kMeasure).count(), w.bytes_per_second / 1024.0, w.threads.c_str());
  std::fflush(stdout);
}

void BM_RecorderAndViewers(benchmark::State& state) {
  register_libraries();
  constexpr int kCameras = 16;
  for (auto _ : state) {
    Recorder r;
    if (!r.start(kCameras, kCameras)) {
      state.SkipWithError("the recorder did not start recording every camera");
      return;
    }
    std::printf("recorder, %d cameras recording at 25 pictures/s:\n", kCameras);
    const Window none = measure(r, kSettle, kMeasure);
    print_window("no viewer:", none);
    Viewers viewers;
    for (int camera = 1; camera <= 4; ++camera) viewers.add(r.port(), camera);
    const uint64_t v0 = viewers.bytes();
    const Window four = measure(r, kSettle, kMeasure);
    print_window("4 viewers:", four);
    for (int camera = 5; camera <= 16; ++camera) viewers.add(r.port(), camera);
    const Window sixteen = measure(r, kSettle, kMeasure);
    print_window("16 viewers:", sixteen);
    const bool viewed = viewers.bytes() > v0;
    if (!r.stop()) {
      state.SkipWithError("the recorder did not close in order");
      return;
    }
    if (!viewed) {
      state.SkipWithError("the viewers received nothing");
      return;
    }
    // The anchor writes what the recorder wrote per picture without viewers.
    const double picture_bytes = none.bytes_per_second / (kCameras * 25.0);
    vqltest::TempRoot anchor_dir;
    const double anchor =
        benchanchor::measure_wakeup_anchor(kCameras, kMeasure, size_t(picture_bytes), anchor_dir.path().string());
    state.counters["a_no_viewer_core_pct"] = none.core_pct;
    state.counters["b_4_viewers_core_pct"] = four.core_pct;
    state.counters["c_16_viewers_core_pct"] = sixteen.core_pct;
    state.counters["d_anchor_core_pct"] = anchor;
    state.counters["e_ratio"] = none.core_pct / anchor;
    std::printf("timer passes in each window (none, 4, 16 viewers): alarm %llu, %llu, %llu; main timer %llu, %llu, "
                "%llu\n",
                (unsigned long long)none.alarm_passes, (unsigned long long)four.alarm_passes,
                (unsigned long long)sixteen.alarm_passes, (unsigned long long)none.main_ticks,
                (unsigned long long)four.main_ticks, (unsigned long long)sixteen.main_ticks);
    std::printf("recorder, 16 cameras, no viewer: %.2f %% of one core; anchor, a futex wake per picture per "
                "camera writing its %.0f bytes: %.2f %%; ratio %.2f (target at most 2)\n",
                none.core_pct, picture_bytes, anchor, none.core_pct / anchor);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_RecorderAndViewers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SiteBeyondTheBoard(benchmark::State& state) {
  register_libraries();
  constexpr int kHeld = 39;  // the processors of the main build's board library
  // A window of a few per cent of a core moves by a fifth from one run to the
  // next, so the two sites take turns over several rounds (the order swapped
  // each round, so that neither always runs first) and the medians compare.
  const long rounds = benchchild::env_count("BENCH_SITE_ROUNDS", 3);
  for (auto _ : state) {
    std::vector<double> held_pct, site_pct;
    size_t named = 0;
    for (long round = 0; round < rounds; ++round) {
      const int order[2] = {round % 2 ? 64 : kHeld, round % 2 ? kHeld : 64};
      for (const int cameras : order) {
        Recorder r;
        if (!r.start(cameras, kHeld)) {
          state.SkipWithError("the recorder did not start recording the cameras it holds");
          return;
        }
        const Window w = measure(r, kSettle, kMeasure);
        if (cameras == 64) named = r.form()->CannotRecord.size();
        if (!r.stop()) {
          state.SkipWithError("the recorder did not close in order");
          return;
        }
        (cameras == 64 ? site_pct : held_pct).push_back(w.core_pct);
        char what[64];
        std::snprintf(what, sizeof what, "round %ld, site of %d cameras:", round + 1, cameras);
        print_window(what, w);
      }
    }
    const auto m = benchchild::report_medians(state, "64_camera_site_core_pct", site_pct,
                                              "anchor_39_camera_site_core_pct", held_pct);
    std::printf("recorder, site of 64 cameras (%zu named at start as beyond the board library), median of %ld "
                "rounds: %.2f %% of one core; anchor, the site of the %d it records: %.2f %%; ratio %.2f (target at "
                "most 1)\n",
                named, rounds, m.figure, kHeld, m.anchor, m.ratio);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_SiteBeyondTheBoard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
