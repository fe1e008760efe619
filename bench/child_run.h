// Helpers of the benchmarks that time whole programs: a child started from
// an argv list (no shell) with its output sent to /dev/null, timed from the
// start to its exit; sizes taken from the environment so that a quick run is
// possible; and the medians of the rounds as the benchmark's counters.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace benchchild {

// Wall seconds from starting argv[0] (searched in PATH) to its exit, or -1
// when it could not start or did not exit with 0 (or with `ok_status`).
inline double run_seconds(const std::vector<std::string>& argv, int ok_status = 0) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != ok_status) return -1;
  return s;
}

// A positive whole number from the environment, or `fallback`.
inline long env_count(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end && *end == '\0' && n > 0 ? n : fallback;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The medians of the rounds' figures and anchors, set as the counters
// "a_<figure>", "b_<anchor>" and "c_ratio" (figure over anchor).
struct Medians {
  double figure = 0, anchor = 0, ratio = 0;
};
inline Medians report_medians(benchmark::State& state, const std::string& figure, const std::vector<double>& figures,
                              const std::string& anchor, const std::vector<double>& anchors) {
  Medians m;
  m.figure = median(figures);
  m.anchor = median(anchors);
  m.ratio = m.anchor > 0 ? m.figure / m.anchor : 0;
  state.counters["a_" + figure] = m.figure;
  state.counters["b_" + anchor] = m.anchor;
  state.counters["c_ratio"] = m.ratio;
  return m;
}

}  // namespace benchchild
