// The recorder at work inside a benchmark, shared by the recorder's
// benchmarks: a site of cameras on the simulated cards written into a
// temporary root, the recorder's own start-up (RunRecstation, as the program
// runs it) on a thread of this process, and the kernel's run time of the
// threads that count. The simulated processors' threads ("tm<n>") and the
// benchmark's own ("bench-...", and the thread that measures) are not
// counted.
//
// A benchmark that includes it is built with the compile definitions of the
// libraries the recorder loads by name (see bench/CMakeLists.txt).
#pragma once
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

#include "pcimem/library.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_form.h"
#include "recstation/app/program.h"
#include "recstation/state/config.h"
#include "recstation/state/message_ids.h"
#include "recstation/tests/camera_site.h"
#include "simhw/card_controller.h"

namespace benchrec {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string first_line(const fs::path& file) {
  std::ifstream f(file);
  std::string line;
  std::getline(f, line);
  return line;
}

// The benchmark's own threads are named so; the simulated processors "tm<n>".
inline bool not_counted(const std::string& name) {
  if (name.rfind("tm", 0) == 0 && name.size() > 2 && std::isdigit(static_cast<unsigned char>(name[2]))) return true;
  return name.rfind("bench-", 0) == 0;
}

// The recorder's main thread; the threads it starts without a name of
// their own inherit its name and are told apart by their number.
inline std::atomic<int> g_recorder_main{0};

// Run time in seconds of the counted threads of this process, by name.
inline std::map<std::string, double> counted_cpu() {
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

inline double total(const std::map<std::string, double>& m) {
  double s = 0;
  for (const auto& [name, seconds] : m) s += seconds;
  return s;
}

// The threads that cost most between two readings, as "name x.x %" items.
inline std::string breakdown(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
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
inline uint64_t recorded_bytes() {
  uint64_t n = 0;
  std::error_code ec;
  const fs::path dir = plat::vql_root() / "D" / "Vql-Video" / "Image";
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) n += it->file_size(ec);
  return n;
}

// Cameras with a recording in the tree of drive D.
inline int cameras_recording() {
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
// beside it. On the main build the simulated cards have a processor for
// every camera; a site of four-port boards chooses the four-port build of
// the board library in platform.ini and has one processor per card.
inline bool write_site(int cameras, uint16_t port, bool four_port = false) {
  const fs::path root = plat::vql_root();
  fs::create_directories(root / "C" / "Vql-Video");
  fs::create_directories(root / "C" / "Windows" / "Fonts" / "Sys");
  fs::create_directories(root / "D");
  std::error_code ec;
  fs::copy_file(fs::path(VQL_BUILD_DIR) / "recstation" / "Vql.Dat", root / "C" / "Vql-Video" / "Vql.Dat",
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  if (!rectest::write_all_day_cameras(cameras, port)) return false;
  auto key = plat::RegKey::open(plat::RegRoot::Users, ".Default\\Software\\Orvn\\TKX5100-8Q", true);
  if (!key) return false;
  key->write_dword("Drive", 8);
  key->write_dword("DisableWindow", 0);
  key->write_dword("Alarm Alert", 0);
  key->write_dword("PTZ", 0);
  const int cards = (cameras + 3) / 4;
  std::ofstream sim(root / "simhw.ini", std::ios::binary | std::ios::trunc);
  if (four_port) {
    std::ofstream(root / "platform.ini", std::ios::binary | std::ios::trunc)
        << "[Libraries]\r\nEncboard4.DLL=EncboardQuad.DLL\r\n";
  }
  sim << rectest::sim_cards_ini(four_port ? cards : cards * 4);
  return bool(sim);
}

// The recorder running in this process on a site of its own.
class Recorder {
 public:
  ~Recorder() { stop(); }

  // Starts it on `cameras` cameras; true once `recording` of them record.
  bool start(int cameras, int recording, bool four_port = false) {
    port_ = vqltest::free_port();
    if (!write_site(cameras, port_, four_port)) return false;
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

struct Window {
  double core_pct = 0;
  uint64_t alarm_passes = 0, main_ticks = 0;
  double bytes_per_second = 0;  // written into the recording tree
  std::string threads;
};

inline Window measure(const Recorder& r, Clock::duration settle, Clock::duration window) {
  std::this_thread::sleep_for(settle);
  Window w;
  const auto c0 = counted_cpu();
  const uint64_t a0 = r.form()->alarm_passes(), m0 = r.form()->main_timer_ticks();
  const uint64_t b0 = recorded_bytes();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  const auto c1 = counted_cpu();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  w.alarm_passes = r.form()->alarm_passes() - a0;
  w.main_ticks = r.form()->main_timer_ticks() - m0;
  w.bytes_per_second = double(recorded_bytes() - b0) / wall;
  w.core_pct = 100.0 * (total(c1) - total(c0)) / wall;
  w.threads = breakdown(c0, c1, wall);
  return w;
}

// The libraries the recorder loads by name, from this build.
inline void register_libraries() {
  plat::register_library("Cardlink.DLL", CARDLINK_SO);
  plat::register_library("Encboard4.DLL", ENCBOARD_SO);
  plat::register_library("Vidhost.DLL", VIDHOST_SO);
  plat::register_library("kzio.DLL", KZIO_SO);
  plat::register_library("Diskreclaim.DLL", DISKRECLAIM_SO);
}

}  // namespace benchrec
