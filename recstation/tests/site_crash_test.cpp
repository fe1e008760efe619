// The recorder killed outright (kill -9) while it records: as a child
// program on the demo site, it has printed a line for each recording it
// opened; after the kill every open file holds, as whole chunks, every
// picture older than a second (shown by walking the chunks, then by the
// playback program's index rebuild), and the next start journals the crash.
#include "recstation/tests/site_run_support.h"

#include <signal.h>

namespace {

using namespace siterun;

struct Child {
  int pid = -1;
  fs::path out;
  std::string output() const { return read_text(out); }
};

class SiteCrash : public SiteRun {
 protected:
  void TearDown() override {
    for (Child& c : children_)
      if (c.pid > 0 && plat::child_running(c.pid)) {
        ::kill(c.pid, SIGKILL);
        plat::wait_for_exit(c.pid, 30000);
      }
    SiteRun::TearDown();
  }
  Child& start_child() {
    {
      std::ofstream f(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc);
      f << sim_ini_;
    }
    Child c;
    c.out = root_.path() / ("rec" + std::to_string(children_.size()) + ".out");
    plat::SpawnOptions o;
    o.stdout_path = c.out.string();
    o.stderr_path = c.out.string() + ".err";
    auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
    EXPECT_TRUE(pid);
    c.pid = pid.value_or(-1);
    children_.push_back(c);
    return children_.back();
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  static bool wait_for(const Child& c, const std::string& text, int times = 1, int seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (count(c.output(), text) >= times) return true;
      if (!plat::child_running(c.pid)) break;
      std::this_thread::sleep_for(50ms);
    }
    return count(c.output(), text) >= times;
  }
  std::vector<Child> children_;
};

TEST_F(SiteCrash, AKilledRecorderLeavesEveryPictureOlderThanASecondAndTheNextStartJournalsIt) {
  // The demo's four cameras on schedule all day, at the full 25 pictures a
  // second.
  Child& c = start_child();
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output();
  ASSERT_TRUE(wait_for(c, " records into ", 4)) << c.output();
  std::this_thread::sleep_for(6s);
  const plat::LocalTime killed = plat::local_time();
  ASSERT_EQ(::kill(c.pid, SIGKILL), 0);
  ASSERT_TRUE(plat::wait_for_exit(c.pid, 30000));
  c.pid = -1;

  // The open files keep their first names (<L>-<hhmmss>.AVI) and no index.
  const std::regex open_name(R"(([ARS])-(\d{2})(\d{2})(\d{2})\.AVI)");
  std::vector<fs::path> open_files;
  for (const auto& e : fs::recursive_directory_iterator(root_.path() / "D" / "Vql-Video" / "Image"))
    if (e.is_regular_file() && std::regex_match(e.path().filename().string(), open_name))
      open_files.push_back(e.path());
  ASSERT_EQ(open_files.size(), 4u) << c.output();
  const int killed_s = seconds_of(killed.hour, killed.minute, killed.second) + 1;  // within that second
  for (const fs::path& p : open_files) {
    SCOPED_TRACE(p.string());
    std::smatch m;
    const std::string name = p.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, open_name));
    const int start_s = seconds_of(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
    std::string win = "D:";
    for (const auto& part : fs::relative(p, root_.path() / "D")) win += "\\" + part.string();
    // Walking the chunks: whole chunks from the header on, the first a key
    // picture, pictures and fill frames covering the time from the file's
    // start to a second before the kill.
    const vqltest::ChunkTally tally = vqltest::tally_chunks(aviformat::walk_chunks(win));
    const uint32_t frames = tally.pictures + tally.fill;
    EXPECT_TRUE(tally.first_key);
    const double covered = frames / 25.0;
    // The name's second began up to a second before the first picture.
    EXPECT_GE(covered, (killed_s - start_s) - 1.0 - 1.0 - 1.0) << frames << " frames";
    // The playback program's index rebuild makes the file whole, with an
    // entry for every chunk.
    auto r = vqltest::run_program({AVI_REPAIR, p.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    auto index = aviformat::read_index(win);
    ASSERT_TRUE(index) << r.output;
    EXPECT_EQ(index->size(), aviformat::walk_chunks(win).size());
  }

  // The next start journals the crash and records on.
  Child& again = start_child();
  ASSERT_TRUE(wait_for(again, " records into ", 4)) << again.output();
  EXPECT_NE(journal().find("Started after an abnormal end"), std::string::npos) << journal();
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(plat::wait_for_exit(again.pid, 60000), std::optional<int>(0));
  again.pid = -1;
  EXPECT_EQ(count(again.output(), " records into "), count(again.output(), " finished ")) << again.output();
}

}  // namespace
