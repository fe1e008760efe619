// The recorder as a child program on the demo site, where the world treats it
// roughly. Killed outright (kill -9) while it records: it has printed a line
// for each recording it opened; after the kill every open file holds, as
// whole chunks, every picture older than a second (shown by walking the
// chunks, then by the playback program's index rebuild), and the next start
// journals the crash. Its recording folder deleted while it records: it
// records on in the folder made again. Flooded with idle local connections
// to its message bus under a descriptor limit of 1,024: it records on.
#include "recstation/tests/site_run_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/messages_internal.h"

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
  Child& start_child(std::vector<std::string> argv = {RECSTATION, "--headless"},
                     std::vector<std::string> env = {}) {
    {
      std::ofstream f(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc);
      f << sim_ini_;
    }
    Child c;
    c.out = root_.path() / ("rec" + std::to_string(children_.size()) + ".out");
    plat::SpawnOptions o;
    o.stdout_path = c.out.string();
    o.stderr_path = c.out.string() + ".err";
    o.extra_env = std::move(env);
    auto pid = plat::spawn_process(argv, o);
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
  // `each` is called at every look while it waits.
  static bool wait_for(const Child& c, const std::string& text, int times = 1, int seconds = 90,
                       const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (each) each();
      if (count(c.output(), text) >= times) return true;
      if (!plat::child_running(c.pid)) break;
      std::this_thread::sleep_for(50ms);
    }
    return count(c.output(), text) >= times;
  }
  std::vector<Child> children_;
};

// The wall time at which a recording began, from what its path says in local
// time: the date of its folder ("yyyymmdd") and the time of its name. Where
// the local clock showed that time twice (the hour it is put back), the later
// one not after `by`.
std::optional<plat::WallTime> recording_start(const fs::path& file, const std::smatch& name, plat::WallTime by) {
  plat::LocalTime t;
  const std::string day = file.parent_path().filename().string();
  if (std::sscanf(day.c_str(), "%4d%2d%2d", &t.year, &t.month, &t.day) != 3) return std::nullopt;
  t.hour = std::stoi(name[2]);
  t.minute = std::stoi(name[3]);
  t.second = std::stoi(name[4]);
  const auto shows_t = [&](plat::WallTime w) {
    const plat::LocalTime l = plat::to_local(w);
    return l.year == t.year && l.month == t.month && l.day == t.day && l.hour == t.hour &&
           l.minute == t.minute && l.second == t.second;
  };
  std::optional<plat::WallTime> start;
  const plat::WallTime guess = plat::from_local(t);
  for (const auto shift : {-1h, 0h, 1h}) {
    const plat::WallTime w = guess + shift;
    if (w <= by && shows_t(w) && (!start || w > *start)) start = w;
  }
  return start;
}

TEST_F(SiteCrash, AKilledRecorderLeavesEveryPictureOlderThanASecondAndTheNextStartJournalsIt) {
  // The demo's four cameras on schedule all day, at the full 25 pictures a
  // second.
  Child& c = start_child();
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output();
  ASSERT_TRUE(wait_for(c, " records into ", 4)) << c.output();
  std::this_thread::sleep_for(6s);
  const plat::WallTime killed = plat::clock().wall();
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
  for (const fs::path& p : open_files) {
    SCOPED_TRACE(p.string());
    std::smatch m;
    const std::string name = p.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, open_name));
    // The whole seconds from the start of the name's second to the end of
    // the second of the kill, counted on the wall clock, so that a run across
    // midnight or a change of the local hour counts them as well.
    const std::optional<plat::WallTime> start = recording_start(p, m, killed);
    ASSERT_TRUE(start) << "the file's folder and name give no time before the kill";
    const double since_start = std::floor(std::chrono::duration<double>(killed - *start).count()) + 1.0;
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
    EXPECT_GE(covered, since_start - 1.0 - 1.0 - 1.0) << frames << " frames";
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

