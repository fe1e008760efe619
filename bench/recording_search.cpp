// The playback program's recording search over a large dated recording tree:
// one camera with BENCH_SEARCH_FILES recordings (1,000,000 unless set), 1,000
// a day in day folders, searched over all its days for every event letter
// (the walk that builds the found list, FindTermFile).
//
// The anchor, measured in the same run on the same warm tree:
// `find <camera folder> -printf '%s %T@\n' > /dev/null`, which walks the
// same folders and reads every file's size and time. The tree is built once
// outside the timed part; each of BENCH_ROUNDS rounds (5 unless set) times
// the search and the anchor one after the other. Printed per round and as
// medians: the search, the anchor, and the ratio last.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "platform/clock.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/search/recording_search.h"
#include "reeldesk/tests/quiet_search_hooks.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kPerDay = 1000;

// yyyymmdd of the day `n` days after 2024-01-01.
std::string day_name(long n) {
  plat::LocalTime t;
  t.year = 2024, t.month = 1, t.day = 1, t.hour = 12;
  const auto d = plat::to_local(plat::from_local(t) + std::chrono::hours(24 * n));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

// The recorder's tree under drive D: HOST\Gate\<day>\<L>-<start>-<stop>-<count>.avi,
// one recording every 86 s, mostly continuous (R), every tenth an alarm (A).
// Returns the camera folder on the host and the number of days.
bool build_tree(const fs::path& root, long files, fs::path& camera, long& days) {
  camera = root / "D" / "Vql-Video" / "Image" / "HOST" / "Gate";
  days = (files + kPerDay - 1) / kPerDay;
  long made = 0;
  for (long d = 0; d < days; ++d) {
    const fs::path dir = camera / day_name(d);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    for (long i = 0; i < kPerDay && made < files; ++i, ++made) {
      const int start = int(i * 86), stop = start + 80;
      char name[64];
      std::snprintf(name, sizeof name, "%c-%02d%02d%02d-%02d%02d%02d-%05d.avi", i % 10 == 9 ? 'A' : 'R',
                    start / 3600, start / 60 % 60, start % 60, stop / 3600, stop / 60 % 60, stop % 60, 2000);
      const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      ::close(fd);
    }
  }
  return true;
}

void BM_RecordingSearchAgainstFind(benchmark::State& state) {
  const long files = benchchild::env_count("BENCH_SEARCH_FILES", 1000000);
  const long rounds = benchchild::env_count("BENCH_ROUNDS", 5);
  vqltest::TempRoot root;
  root.make_drive('D');
  fs::path camera;
  long days = 0;
  if (!build_tree(root.path(), files, camera, days)) {
    state.SkipWithError("the recording tree could not be built");
    return;
  }
  reeldesk::testing::QuietSearchHooks hooks;
  reeldesk::RecordingSearch s(&hooks);
  auto& c = s.ch[1];
  c.roots = {reeldesk::local_root('d')};
  c.server_name = "HOST";
  c.camera_name = "Gate";
  auto date = [](const std::string& d) { return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2); };
  const std::string sk = s.search_key(1, date(day_name(0)) + " 00:00:00", "-000000-00000.avi");
  const std::string ek = s.search_key(1, date(day_name(days - 1)) + " 23:59:59", "-235959-99999.avi");
  const std::vector<std::string> find = {"find", camera.string(), "-printf", "%s %T@\\n"};
  // Warm both: the folders and the inodes are in memory before any timing.
  s.FindTermFile(sk, ek, "APRS", 1);
  benchchild::run_seconds(find);

  for (auto _ : state) {
    std::vector<double> search_s, find_s;
    for (long r = 0; r < rounds; ++r) {
      c.found.clear();
      const auto t0 = Clock::now();
      s.FindTermFile(sk, ek, "APRS", 1);
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (long(c.found.size()) != files) {
        state.SkipWithError("the search did not find every recording");
        return;
      }
      const double a = benchchild::run_seconds(find);
      if (a <= 0) {
        state.SkipWithError("find did not run");
        return;
      }
      search_s.push_back(t);
      find_s.push_back(a);
      std::printf("round %ld: search of %ld recordings in %ld days: %.3f s; anchor, find -printf "
                  "'%%s %%T@' over the same tree: %.3f s; ratio %.2f\n",
                  r + 1, files, days, t, a, t / a);
    }
    const auto m = benchchild::report_medians(state, "search_s", search_s, "anchor_find_s", find_s);
    std::printf("recording search over %ld files (median of %ld rounds): %.3f s (target at most the "
                "anchor); anchor, find -printf '%%s %%T@': %.3f s; ratio %.2f\n",
                files, rounds, m.figure, m.anchor, m.ratio);
  }
}
BENCHMARK(BM_RecordingSearchAgainstFind)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
