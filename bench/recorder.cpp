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
// record, measured in the same run: the 25 cameras it cannot record are
// named at start and must cost nothing afterwards (ratio about 1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/wakeup_anchor.h"
#include "pcimem/library.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_form.h"
#include "recstation/app/program.h"
#include "recstation/state/config.h"
#include "recstation/state/message_ids.h"
#include "simhw/card_controller.h"
#include "vidhost/vidlink/testing/viewer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;
constexpr auto kMeasure = 10s;

std::string first_line(const fs::path& file) {
  std::ifstream f(file);
  std::string line;
  std::getline(f, line);
  return line;
}

// The benchmark's own threads are named so; the simulated processors "tm<n>".
bool not_counted(const std::string& name) {
  if (name.rfind("tm", 0) == 0 && name.size() > 2 && std::isdigit(static_cast<unsigned char>(name[2]))) return true;
  return name.rfind("bench-", 0) == 0;
}

// The recorder's main thread; the threads it starts without a name of
// their own inherit its name and are told apart by their number.
std::atomic<int> g_recorder_main{0};

// Run time in seconds of the counted threads of this process, by name.
std::map<std::string, double> counted_cpu() {
  const int self = int(gettid());  // the benchmark's main thread
  std::map<std::string, double> by_name;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    const std::string tid = e.path().filename().string();
    if (tid == std::to_string(self)) continue;
    std::string name = first_line(e.path() / "comm");
    if (not_counted(name)) continue;
    if (name == "recstation") name += tid == std::to_string(g_recorder_main.load()) ? " main" : "[" + tid + "]";
    // The first field of schedstat: nanoseconds on a processor.
    const std::string stat = first_line(e.path() / "schedstat");
    if (!stat.empty()) by_name[name] += std::strtod(stat.c_str(), nullptr) / 1e9;
  }
  return by_name;
}

double total(const std::map<std::string, double>& m) {
  double s = 0;
  for (const auto& [name, seconds] : m) s += seconds;
  return s;
}

// The threads that cost most between two readings, as "name x.x %" items.
std::string breakdown(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                      double wall) {
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& [name, seconds] : after) {
    const auto b = before.find(name);
    rows.emplace_back(seconds - (b == before.end() ? 0 : b->second), name);
  }
  std::sort(rows.rbegin(), rows.rend());
  std::string out;
  for (size_t i = 0; i < rows.size() && i < 5; ++i) {
    char item[96];
    std::snprintf(item, sizeof item, "%s%s %.1f %%", i ? ", " : "", rows[i].second.c_str(),
                  100.0 * rows[i].first / wall);
    out += item;
  }
  return out;
}

// Bytes of every file of the recording tree of drive D.
uint64_t recorded_bytes() {
  uint64_t n = 0;
  std::error_code ec;
  const fs::path dir = plat::vql_root() / "D" / "Vql-Video" / "Image";
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) n += it->file_size(ec);
  return n;
}

// Cameras with a recording in the tree of drive D.
int cameras_recording() {
  std::set<std::string> cams;
  std::error_code ec;
  const fs::path dir = plat::vql_root() / "D" / "Vql-Video" / "Image";
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) cams.insert(it->path().parent_path().parent_path().filename().string());
  return int(cams.size());
}