// The recording folder deleted while every camera records (rm -rf
// D:\Vql-Video): the recorder notices, says so in the error log, and each
// camera records into a new file in the folder made again, named within two
// seconds of the deletion. No "finished" line names a file that is not
// there, and no rename waits for one.
TEST_F(SiteCrash, ARecordingFolderDeletedWhileRecordingIsMadeAgainAndEveryCameraRecordsOnWithinTwoSeconds) {
  Child& c = start_child();
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output();
  ASSERT_TRUE(wait_for(c, " records into ", 4)) << c.output();
  const std::regex opened(R"(recstation: camera (\d+) records into (D:\\[^\n]+\.AVI)\n)");
  auto host = [](const std::string& win) { return plat::host_path(win).value_or(fs::path()); };
  // A file is there under its first name, or under its final name beside it.
  auto there = [&](const std::string& win) {
    const fs::path p = host(win);
    std::error_code ec;
    if (fs::exists(p, ec)) return true;
    const std::string stem = p.stem().string() + "-";
    for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
      if (e.path().filename().string().rfind(stem, 0) == 0) return true;
    return false;
  };
  // Each camera's files as the output names them, from the offset on.
  auto files_from = [&](size_t offset) {
    std::map<int, std::vector<std::string>> files;
    const std::string out = c.output().substr(std::min(offset, c.output().size()));
    for (std::sregex_iterator i(out.begin(), out.end(), opened), e; i != e; ++i)
      files[std::stoi((*i)[1].str())].push_back((*i)[2].str());
    return files;
  };
  // Pictures in every camera's file first.
  const auto end = std::chrono::steady_clock::now() + 60s;
  auto all_written = [&] {
    const auto files = files_from(0);
    for (int camera = 1; camera <= 4; ++camera) {
      if (!files.count(camera)) return false;
      std::error_code ec;
      if (fs::file_size(host(files.at(camera).back()), ec) < 65536 || ec) return false;
    }
    return true;
  };
  while (!all_written() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(all_written()) << c.output();

  const size_t said_before = c.output().size();
  const plat::WallTime deleted = plat::clock().wall();
  fs::remove_all(root_.path() / "D" / "Vql-Video");
  // Every camera's next file, in the folder made again.
  std::map<int, std::string> next;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (next.size() < 4 && std::chrono::steady_clock::now() < until) {
    for (const auto& [camera, files] : files_from(said_before))
      for (const std::string& f : files)
        if (!next.count(camera) && there(f)) next[camera] = f;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(next.size(), 4u) << c.output();
  for (const auto& [camera, f] : next) {
    SCOPED_TRACE(f);
    std::smatch m;
    const std::string name = host(f).filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(([ARS])-(\d{2})(\d{2})(\d{2})\.AVI)")));
    const auto start = recording_start(host(f), m, deleted + 60s);
    ASSERT_TRUE(start);
    EXPECT_LE(*start, deleted + 2s) << "camera " << camera << " began its new file "
                                    << std::chrono::duration<double>(*start - deleted).count()
                                    << " s after the deletion";
  }
  ::kill(c.pid, SIGTERM);
  ASSERT_EQ(plat::wait_for_exit(c.pid, 60000), std::optional<int>(0)) << c.output();
  c.pid = -1;

  const std::string out = c.output();
  // What was lost is said: each camera's deleted file once, on the output
  // and in the error log.
  EXPECT_EQ(count(out, " it was deleted while recording\n"), 4) << out;
  int said_in_log = 0;
  for (const std::string& e : error_lines())
    if (e.find("Record file deleted while recording. FN:D:\\Vql-Video\\Image\\") != std::string::npos) ++said_in_log;
  EXPECT_EQ(said_in_log, 4);
  // Every file said to be finished since the deletion is there.
  const std::regex finished(R"(recstation: camera \d+ finished (D:\\[^\n]+\.AVI) \()");
  const std::string since = out.substr(said_before);
  int finished_files = 0;
  for (std::sregex_iterator i(since.begin(), since.end(), finished), e; i != e; ++i, ++finished_files)
    EXPECT_TRUE(fs::exists(host((*i)[1].str()))) << (*i)[1].str();
  EXPECT_GE(finished_files, 4);
  EXPECT_EQ(count(out, " records into "), count(out, " finished ") + 4) << out;
  EXPECT_FALSE(fs::exists(root_.path() / "C" / "Vql-Video" / "Rename.txt"))
      << read_text(root_.path() / "C" / "Vql-Video" / "Rename.txt");
  // The files after the deletion are whole recordings.
  std::vector<std::string> unfinished;
  const auto all = recordings(&unfinished);
  EXPECT_TRUE(unfinished.empty());
  EXPECT_EQ(by_camera(all).size(), 4u);
  for (const Recording& r : all) check_recording(r, 0, kLengthTolerance);
}

class SiteFlood : public SiteCrash {};

TEST_F(SiteFlood, TwelveHundredIdleBusConnectionsUnderALimitOf1024DoNotStopRecording) {
  if (!vqltest::have_program("prlimit")) GTEST_SKIP() << "no prlimit";
  // This test holds the 1,200 connections itself.
  if (plat::raise_descriptor_limit() < 1400) GTEST_SKIP() << "the test needs 1,400 descriptors";
  Child& c = start_child({"prlimit", "--nofile=1024:1024", RECSTATION, "--headless"}, {"VQL_CLOCK_RATE=60"});
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output();
  ASSERT_TRUE(wait_for(c, " records into ", 4)) << c.output();

  // The recorder's socket in the runtime folder (prlimit runs it in its place).
  const std::string dir = plat::msgdetail::runtime_dir();
  std::string sock;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("p" + std::to_string(c.pid) + "-", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".sock")
      sock = e.path().string();
  }
  ASSERT_FALSE(sock.empty());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);

  const int opened_before = count(c.output(), " records into ");
  std::vector<int> fds;
  for (int i = 0; i < 1200; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN) << "connection " << i << ": " << std::strerror(errno);
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "connection " << i;
      std::this_thread::sleep_for(1ms);
    }
    fds.push_back(fd);
  }
  // The recorder keeps recording with all of them open or waiting: at 60
  // times the real pace, new files open as the earlier ones end. All the
  // while its peers hold no more than their share of its descriptors, so
  // that recordings, journals and logs find one.
  size_t most_in_use = 0;
  auto in_use = [&] {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(c.pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
      ++n;
    most_in_use = std::max(most_in_use, n);
  };
  in_use();
  EXPECT_TRUE(wait_for(c, " records into ", opened_before + 4, 180, in_use)) << c.output();
  EXPECT_LE(most_in_use, 512u) << "descriptors in use, of 1024";
  EXPECT_TRUE(plat::child_running(c.pid));
  // Most of them it closes; it keeps only its share of the descriptors. (It
  // takes the waiting ones in turn, which on a slow machine goes on after
  // the new files came.)
  auto count_closed = [&] {
    size_t n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) ++n;
    }
    return n;
  };
  size_t closed = count_closed();
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       closed < 1200u - 256u && std::chrono::steady_clock::now() < end; closed = count_closed())
    std::this_thread::sleep_for(100ms);
  EXPECT_GE(closed, 1200u - 256u);
  for (int fd : fds) ::close(fd);

  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(plat::wait_for_exit(c.pid, 60000), std::optional<int>(0)) << c.output();
  c.pid = -1;
  EXPECT_EQ(count(c.output(), " records into "), count(c.output(), " finished ")) << c.output();
  // At 60 times the real pace a loaded machine can leave a simulated
  // processor silent past its limit: the board library restarts it, and
  // a capture or a recording started meanwhile is refused and logged (a
  // recording with the library's -19, a processor that does not run).
  // Those lines may stand; no other.
  for (const std::string& e : error_lines()) {
    const bool refused_in_a_restart =
        (e.find("Capture Error. ErrCode:-10") != std::string::npos ||
         e.find("Post Capture Error 5s. ErrCode:-10") != std::string::npos ||
         ((e.find("Start Record Error. FN:") != std::string::npos ||
           e.find("Start record error.FN:") != std::string::npos ||
           e.find("Post Record Error 20s. FN:") != std::string::npos) &&
          e.find("ErrCode:-19") != std::string::npos));
    EXPECT_TRUE(refused_in_a_restart) << e;
  }
}

}  // namespace
