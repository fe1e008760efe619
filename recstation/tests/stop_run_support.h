// The recorder as a child program on a site with many cameras and remote
// viewers, on a clock 60 times faster: each run is a fresh start on the same
// site, ended by SIGTERM, and must end in order (exit 0, the close
// journalled) with every file it opened finished.
#pragma once
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "recstation/tests/site_viewer_support.h"

namespace siterun {

// Busy loops on threads of their own, as other programs of a loaded machine.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyLoops() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class SiteStop : public SiteRun {
 protected:
  void TearDown() override {
    if (pid_ > 0 && plat::child_running(pid_)) {
      ::kill(pid_, SIGKILL);
      plat::wait_for_exit(pid_, 30000);
    }
    SiteRun::TearDown();
  }

  // `cameras` cameras recording all day, the simulated cards for them.
  void write_site(int cameras) {
    ASSERT_TRUE(rectest::write_all_day_cameras(cameras, port_));
    std::ofstream f(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc);
    f << rectest::sim_cards_ini(cameras);
  }

  // One run: the recorder starts, every camera opens a file, `viewers`
  // viewers watch channels 1..viewers until they are served (and, with
  // `through_a_file_change`, until the recorder has opened a second round of
  // files), then SIGTERM. The run must end with 0 and finish every file it
  // opened.
  void run_once(int run, int cameras, int viewers, bool through_a_file_change) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path out = root_.path() / ("stop" + std::to_string(run) + ".out");
    plat::SpawnOptions o;
    o.stdout_path = out.string();
    o.stderr_path = out.string() + ".err";
    o.extra_env = {"VQL_CLOCK_RATE=60"};
    const auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
    ASSERT_TRUE(pid);
    pid_ = *pid;
    auto output = [&] { return read_text(out); };
    auto wait_for = [&](const std::string& text, int times) {
      const auto end = std::chrono::steady_clock::now() + 300s;
      while (std::chrono::steady_clock::now() < end && plat::child_running(pid_)) {
        if (count(output(), text) >= times) return true;
        std::this_thread::sleep_for(50ms);
      }
      return count(output(), text) >= times;
    };
    ASSERT_TRUE(wait_for("video server on TCP port", 1)) << output() << read_text(out.string() + ".err");
    ASSERT_TRUE(wait_for(" records into ", cameras)) << output();
    {
      std::vector<std::unique_ptr<Watcher>> watching;
      for (int v = 1; v <= viewers; ++v) watching.push_back(std::make_unique<Watcher>(port_, v));
      // Each viewer gets pictures (a loaded machine can take long for the
      // first ones).
      for (const auto& v : watching) {
        const auto end = std::chrono::steady_clock::now() + 300s;
        while (v->bytes() < 20000 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        ASSERT_GE(v->bytes(), 20000u) << "a viewer is not served";
      }
      // The files change every clock hour, a real minute: the stop comes
      // while the recorder records, serves and changes files.
      if (through_a_file_change) {
        ASSERT_TRUE(wait_for(" records into ", cameras + cameras / 2)) << output();
      }
      ASSERT_EQ(::kill(pid_, SIGTERM), 0);
      // Ends in order within a bound, whatever its queue held.
      const auto rc = plat::wait_for_exit(pid_, 180000);
      ASSERT_TRUE(rc) << "SIGTERM was not acted on\n" << output();
      EXPECT_EQ(*rc, 0) << output() << read_text(out.string() + ".err");
      pid_ = -1;
    }
    const std::string text = output();
    EXPECT_EQ(count(text, " records into "), count(text, " finished ")) << text;
    const std::string journal = read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
    EXPECT_EQ(count(journal, "Recorder closed."), run + 1) << journal;
  }

  // Every file of the recording tree carries its final name.
  void expect_every_file_named() {
    const std::regex final_name("[ASR]-\\d{6}-\\d{6}-\\d{5}\\.AVI", std::regex::icase);
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_.path() / "D" / "Vql-Video" / "Image")) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_TRUE(std::regex_match(e.path().filename().string(), final_name)) << e.path();
    }
    EXPECT_GT(files, 0);
  }

  int pid_ = -1;
};

inline unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace siterun
