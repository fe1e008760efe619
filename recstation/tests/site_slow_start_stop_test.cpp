// A stop during a slow start: the recorder (a child program, on the real
// clock) starts on processors that do not answer for ten minutes, so that
// the board library's bring-up would wait out its full wait for each of
// them. SIGTERM, sent once the recorder's window exists (its start is then
// at the card library's bring-up or just before it), ends the bring-up at
// its next wait and the recorder in order within seconds (not after the
// bring-up's waits, 52 s and 36 s here): exit 0 and its close journalled.
// The library's own log shows the cut: at most the processor whose wait the
// stop ended failed its bring-up (a start that waited out every wait fails
// all four), and the bring-up says that the program stops. Both builds of
// the board library.
#include <signal.h>

#include <regex>
#include <set>

#include "platform/ini.h"
#include "recstation/tests/stop_run_support.h"

namespace {

using namespace siterun;

struct SlowStart {
  const char* build;
  std::string libraries;  // platform.ini [Libraries], "" for the main build
  std::string sim;        // simhw.ini
  int cameras;
};

std::string slow_processors(int processors) {
  std::string s;
  for (int p = 0; p < processors; ++p) s += "[Dsp" + std::to_string(p) + "]\r\nAnswersAfter=600\r\n";
  return s;
}

std::vector<SlowStart> slow_starts() {
  // The main build waits 13 s for each of its four processors (52 s); the
  // four-port build 9 s for each of its four (36 s, sixteen cameras).
  return {
      {"main", "", rectest::sim_cards_ini(4) + slow_processors(4), 4},
      {"four-port", "[Libraries]\r\nEncboard4.DLL=EncboardQuad.DLL\r\n",
       rectest::sim_cards_ini(4) + slow_processors(4), 16},
  };
}

// The board library's logs of the run (the main build's "DspSta.txt" in the
// recorder's current folder, the four-port build's "c:\DspSta.Log"),
// wherever they are in the site's tree; with remove, they are removed.
std::string board_logs(const fs::path& root, bool remove = false) {
  std::string text;
  std::error_code ec;
  std::vector<fs::path> logs;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "dspsta.txt" || name == "dspsta.log") logs.push_back(it->path());
  }
  for (const fs::path& log : logs) {
    text += read_text(log);
    if (remove) fs::remove(log, ec);
  }
  return text;
}

// The recorder as a child program, killed at the end if it is still there.
using SiteSlowStart = SiteStop;

TEST_F(SiteSlowStart, SigtermDuringTheBringUpEndsTheRecorderWithinSeconds) {
  int runs = 0;
  for (const SlowStart& c : slow_starts()) {
    ++runs;
    SCOPED_TRACE(c.build);
    ASSERT_TRUE(rectest::write_all_day_cameras(c.cameras, port_));
    std::ofstream(root_.path() / "platform.ini", std::ios::binary | std::ios::trunc) << c.libraries;
    std::ofstream(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc) << c.sim;
    // The library's verbose mode for this start: its error lines are logged.
    board_logs(root_.path(), true);
    ASSERT_TRUE(plat::write_private_profile_string("Msg", "tp0", "1", "QWTM1300.ini"));
    const fs::path out = root_.path() / (std::string(c.build) + ".out");
    plat::SpawnOptions o;
    o.stdout_path = out.string();
    o.stderr_path = out.string() + ".err";
    const auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
    ASSERT_TRUE(pid);
    pid_ = *pid;
    // The window is made once the stop is watched and before the cards are
    // brought up.
    const auto by = std::chrono::steady_clock::now() + 60s * vqltest::kSlowdown;
    while (plat::find_window(rec::kMainWindowClass, "") == 0 && plat::child_running(pid_) &&
           std::chrono::steady_clock::now() < by)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(plat::find_window(rec::kMainWindowClass, ""), 0u) << read_text(out) << read_text(out.string() + ".err");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto rc = plat::wait_for_exit(pid_, 180000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(rc) << "SIGTERM was not acted on\n" << read_text(out);
    pid_ = -1;
    EXPECT_EQ(*rc, 0) << read_text(out) << read_text(out.string() + ".err");
    // Far less than the bring-up's waits. On a quiet machine the end comes
    // within a second or two; a machine loaded eight times over its cores
    // stretches even a start on healthy processors, and its stop, to ten
    // seconds, so the bound is kept well clear of that.
    EXPECT_LT(took, 25.0 * vqltest::kSlowdown) << "the start waited for its slow processors";
    std::printf("%s build: ended %.1f s after SIGTERM\n", c.build, took);
    // The bring-up was cut at its next wait, not waited out processor by
    // processor.
    const std::string log = board_logs(root_.path());
    static const std::regex failed(R"(InitDsp\((\d+)\) Faild)");
    std::set<std::string> failed_processors;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), failed); it != std::sregex_iterator(); ++it)
      failed_processors.insert((*it)[1].str());
    EXPECT_LE(failed_processors.size(), 1u) << log;
    EXPECT_EQ(count(log, "InitDsps: the program stops; 0 of 4 processors up"), 1) << log;
    const std::string journal = read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
    // The cameras whose processors the stop left down are not said to be
    // tried again: the program ends.
    const std::string errors = read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
    EXPECT_EQ(errors.find("cannot record"), std::string::npos) << errors;
    size_t closes = 0;
    for (size_t at = journal.find("Recorder closed."); at != std::string::npos;
         at = journal.find("Recorder closed.", at + 1))
      ++closes;
    EXPECT_EQ(closes, size_t(runs)) << journal;
  }
}

}  // namespace
