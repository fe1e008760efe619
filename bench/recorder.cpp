// The recorder process at work: the recorder program itself
// (`recstation --headless`, a child process, one per run) on 1, 4 and 16
// simulated cameras, every camera recording on schedule at 25 pictures a
// second, and 4 viewers on the loopback video link watching cameras. The
// simulated processors replay stored coded pictures (the simulator's replay
// mode), so that their threads cost little; their threads ("tm<n>") are not
// counted. Counted: every other thread of the recorder process, i.e. the
// recorder, the capture-card library, the board library's service and writer
// threads, the video server and the platform, by the kernel's run time of
// each thread. The viewers run in this process and are not counted.
//
// The anchor, measured in the same run: one kernel wake-up per picture per
// camera by itself, 16 threads each woken 25 times a second through a futex
// by a paced thread of their own, doing nothing else. Printed per camera
// count: the recorder's share of one core; then, last, the 16-camera figure,
// the anchor and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/wakeup_anchor.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/config.h"
#include "simhw/sim_config.h"
#include "vidhost/vidlink/testing/viewer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 4s;
constexpr auto kMeasure = 10s;
constexpr int kViewers = 4;

std::string first_line(const fs::path& file) {
  std::ifstream f(file);
  std::string line;
  std::getline(f, line);
  return line;
}

// Run time in seconds of every thread of process pid but the simulator's
// processors ("tm<n>"), by thread name.
std::map<std::string, double> counted_cpu(int pid) {
  std::map<std::string, double> by_name;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string name = first_line(e.path() / "comm");
    if (name.rfind("tm", 0) == 0 && name.size() > 2 && std::isdigit(static_cast<unsigned char>(name[2])))
      continue;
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
  for (size_t i = 0; i < rows.size() && i < 6; ++i) {
    char item[96];
    std::snprintf(item, sizeof item, "%s%s %.1f %%", i ? ", " : "", rows[i].second.c_str(),
                  100.0 * rows[i].first / wall);
    out += item;
  }
  return out;
}

// The site: cameras 1..n on cards of four, all recording on schedule all
// day at 25 pictures a second, on drive D; the recorder's resource module
// beside it.
bool write_site(int cameras, uint16_t port) {
  const fs::path root = plat::vql_root();
  fs::create_directories(root / "C" / "Vql-Video");
  fs::create_directories(root / "C" / "Windows" / "Fonts" / "Sys");
  fs::create_directories(root / "D");
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  std::error_code ec;
  fs::copy_file(exe.parent_path().parent_path() / "recstation" / "Vql.Dat", root / "C" / "Vql-Video" / "Vql.Dat",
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
  // One card per four cameras, each card four processors.
  const int cards = (cameras + 3) / 4;
  std::ofstream sim(root / "simhw.ini", std::ios::binary | std::ios::trunc);
  sim << "[Processors]\r\nCount=" << cards * 4 << "\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\nReplay=1\r\n";
  return true;
}

// Number of cameras with an open recording ("<L>-hhmmss.AVI", before the
// finished name) in the recording tree of drive D.
int cameras_recording() {
  const fs::path dir = plat::vql_root() / "D" / "Vql-Video" / "Image";
  std::set<std::string> cams;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() == 12 && name.ends_with(".AVI"))
      cams.insert(it->path().parent_path().parent_path().filename().string());
  }
  return int(cams.size());
}

// A loopback viewer: logs in, asks for a camera and reads what comes.
void viewer(uint16_t port, int camera, const std::atomic<bool>& stop, std::atomic<uint64_t>& bytes) {
  pthread_setname_np(pthread_self(), "bench-viewer");
  auto s = plat::net::Socket::tcp();
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end && !stop && !(s && s->connect("127.0.0.1", port))) {
    s = plat::net::Socket::tcp();
    std::this_thread::sleep_for(50ms);
  }
  if (!s) return;
  s->set_receive_timeout(100);
  vqltest::send_viewer_opening(*s, camera - 1);
  uint8_t buf[65536];
  while (!stop) {
    const int k = s->recv(buf, sizeof buf);
    if (k == 0) break;
    if (k > 0) bytes += uint64_t(k);
  }
}

