// The recorder at scale on four-port boards: one recorder (its own start-up
// on a thread of this process, as bench_recorder runs it) records 4, 16 and
// 64 cameras (1, 4 and 16 simulated four-port cards, the site choosing the
// four-port build of the board library in platform.ini), every camera on
// schedule at 25 pictures a second. The simulated processors replay stored
// coded pictures and their threads are not counted (see recorder_site.h).
//
// Each camera count runs in a child process of its own. Per camera count,
// over a short window after the recorder settles: the
// recorder's share of one core, the process's resident memory, and the share
// per camera. After the recorder's orderly end, the pictures each camera
// wrote are counted in its finished files and divided by the time it
// recorded (from the birth of its first file to the last write of its last
// one): every camera must reach 24.5 pictures a second. Printed last: the
// cost per camera at 64 cameras over that at 4 (at most 1 when the cost
// grows no faster than the camera count).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "bench/recorder_site.h"
#include "encboard/aviformat/avi_reader.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "recstation/tests/finished_names.h"

namespace {

using namespace benchrec;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;
constexpr auto kMeasure = 8s;
constexpr double kLeastRate = 24.5;

// Resident memory of this process in MB.
double rss_mb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

double seconds(const struct statx_timestamp& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

struct CameraRecording {
  uint64_t pictures = 0;
  double first_born = 0, last_written = 0;  // seconds, the file system's clock
};

// Each camera's pictures in its finished files, counted in the files
// themselves, and the span it recorded over. `unfinished` counts files left
// under a working name, `unreadable` finished files without a header.
std::map<std::string, CameraRecording> recorded_pictures(int* unfinished, int* unreadable) {
  std::map<std::string, CameraRecording> cams;
  std::vector<std::string> open_files;
  const fs::path drive = plat::vql_root() / "D";
  rectest::walk_finished(drive / "Vql-Video" / "Image", &open_files,
                         [&](const fs::path& p, const rectest::FinishedName&) {
                           std::string win = "D:";
                           for (const auto& part : fs::relative(p, drive)) win += "\\" + part.string();
                           const auto summary = aviformat::read_summary(win);
                           struct statx st {};
                           if (!summary ||
                               ::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0 ||
                               !(st.stx_mask & STATX_BTIME)) {
                             ++*unreadable;
                             return;
                           }
                           CameraRecording& c = cams[p.parent_path().parent_path().filename().string()];
                           c.pictures += summary->video_length;
                           const double born = seconds(st.stx_btime), written = seconds(st.stx_mtime);
                           if (c.first_born == 0 || born < c.first_born) c.first_born = born;
                           if (written > c.last_written) c.last_written = written;
                         });
  *unfinished = int(open_files.size());
  return cams;
}

struct Figures {
  int cameras = 0;
  double least_rate = 0;  // pictures/s of the slowest camera
  double core_pct = 0;
  double rss = 0;
  std::string threads;
  double per_camera() const { return core_pct / cameras; }
};

// Runs one site; an empty string on success, else what went wrong.
std::string run_site(int cameras, Figures& out) {
  Recorder r;
  if (!r.start(cameras, cameras, /*four_port=*/true)) return "the recorder did not start recording every camera";
  const Window w = measure(r, kSettle, kMeasure);
  out.cameras = cameras;
  out.core_pct = w.core_pct;
  out.threads = w.threads;
  out.rss = rss_mb();
  if (!r.stop()) return "the recorder did not close in order";
  int unfinished = 0, unreadable = 0;
  const auto cams = recorded_pictures(&unfinished, &unreadable);
  if (unfinished || unreadable)
    return std::to_string(unfinished) + " files unfinished, " + std::to_string(unreadable) + " unreadable";
  if (int(cams.size()) != cameras) return std::to_string(cams.size()) + " cameras recorded";
  out.least_rate = 1e9;
  for (const auto& [name, c] : cams) {
    const double span = c.last_written - c.first_born;
    const double rate = span > 0 ? double(c.pictures) / span : 0;
    if (rate < out.least_rate) out.least_rate = rate;
  }
  return "";
}

// Runs one site in a child process of its own (forked while this process
// holds no thread but the caller's): every site starts from a freshly loaded
// board library and simulated bus, and the resident memory is that site's.
std::string run_site_alone(int cameras, Figures& out) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return "no child process";
  if (pid == 0) {
    ::close(fds[0]);
    Figures f;
    const std::string error = run_site(cameras, f);
    char line[128];
    std::snprintf(line, sizeof line, "%d %.6f %.6f %.3f\n", f.cameras, f.least_rate, f.core_pct, f.rss);
    const std::string text = error.empty() ? line + f.threads : "error " + error;
    for (size_t done = 0; done < text.size();) {
      const ssize_t k = ::write(fds[1], text.data() + done, text.size() - done);
      if (k <= 0) break;
      done += size_t(k);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (k < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, size_t(k));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the site's process did not end in order";
  if (text.rfind("error ", 0) == 0) return text.substr(6);
  const size_t eol = text.find('\n');
  if (eol == std::string::npos ||
      std::sscanf(text.c_str(), "%d %lf %lf %lf", &out.cameras, &out.least_rate, &out.core_pct, &out.rss) != 4)
    return "no figures from the site's process";
  out.threads = text.substr(eol + 1);
  return "";
}

void BM_RecorderScale(benchmark::State& state) {
  register_libraries();
  // The site's platform.ini chooses the board library, not the benchmark.
  plat::register_library("Encboard4.DLL", "");
  for (auto _ : state) {
    std::printf("recorder on four-port cards, every camera at 25 pictures/s; window %.0f s after %.0f s:\n",
                std::chrono::duration<double>(kMeasure).count(), std::chrono::duration<double>(kSettle).count());
    std::printf("  %7s %22s %9s %8s %14s\n", "cameras", "least pictures/s", "CPU %", "RSS MB", "CPU % per cam");
    std::fflush(stdout);
    Figures at[3];
    const int counts[3] = {4, 16, 64};
    bool slow = false;
    for (int i = 0; i < 3; ++i) {
      const std::string error = run_site_alone(counts[i], at[i]);
      if (!error.empty()) {
        state.SkipWithError((std::to_string(counts[i]) + " cameras: " + error).c_str());
        return;
      }
      slow = slow || at[i].least_rate < kLeastRate;
      std::printf("  %7d %22.2f %9.2f %8.1f %14.3f\n    threads: %s\n", at[i].cameras, at[i].least_rate,
                  at[i].core_pct, at[i].rss, at[i].per_camera(), at[i].threads.c_str());
      std::fflush(stdout);
      const std::string key = std::to_string(counts[i]);
      state.counters["cam" + key + "_least_pictures_per_s"] = at[i].least_rate;
      state.counters["cam" + key + "_core_pct"] = at[i].core_pct;
      state.counters["cam" + key + "_rss_mb"] = at[i].rss;
    }
    const double ratio = at[2].per_camera() / at[0].per_camera();
    state.counters["ratio_per_camera_64_over_4"] = ratio;
    if (slow) std::printf("a camera wrote fewer than %.1f pictures/s\n", kLeastRate);
    std::printf("CPU per camera at 64 cameras %.3f %%, at 4 cameras %.3f %%; ratio %.2f (target at most 1)\n",
                at[2].per_camera(), at[0].per_camera(), ratio);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_RecorderScale)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