// The site: cameras 1..n on cards of four, all recording on schedule all
// day at 25 pictures a second, on drive D; the recorder's resource module
// beside it; processors for every camera on the simulated cards.
bool write_site(int cameras, uint16_t port) {
  const fs::path root = plat::vql_root();
  fs::create_directories(root / "C" / "Vql-Video");
  fs::create_directories(root / "C" / "Windows" / "Fonts" / "Sys");
  fs::create_directories(root / "D");
  std::error_code ec;
  fs::copy_file(fs::path(VQL_BUILD_DIR) / "recstation" / "Vql.Dat", root / "C" / "Vql-Video" / "Vql.Dat",
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  rec::Configuration c;
  for (int n = 1; n <= cameras; ++n) {
    rec::CameraSettings& cam = c.cameras[size_t(n)];
    cam.Card = uint16_t((n - 1) / 4 + 1);
    cam.Channel = uint16_t((n - 1) % 4 + 1);
    cam.CameraTitle = "Camera " + std::to_string(n);
    cam.Active = true;
    rec::RecordSchedule& s = c.schedules[size_t(n)];
    s.WkDaySch = s.WkendSch = true;
    if (!rec::SaveCameraSettings(c, n) || !rec::SaveRecorderSettings(c, n)) return false;
  }
  c.options.RLogoutContinue = true;
  c.options.MaxRecordFileTime = 60;
  if (!rec::SaveSystemSettings(c)) return false;
  plat::write_private_profile_string("VidHost", "Port", std::to_string(port), rec::kSystemIni);
  auto key = plat::RegKey::open(plat::RegRoot::Users, ".Default\\Software\\Orvn\\TKX5100-8Q", true);
  if (!key) return false;
  key->write_dword("Drive", 8);
  key->write_dword("DisableWindow", 0);
  key->write_dword("Alarm Alert", 0);
  key->write_dword("PTZ", 0);
  const int cards = (cameras + 3) / 4;
  std::ofstream sim(root / "simhw.ini", std::ios::binary | std::ios::trunc);
  sim << "[Processors]\r\nCount=" << cards * 4 << "\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\nReplay=1\r\n";
  return bool(sim);
}

// The recorder running in this process on a site of its own.
class Recorder {
 public:
  ~Recorder() { stop(); }

  // Starts it on `cameras` cameras; true once `recording` of them record.
  bool start(int cameras, int recording) {
    port_ = vqltest::free_port();
    if (!write_site(cameras, port_)) return false;
    simhw::card_controllers_reset();
    // The PCI access library lays out the simulated bus from the site.
    if (!pcimem::load()) return false;
    loaded_ = true;
    runner_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "recstation");
      g_recorder_main = int(gettid());
      rec::ProgramOptions o;
      o.headless = false;  // no output lines: the benchmark prints its own
      o.form_made = [this](rec::TMainFrm& f) { form_ = &f; };
      exit_code_ = rec::RunRecstation(o);
      ended_ = true;
    });
    const auto by = Clock::now() + 180s;
    while (cameras_recording() < recording && !ended_ && Clock::now() < by) std::this_thread::sleep_for(50ms);
    return cameras_recording() == recording;
  }
  // Closes it as SIGTERM does; true when it ended with 0.
  bool stop() {
    if (!runner_.joinable()) return exit_code_ == 0;
    if (form_ && !ended_) plat::post_message(form_.load()->Handle(), rec::kWmExitRequest, 0, 0);
    runner_.join();
    form_ = nullptr;
    if (loaded_) pcimem::unload();
    loaded_ = false;
    return exit_code_ == 0;
  }
  rec::TMainFrm* form() const { return form_.load(); }
  uint16_t port() const { return port_; }

 private:
  vqltest::TempRoot root_;
  uint16_t port_ = 0;
  bool loaded_ = false;
  std::thread runner_;
  std::atomic<rec::TMainFrm*> form_{nullptr};
  std::atomic<bool> ended_{false};
  int exit_code_ = -1;
};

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

struct Window {
  double core_pct = 0;
  uint64_t alarm_passes = 0, main_ticks = 0;
  double bytes_per_second = 0;  // written into the recording tree
  std::string threads;
};

Window measure(const Recorder& r) {
  std::this_thread::sleep_for(kSettle);
  Window w;
  const auto c0 = counted_cpu();
  const uint64_t a0 = r.form()->alarm_passes(), m0 = r.form()->main_timer_ticks();
  const uint64_t b0 = recorded_bytes();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kMeasure);
  const auto c1 = counted_cpu();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  w.alarm_passes = r.form()->alarm_passes() - a0;
  w.main_ticks = r.form()->main_timer_ticks() - m0;
  w.bytes_per_second = double(recorded_bytes() - b0) / wall;
  w.core_pct = 100.0 * (total(c1) - total(c0)) / wall;
  w.threads = breakdown(c0, c1, wall);
  return w;
}

void register_libraries() {
  plat::register_library("Cardlink.DLL", CARDLINK_SO);
  plat::register_library("Encboard4.DLL", ENCBOARD_SO);
  plat::register_library("Vidhost.DLL", VIDHOST_SO);
  plat::register_library("kzio.DLL", KZIO_SO);
  plat::register_library("Diskreclaim.DLL", DISKRECLAIM_SO);
}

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
    const Window none = measure(r);
    print_window("no viewer:", none);
    Viewers viewers;
    for (int camera = 1; camera <= 4; ++camera) viewers.add(r.port(), camera);
    const uint64_t v0 = viewers.bytes();
    const Window four = measure(r);
    print_window("4 viewers:", four);
    for (int camera = 5; camera <= 16; ++camera) viewers.add(r.port(), camera);
    const Window sixteen = measure(r);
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
  for (auto _ : state) {
    double at[2] = {0, 0};
    size_t named = 0;
    const int sites[2] = {kHeld, 64};
    for (int i = 0; i < 2; ++i) {
      Recorder r;
      if (!r.start(sites[i], kHeld)) {
        state.SkipWithError("the recorder did not start recording the cameras it holds");
        return;
      }
      const Window w = measure(r);
      named = r.form()->CannotRecord.size();
      if (!r.stop()) {
        state.SkipWithError("the recorder did not close in order");
        return;
      }
      at[i] = w.core_pct;
      char what[64];
      std::snprintf(what, sizeof what, "site of %d cameras:", sites[i]);
      print_window(what, w);
    }
    state.counters["a_64_camera_site_core_pct"] = at[1];
    state.counters["b_anchor_39_camera_site_core_pct"] = at[0];
    state.counters["c_ratio"] = at[1] / at[0];
    std::printf("recorder, site of 64 cameras (%zu named at start as beyond the board library): %.2f %% of one "
                "core; anchor, the site of the %d it records: %.2f %%; ratio %.2f (target at most 1)\n",
                named, at[1], kHeld, at[0], at[1] / at[0]);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_SiteBeyondTheBoard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