// The recorder's share of one core with n cameras recording and the
// viewers watching; 0 when it did not start or did not close in order.
double measure_recorder(int cameras, uint64_t* viewed_bytes) {
  vqltest::TempRoot root;
  const uint16_t port = vqltest::free_port();
  if (!write_site(cameras, port)) return 0;
  plat::SpawnOptions o;
  o.stdout_path = (root.path() / "recorder.txt").string();
  o.stderr_path = o.stdout_path;
  const auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
  if (!pid) return 0;
  struct Reap {
    int pid;
    ~Reap() {
      if (plat::child_running(pid)) ::kill(pid, SIGKILL);
      plat::wait_for_exit(pid, 10000);
    }
  } reap{*pid};
  // The viewers come once every camera records: the video server offers a
  // camera only after the recorder has announced it.
  const auto up_by = Clock::now() + 60s;
  while (cameras_recording() < cameras && Clock::now() < up_by && plat::child_running(*pid))
    std::this_thread::sleep_for(50ms);
  if (cameras_recording() < cameras) return 0;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytes{0};
  std::vector<std::thread> viewers;
  for (int v = 0; v < kViewers; ++v)
    viewers.emplace_back(viewer, port, v % cameras + 1, std::cref(stop), std::ref(bytes));
  std::this_thread::sleep_for(kWarmUp);
  const auto c0 = counted_cpu(*pid);
  const uint64_t b0 = bytes;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kMeasure);
  const auto c1 = counted_cpu(*pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("  threads (by name): %s\n", breakdown(c0, c1, wall).c_str());
  *viewed_bytes = bytes - b0;
  stop = true;
  for (auto& t : viewers) t.join();
  // SIGTERM closes the recorder in order; it must end with 0.
  if (::kill(*pid, SIGTERM) != 0 || plat::wait_for_exit(*pid, 60000) != std::optional<int>(0)) return 0;
  return 100.0 * (total(c1) - total(c0)) / wall;
}

void BM_RecorderProcess(benchmark::State& state) {
  for (auto _ : state) {
    double at[3] = {0, 0, 0};
    const int counts[3] = {1, 4, 16};
    for (int i = 0; i < 3; ++i) {
      uint64_t viewed = 0;
      at[i] = measure_recorder(counts[i], &viewed);
      if (at[i] == 0) {
        state.SkipWithError("the recorder did not start");
        return;
      }
      if (viewed == 0) {
        state.SkipWithError("the viewers received nothing");
        return;
      }
      std::printf("recorder process, %2d cameras recording at 25 pictures/s and %d viewers "
                  "(%.0f kB/s viewed): %.2f %% of one core\n",
                  counts[i], kViewers, viewed / 1024.0 / std::chrono::duration<double>(kMeasure).count(), at[i]);
    }
    const double anchor = benchanchor::measure_wakeup_anchor(16, kMeasure);
    state.counters["a_1_camera_core_pct"] = at[0];
    state.counters["b_4_cameras_core_pct"] = at[1];
    state.counters["c_16_cameras_core_pct"] = at[2];
    state.counters["d_anchor_wakeups_core_pct"] = anchor;
    state.counters["e_ratio"] = at[2] / anchor;
    std::printf("growth: 1 -> 4 cameras x%.2f, 4 -> 16 cameras x%.2f\n", at[1] / at[0], at[2] / at[1]);
    std::printf("recorder process, 16 cameras and %d viewers: %.2f %% of one core (target under 10); "
                "anchor, one futex wake-up per picture per camera: %.2f %%; ratio %.2f\n",
                kViewers, at[2], anchor, at[2] / anchor);
  }
}
BENCHMARK(BM_RecorderProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
