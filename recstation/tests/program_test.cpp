// The recorder as a real child program on the simulated cards, its site
// written by tools/demo-site: it starts headless, prints where it records and
// its port, serves a loopback viewer there, and closes in order on SIGTERM;
// a second start ends silently and wakes the first; a window of the
// recorder's class without the instance lock is woken the same way; a killed
// run is journaled by the next start; the demo site's motion camera records
// on motion; links in place of its logs are not written through.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/messages_internal.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "platform/registry.h"
#include "recstation/app/login.h"
#include "recstation/app/operators.h"
#include "recstation/state/message_ids.h"
#include "vidhost/vidlink/testing/viewer.h"
#include "vidhost/vidlink/video_link.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

using vqltest::free_port;
using vqltest::read_text;

struct Child {
  int pid = -1;
  fs::path out, err;
  std::string output() const { return read_text(out); }
  std::string errors() const { return read_text(err); }
};

class RecstationProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    ASSERT_NO_FATAL_FAILURE(vqltest::write_demo_site(root_, DEMO_SITE, port_));
  }
  void TearDown() override {
    for (Child& c : children_) {
      if (c.pid > 0 && plat::child_running(c.pid)) {
        ::kill(c.pid, SIGKILL);
        plat::wait_for_exit(c.pid, 30000);
      }
    }
  }
  Child& start(std::vector<std::string> env = {}) {
    Child c;
    const int n = int(children_.size());
    c.out = root_.path() / ("rec" + std::to_string(n) + ".out");
    c.err = root_.path() / ("rec" + std::to_string(n) + ".err");
    plat::SpawnOptions o;
    o.stdout_path = c.out.string();
    o.stderr_path = c.err.string();
    o.extra_env = std::move(env);
    auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
    EXPECT_TRUE(pid);
    c.pid = pid.value_or(-1);
    children_.push_back(c);
    return children_.back();
  }
  static bool wait_for(const Child& c, const std::string& text, int seconds = 90) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (c.output().find(text) != std::string::npos) return true;
      if (!plat::child_running(c.pid)) return c.output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static std::optional<int> finish(Child& c, int seconds = 60) {
    auto rc = plat::wait_for_exit(c.pid, uint32_t(seconds) * 1000u);
    if (rc) c.pid = -1;
    return rc;
  }
  std::string journal() {
    return read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
  }

  vqltest::TempRoot root_;
  uint16_t port_ = 0;
  std::vector<Child> children_;
};

// Logs in and asks for channel 2; true when the server answers with the
// channel's video parameters.
bool served(uint16_t port) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  std::optional<plat::net::Socket> s;
  while (Clock::now() < end) {
    s = plat::net::Socket::tcp();
    if (s && s->connect("127.0.0.1", port)) break;
    s.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!s) return false;
  s->set_receive_timeout(200);
  if (!vqltest::send_viewer_opening(*s, 1)) return false;
  Bytes pending;
  while (Clock::now() < end) {
    uint8_t buf[65536];
    const int k = s->recv(buf, sizeof buf);
    if (k == 0) return false;
    if (k > 0) pending.insert(pending.end(), buf, buf + k);
    while (pending.size() >= vidlink::kHeadSize) {
      const auto h = vidlink::classify_at_client(pending.data());
      if (h.kind == vidlink::PacketKind::Unknown || pending.size() < h.whole_size) break;
      if (h.kind == vidlink::PacketKind::VideoParam) return true;
      pending.erase(pending.begin(), pending.begin() + long(h.whole_size));
    }
  }
  return false;
}

TEST_F(RecstationProgram, StartsHeadlessServesAndClosesInOrderOnSigterm) {
  Child& c = start();
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output() << c.errors();
  const std::string out = c.output();
  EXPECT_NE(out.find("recording into D:\\Vql-Video\\Image"), std::string::npos) << out;
  EXPECT_NE(out.find("video server on TCP port " + std::to_string(port_)), std::string::npos) << out;
  EXPECT_TRUE(served(port_));
  // Another program reaches the main window by its class: the settings dump
  // is written and answered to the window registered as slot 4.
  const plat::Hwnd main = plat::find_window(rec::kMainWindowClass, "");
  ASSERT_NE(main, 0u);
  int answers = 0;
  const plat::Hwnd status = plat::create_window("TStatus", "status", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == rec::WM_REMOTE_FETCH && m.wparam == 0x10000 && m.lparam == 1) ++answers;
    return 0;
  });
  // The viewer above made the video server register its own status window
  // (the card library hands it the main window when a stream starts), and
  // that registration can reach the main window after ours: register again
  // with each request until one is answered.
  plat::Msg m;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (answers == 0 && Clock::now() < end) {
    ASSERT_TRUE(plat::post_message(main, rec::WM_VIDHOST_CONTROL, 3, status));
    ASSERT_TRUE(plat::post_message(main, rec::WM_REMOTE_FETCH, 0x10000, 0));
    const auto round = Clock::now() + std::chrono::seconds(3);
    while (answers == 0 && Clock::now() < round)
      if (plat::peek_message(m, 100)) plat::dispatch_message(m);
  }
  EXPECT_GE(answers, 1);
  EXPECT_TRUE(fs::exists(root_.path() / "C" / "Vql-Video" / "system.opt"));
  plat::destroy_window(status);
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  ASSERT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
  const std::string j = journal();
  const auto started = j.find("Recorder started.");
  const auto closed = j.find("Recorder closed.");
  ASSERT_NE(started, std::string::npos) << j;
  ASSERT_NE(closed, std::string::npos) << j;
  EXPECT_LT(started, closed);
  const std::string server_log = read_text(root_.path() / "C" / "Vql-Video" / "VidHost.log");
  EXPECT_NE(server_log.find("Stop video server."), std::string::npos) << server_log;
  // Every recording carries its final name (<L>-<hhmmss>-<hhmmss>-<nnnnn>.AVI).
  const std::regex final_name("[ASR]-\\d{6}-\\d{6}-\\d{5}\\.AVI", std::regex::icase);
  // Every camera records on schedule into its dated folder; camera 2 on
  // motion too (the scene's square moves all the time).
  const fs::path tree = root_.path() / "D" / "Vql-Video" / "Image";
  int files = 0;
  std::set<std::string> cameras;
  if (fs::exists(tree)) {
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_TRUE(std::regex_match(e.path().filename().string(), final_name)) << e.path();
      const std::string camera = e.path().parent_path().parent_path().filename().string();
      const char letter = e.path().filename().string()[0];
      EXPECT_TRUE(letter == 'S' || (letter == 'A' && camera == "Camera 2")) << e.path();
      EXPECT_EQ(e.path().parent_path().filename().string().size(), 8u) << e.path();
      cameras.insert(camera);
    }
  }
  EXPECT_GE(files, 4);
  EXPECT_EQ(cameras, (std::set<std::string>{"Camera 1", "Camera 2", "Camera 3", "Camera 4"}));
  // The crash flag is cleared: a normal end.
  Child& again = start();
  ASSERT_TRUE(wait_for(again, "video server on TCP port")) << again.output() << again.errors();
  EXPECT_EQ(journal().find("abnormal"), std::string::npos) << journal();
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(finish(again), std::optional<int>(0));
}

// The banner gives the port the video server really listens on: a free one
// for a site whose setting says 0, and for a port another program holds,
// that the server could not listen at all.
TEST_F(RecstationProgram, TheBannerGivesThePortTheServerListensOnOrThatItHasNone) {
  ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Port", "0", "C:\\Vql-Video\\VqlSystem.ini"));
  Child& any = start();
  ASSERT_TRUE(wait_for(any, "operator")) << any.output() << any.errors();
  std::smatch m;
  const std::string out = any.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("recstation: video server on TCP port (\\d+)\n"))) << out;
  const int port = std::stoi(m[1].str());
  EXPECT_NE(port, 0) << out;
  EXPECT_TRUE(served(uint16_t(port)));
  ::kill(any.pid, SIGTERM);
  ASSERT_EQ(finish(any), std::optional<int>(0));

  ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Port", std::to_string(port_), "C:\\Vql-Video\\VqlSystem.ini"));
  auto holder = plat::net::Socket::tcp();
  ASSERT_TRUE(holder && holder->bind("", port_) && holder->listen(1));
  Child& taken = start();
  ASSERT_TRUE(wait_for(taken, "operator")) << taken.output() << taken.errors();
  const std::string refused = taken.output();
  EXPECT_NE(refused.find("recstation: the video server could not listen on TCP port " + std::to_string(port_) +
                         " (C:\\Vql-Video\\VidHost.log says why)\n"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("video server on TCP port"), std::string::npos) << refused;
  EXPECT_NE(read_text(root_.path() / "C" / "Vql-Video" / "VidHost.log").find("Create Socket failed."), std::string::npos);
  ::kill(taken.pid, SIGTERM);
  EXPECT_EQ(finish(taken), std::optional<int>(0));
}

// recstation-site keeps a layout for the screenshot tool: the kept status
// with the layout's words (the site's cameras first, shown) and the
// automatic login of the site's operator, which the next start performs.
TEST_F(RecstationProgram, AKeptLayoutIsWrittenForTheAutomaticLoginOfTheNextStart) {
  const std::string site = std::string(VQL_BUILD_DIR) + "/recstation/recstation-site";
  auto run_site = [&](std::vector<std::string> args) {
    args.insert(args.begin(), site);
    plat::SpawnOptions o;
    o.stdout_path = (root_.path() / "kept.txt").string();
    o.stderr_path = o.stdout_path;
    auto pid = plat::spawn_process(args, o);
    return pid ? plat::wait_for_exit(*pid, 30000) : std::nullopt;
  };
  EXPECT_EQ(run_site({"kept-layout", "5"}), std::optional<int>(2));
  ASSERT_EQ(run_site({"kept-layout", "32"}), std::optional<int>(0)) << read_text(root_.path() / "kept.txt");
  auto ini = [](const char* section, const char* key) {
    return plat::get_private_profile_string(section, key, "", "C:\\Vql-Video\\VqlSystem.ini");
  };
  EXPECT_EQ(ini("System", "StatusRetain"), "1");
  EXPECT_EQ(ini("System", "AutoStartLogon"), "1");
  EXPECT_EQ(ini("System", "AutoLoginUser"), "DEMO");
  EXPECT_EQ(ini("StatusRetain", "MonitorMode"), "8");
  std::string words;
  for (int camera = 1; camera <= 32; ++camera) {
    char w[5];
    std::snprintf(w, sizeof w, "%02X%02X", camera, camera <= 4 ? 0x80 : 0);
    words += w;
  }
  EXPECT_EQ(ini("StatusRetain", "MonitorCamera"), words);
  Child& c = start();
  ASSERT_TRUE(wait_for(c, "operator DEMO logged in")) << c.output() << c.errors();
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
}

// Damaged settings are said at start, on standard error and in the error
// log, naming the file (and line): a damaged registry line (the rest of the
// registry is read), a settings file that cannot be read, and the damaged
// record of the operator of the automatic login, who is then not logged in.
TEST_F(RecstationProgram, DamagedSettingsAreReportedAtStartAndARefusedRecordLogsNobodyIn) {
  const std::string site = std::string(VQL_BUILD_DIR) + "/recstation/recstation-site";
  plat::SpawnOptions o;
  o.stdout_path = (root_.path() / "kept.txt").string();
  o.stderr_path = o.stdout_path;
  auto pid = plat::spawn_process({site, "kept-layout", "4"}, o);
  ASSERT_TRUE(pid);
  ASSERT_EQ(plat::wait_for_exit(*pid, 30000), std::optional<int>(0)) << read_text(root_.path() / "kept.txt");
  auto wreg = vqltest::run_program({std::string(VQL_BUILD_DIR) + "/platform/wreg", "set",
                                    "HKEY_USERS\\.Default\\Software\\Orvn\\TKX5100-8Q\\OPERATOR", "DEMO",
                                    "binary", "0102"});
  ASSERT_EQ(wreg.exit_code, 0) << wreg.output;
  const fs::path reg = root_.path() / "registry" / "HKEY_USERS.reg";
  {
    std::ofstream f(reg, std::ios::binary | std::ios::app);
    f << "\"Broken\"=qword:1\n";
  }
  const fs::path recorder_ini = root_.path() / "C" / "Vql-Video" / "VqlRecorder.ini";
  fs::remove(recorder_ini);
  fs::create_directories(recorder_ini);

  Child& c = start();
  ASSERT_TRUE(wait_for(c, "no operator logged in")) << c.output() << c.errors();
  EXPECT_EQ(c.output().find("operator DEMO logged in"), std::string::npos) << c.output();
  // The rest of the registry was read: the demo's drive D: is the recording drive.
  EXPECT_NE(c.output().find("recording into D:\\Vql-Video\\Image"), std::string::npos) << c.output();
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
  const std::string errors = c.errors();
  const std::string log = read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  for (const std::string& said : {reg.string() + ": line ", std::string("VqlRecorder.ini cannot be read"),
                                  std::string("the operator record of \"DEMO\" has 2 bytes")}) {
    EXPECT_NE(errors.find(said), std::string::npos) << said << "\n" << errors;
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
  }
}

// The demo site watches camera 2's whole picture for motion: on a clock ten
// times faster, the scene's moving square has it record a motion file
// within a minute and a half of real time.
TEST_F(RecstationProgram, TheDemoSitesMotionCameraRecordsAMotionFileOnAFastClock) {
  const std::string cells = read_text(root_.path() / "C" / "Vql-Video" / "Status.txt");
  EXPECT_NE(cells.find("[StatusRetain 2]\r\nRow1=-1\r\n"), std::string::npos) << cells;
  Child& c = start({"VQL_CLOCK_RATE=10"});
  const std::regex motion_file(R"(recstation: camera 2 records into (D:\\[^\n]+\\A-\d{6}\.AVI)\n)");
  std::smatch m;
  const auto end = Clock::now() + std::chrono::seconds(90);
  std::string out;
  while (Clock::now() < end && plat::child_running(c.pid)) {
    out = c.output();
    if (std::regex_search(out, m, motion_file)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::regex_search(out, m, motion_file)) << out << c.errors();
  // Pictures go into it.
  const std::string open_name = m[1].str();
  const auto written = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < written && plat::file_size(open_name).value_or(0) < 16384 &&
         c.output().find("camera 2 finished " + open_name.substr(0, open_name.size() - 4) + "-") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  ASSERT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
  // Its final name counts them: <stem>-<hhmmss>-<nnnnn>.AVI.
  out = c.output();
  const std::string said = "recstation: camera 2 finished " + open_name.substr(0, open_name.size() - 4) + "-";
  const size_t at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string tail = out.substr(at + said.size(), 17);  // hhmmss-nnnnn.AVI and the line end
  ASSERT_TRUE(std::regex_match(tail, std::regex(R"(\d{6}-\d{5}\.AVI )"))) << tail;
  EXPECT_GT(std::stoi(tail.substr(7, 5)), 0) << out;
  int motion_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_.path() / "D" / "Vql-Video" / "Image"))
    if (e.is_regular_file() && e.path().filename().string().rfind("A-", 0) == 0) {
      EXPECT_EQ(e.path().parent_path().parent_path().filename(), "Camera 2") << e.path();
      ++motion_files;
    }
  EXPECT_GE(motion_files, 1);
}

// The recorder names its journal, its video server's log and its error log
// itself: links put in their place are not written through. The run goes
// on, says once on standard error which file it refused, and leaves the
// files the links name as they were.
TEST_F(RecstationProgram, LinksInPlaceOfItsLogsLeaveTheFilesTheyNameUntouched) {
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  struct Log {
    const char* win;
    fs::path place;
    fs::path target;
  };
  const Log logs[] = {
      {"C:\\Windows\\Fonts\\Sys\\Operate1.Drv", root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv",
       outside / "journal"},
      {"C:\\Vql-Video\\VidHost.log", root_.path() / "C" / "Vql-Video" / "VidHost.log", outside / "server-log"},
      {"C:\\Vql-Video\\Error.txt", root_.path() / "C" / "Vql-Video" / "Error.txt", outside / "errors"},
  };
  for (const Log& l : logs) {
    std::ofstream(l.target, std::ios::binary) << "not the recorder's\n";
    fs::create_symlink(l.target, l.place);
  }
  Child& c = start();
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output() << c.errors();
  EXPECT_TRUE(served(port_));
  ASSERT_TRUE(wait_for(c, " records into ")) << c.output() << c.errors();
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  ASSERT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
  const std::string errors = c.errors();
  for (const Log& l : logs) {
    SCOPED_TRACE(l.win);
    EXPECT_EQ(read_text(l.target), "not the recorder's\n");
    EXPECT_TRUE(fs::is_symlink(l.place));
    const std::string said = std::string("platform: ") + l.win +
                             " is not written: a symbolic link stands in its place (" + l.place.string() + ")\n";
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    EXPECT_EQ(errors.find(said), errors.rfind(said)) << "said more than once\n" << errors;
  }
  std::vector<std::string> in_outside;
  for (const auto& e : fs::directory_iterator(outside)) in_outside.push_back(e.path().filename().string());
  std::sort(in_outside.begin(), in_outside.end());
  EXPECT_EQ(in_outside, (std::vector<std::string>{"errors", "journal", "server-log"}));
}

// Settings the recorder cannot use are named once and the rest is used: a
// VqlSystem.ini with binary garbage before its lines (the garbage runs into
// the [System] header) is read all but the garbage, whose lines are said; a
// camera whose card and channel no card has is named on the output and in
// the error log; a title too long for a folder name records in a shortened
// folder.
TEST_F(RecstationProgram, UnusableSettingsAreNamedOnceAndTheRestIsUsed) {
  const fs::path system_ini = root_.path() / "C" / "Vql-Video" / "VqlSystem.ini";
  std::string garbage;
  for (int i = 0; i < 40; ++i) garbage += std::string("\x00\x01\xfe[Camera_1]\x1f Card=9\x7f\xff\n", 24);
  garbage += std::string("\x00\x02 ran on", 9);
  const std::string lines = read_text(system_ini);
  ASSERT_EQ(lines.rfind("[System]\r\n", 0), 0u) << lines;
  std::ofstream(system_ini, std::ios::binary | std::ios::trunc) << garbage << lines;
  const char* camera_ini = "C:\\Vql-Video\\VqlCamera.ini";
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"Card", "-1"}, {"Channel", "99999"}, {"CameraTitle", "Porch"}, {"Active", "1"}})
    ASSERT_TRUE(plat::write_private_profile_string("Camera_5", key, std::string_view(value), camera_ini));
  const std::string title(300, 't');
  ASSERT_TRUE(plat::write_private_profile_string("Camera_1", "CameraTitle", std::string_view(title), camera_ini));

  Child& c = start();
  // [VidHost] is read: the server listens on the site's port; [System] is
  // read: RLogoutContinue has the cameras record with no operator logged in.
  ASSERT_TRUE(wait_for(c, "video server on TCP port " + std::to_string(port_))) << c.output() << c.errors();
  ASSERT_TRUE(wait_for(c, "recstation: camera 1 records into ")) << c.output() << c.errors();
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  ASSERT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
  const std::string out = c.output();
  EXPECT_NE(out.find("\\" + std::string(253, 't') + "~1\\"), std::string::npos) << out;
  EXPECT_EQ(out.find("\\" + title + "\\"), std::string::npos) << out;
  const std::string log = read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  const std::string porch =
      "Camera 5 (Porch) cannot record: card -1 channel 99999 is no card and channel (cards 1..16, channels 1..4)";
  EXPECT_EQ(count(out, "recstation: " + porch + "\n"), 1) << out;
  EXPECT_EQ(count(log, porch + " ErrCode:0\r\n"), 1) << log;
  const std::string garbage_said =
      "C:\\Vql-Video\\VqlSystem.ini: lines 1-41 hold binary garbage, passed over; the other lines are read";
  EXPECT_EQ(count(c.errors(), "recstation: " + garbage_said + "\n"), 1) << c.errors();
  EXPECT_EQ(count(log, garbage_said + " ErrCode:0\r\n"), 1) << log;
  EXPECT_EQ(out.find("camera 5 "), std::string::npos) << out;
}

TEST_F(RecstationProgram, ASecondStartEndsSilentlyAndLeavesTheFirstRunning) {
  Child& first = start();
  ASSERT_TRUE(wait_for(first, "video server on TCP port")) << first.output() << first.errors();
  Child& second = start();
  EXPECT_EQ(finish(second, 30), std::optional<int>(0));
  EXPECT_EQ(second.output(), "");
  EXPECT_EQ(second.errors(), "");
  // The mutex ends the second start before it looks for the window, so the
  // first is not woken by it; a window of the recorder's class without the
  // lock is woken instead (next test). The first runs on undisturbed.
  EXPECT_TRUE(plat::child_running(children_[0].pid));
  ::kill(children_[0].pid, SIGTERM);
  EXPECT_EQ(finish(children_[0]), std::optional<int>(0));
}

TEST_F(RecstationProgram, AWindowOfTheRecordersClassIsWokenAndTheStartEnds) {
  int wakes = 0;
  const plat::Hwnd h = plat::create_window(rec::kMainWindowClass, "", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == rec::WM_WAKE_INSTANCE && m.wparam == 0 && m.lparam == 0) ++wakes;
    return 0;
  });
  ASSERT_NE(h, 0u);
  Child& c = start();
  EXPECT_EQ(finish(c, 30), std::optional<int>(0));
  EXPECT_EQ(c.output(), "");
  plat::Msg m;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (wakes == 0 && Clock::now() < end)
    if (plat::peek_message(m, 100)) plat::dispatch_message(m);
  EXPECT_EQ(wakes, 1);
  plat::destroy_window(h);
}

// Something in the place of the recorder's single-instance lock (a link to
// another file, or a second name of one) is not a recorder that holds it: the
// start says the lock cannot be taken and ends with an error, touching
// neither the other file nor the recording tree.
TEST_F(RecstationProgram, ALinkAtTheInstanceLockIsSaidAndTheStartFails) {
  const fs::path dir = plat::msgdetail::runtime_dir();
  ASSERT_FALSE(dir.empty());
  const fs::path lock = dir / "lock-ORVN_TKX5100_Q24VT%20Mutex";
  const fs::path other = root_.path() / "precious.txt";
  const std::vector<std::pair<const char*, void (*)(const fs::path&, const fs::path&)>> places = {
      {"symbolic link", [](const fs::path& o, const fs::path& at) { fs::create_symlink(o, at); }},
      {"hard link", [](const fs::path& o, const fs::path& at) { fs::create_hard_link(o, at); }},
  };
  for (const auto& [what, place] : places) {
    SCOPED_TRACE(what);
    std::ofstream(other) << "kept";
    place(other, lock);
    Child& c = start();
    EXPECT_EQ(finish(c, 60), std::optional<int>(1)) << c.output() << c.errors();
    EXPECT_EQ(c.output(), "");
    EXPECT_NE(c.errors().find("recstation: the single-instance lock cannot be taken, so whether another recorder "
                              "runs cannot be told; not started\n"),
              std::string::npos)
        << c.errors();
    EXPECT_EQ(read_text(other), "kept");
    EXPECT_FALSE(fs::exists(root_.path() / "D" / "Vql-Video" / "Image"));
    fs::remove(lock);
    fs::remove(other);
  }
  // With the lock's place free again the recorder starts.
  Child& c = start();
  ASSERT_TRUE(wait_for(c, "video server on TCP port")) << c.output() << c.errors();
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(finish(c), std::optional<int>(0));
}

// The site tool makes an operator record only for a password code page 936
// holds whole: "x🚪" would be kept as "x?" and let "x?" and "x😀" in. A
// record it makes logs its operator on with that password alone.
TEST_F(RecstationProgram, AnOperatorRecordIsMadeOnlyForAPasswordTheCodePageHoldsWhole) {
  const std::string tool = std::string(VQL_BUILD_DIR) + "/recstation/recstation-site";
  const std::string door = "x\U0001F6AA", face = "x\U0001F600";
  struct Case {
    std::string password;
    bool made;
    std::vector<std::string> refused;  // typed passwords the record must refuse
  };
  const std::vector<Case> cases = {
      {door, false, {}},
      {face, false, {}},
      {"x?", true, {door, face, "x"}},
      {"密码", true, {"密" + std::string("\U0001F600"), "码"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    plat::SpawnOptions o;
    o.stdout_path = (root_.path() / "record.out").string();
    o.stderr_path = (root_.path() / "record.err").string();
    const auto pid = plat::spawn_process({tool, "operator-record", "0x3FF", c.password}, o);
    ASSERT_TRUE(pid);
    const auto rc = plat::wait_for_exit(*pid, 120000);
    const std::string out = read_text(root_.path() / "record.out"), err = read_text(root_.path() / "record.err");
    if (!c.made) {
      EXPECT_EQ(rc, std::optional<int>(1));
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "recstation-site: the password has a character code page 936 cannot hold; the operator "
                     "record keeps code page 936, so no record was made\n");
      continue;
    }
    ASSERT_EQ(rc, std::optional<int>(0)) << err;
    // The printed bytes, kept as wreg keeps them, are the operator's record.
    std::vector<uint8_t> bytes;
    std::istringstream hex(out);
    for (unsigned v = 0; hex >> std::hex >> v;) bytes.push_back(uint8_t(v));
    ASSERT_EQ(bytes.size(), rec::kOperatorRecordSize) << out;
    auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
    ASSERT_TRUE(ops && ops->write_binary("KEPT", bytes.data(), bytes.size()));
    rec::LoginForm form([](const std::string&, const std::string&, unsigned) { return 1; });
    for (const std::string& typed : c.refused) {
      form.Showing();
      EXPECT_EQ(form.Ok("KEPT", typed), 0) << typed;
    }
    form.Showing();
    EXPECT_EQ(form.Ok("KEPT", c.password), rec::kModalOk);
  }
}

// The super password is set by the site tool only when the super-password
// dialog can take it whole: at most 8 characters as its entry counts them (a
// Chinese character one, a character beyond the basic plane two), and each
// of them one code page 936 holds. A longer one is refused with the limit
// said, one the code page cannot hold with that said, and the one set before
// stays.
TEST_F(RecstationProgram, ASuperPasswordLongerThanTheDialogTakesIsRefusedWhereItIsSet) {
  const std::string tool = std::string(VQL_BUILD_DIR) + "/recstation/recstation-site";
  auto set = [&](const std::string& password, std::string* errors) {
    plat::SpawnOptions o;
    o.stdin_bytes = password + "\n";
    o.stdout_path = (root_.path() / "site.out").string();
    o.stderr_path = (root_.path() / "site.err").string();
    const auto pid = plat::spawn_process({tool, "super-password"}, o);
    EXPECT_TRUE(pid);
    const auto rc = pid ? plat::wait_for_exit(*pid, 120000) : std::nullopt;
    *errors = read_text(root_.path() / "site.err");
    return rc;
  };
  struct Case {
    std::string password;
    bool kept;
    int length;  // 0: short enough, refused for a character outside code page 936
  };
  const std::vector<Case> cases = {
      {"Open8Chr", true, 8},
      {"Open8ChrMore", false, 12},
      {"监控录像系统密码", true, 8},
      {"监控录像系统密码锁", false, 9},
      {"\U0001F600\U0001F600\U0001F600\U0001F600a", false, 9},
      {"LongPasswordWithoutAnyBlanksAtAllForTheDesktopUnlock", false, 52},
      {"x?", true, 2},
      {"x\U0001F6AA", false, 0},
      {"x\U0001F600", false, 0},
  };
  std::string last_kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::string errors;
    const auto rc = set(c.password, &errors);
    if (c.kept) {
      EXPECT_EQ(rc, std::optional<int>(0)) << errors;
      EXPECT_EQ(errors, "");
      last_kept = c.password;
    } else {
      EXPECT_EQ(rc, std::optional<int>(1)) << errors;
      EXPECT_EQ(errors, c.length ? "recstation-site: the super password is " + std::to_string(c.length) +
                                       " characters long; the super-password dialog takes at most 8, so it was "
                                       "not kept\n"
                                 : std::string("recstation-site: the super password has a character code page 936 "
                                               "cannot hold; the super-password dialog could never match it, so "
                                               "it was not kept\n"));
    }
    ASSERT_TRUE(rec::SuperPasswordSet());
    EXPECT_TRUE(rec::CheckSuperPassword(rec::TypedPassword(last_kept).value()));
  }
  // "x?" is kept; what the code page cannot hold never stands for it.
  EXPECT_EQ(rec::SuperPasswordFormOk("x?"), rec::kModalOk);
  EXPECT_EQ(rec::SuperPasswordFormOk("x\U0001F6AA"), rec::kModalNo);
  EXPECT_EQ(rec::SuperPasswordFormOk("x\U0001F600"), rec::kModalNo);
}

TEST_F(RecstationProgram, AKilledRunIsJournaledByTheNextStart) {
  Child& first = start();
  ASSERT_TRUE(wait_for(first, "video server on TCP port")) << first.output() << first.errors();
  ::kill(first.pid, SIGKILL);
  ASSERT_TRUE(finish(first));
  EXPECT_EQ(journal().find("abnormal"), std::string::npos);
  Child& second = start();
  ASSERT_TRUE(wait_for(second, "video server on TCP port")) << second.output() << second.errors();
  EXPECT_NE(journal().find("Started after an abnormal end"), std::string::npos) << journal();
  ::kill(second.pid, SIGTERM);
  EXPECT_EQ(finish(second), std::optional<int>(0));
}


// Damaged or huge settings files: each is refused or passed over with the
// lines a site reads once in the error log (what it falls back to
// included), the recorder starts on its defaults, and a SIGTERM as soon as
// the refusal is said ends it in order.
struct SettingsCase {
  const char* name;
  const char* file;  // under the site root
  enum Make { Sparse200Mb, OneLine64Mb, Empty, Binary, Truncated, LinkTo200Mb } make;
  std::vector<std::string> said;  // each once in Error.txt
  int at_most = 0;                // lines in Error.txt, the site's own included
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class DamagedSettings : public RecstationProgram, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DamagedSettings, StartOnDefaultsWithTheirLinesOnceAndObeyASigterm) {
  const SettingsCase& k = GetParam();
  const fs::path file = root_.path() / k.file;
  fs::create_directories(file.parent_path());
  fs::remove(file);
  auto sparse = [](const fs::path& p) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(p, 200u << 20);  // holes: no 200 MB written
  };
  switch (k.make) {
    case SettingsCase::Sparse200Mb: sparse(file); break;
    case SettingsCase::OneLine64Mb: {
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f << "[Recorder]\r\nDropNoise=";
      const std::string block(1 << 20, '7');
      for (int i = 0; i < 64; ++i) f << block;
      f << "\r\n";
      break;
    }
    case SettingsCase::Empty: std::ofstream(file, std::ios::binary | std::ios::trunc).close(); break;
    case SettingsCase::Binary: {
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 100; ++i) f << std::string("\x01\x02\xfe\"x\"=dw\x00rd:1\xff\n", 16);
      break;
    }
    case SettingsCase::Truncated:
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          << "[.Default\\Software\\Orvn\\TKX5100-8q]\n\"Drive\"=dwo";
      break;
    case SettingsCase::LinkTo200Mb: {
      const fs::path big = root_.path() / "elsewhere.bin";
      sparse(big);
      fs::create_symlink(big, file);
      break;
    }
  }
  Child& c = start();
  const fs::path error_txt = root_.path() / "C" / "Vql-Video" / "Error.txt";
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  // The last line is said once the settings are read, during the start.
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (Clock::now() < end && count(read_text(error_txt), k.said.back()) == 0 && plat::child_running(c.pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(count(read_text(error_txt), k.said.back()), 1) << read_text(error_txt) << c.errors();
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  ASSERT_EQ(finish(c), std::optional<int>(0)) << c.output() << c.errors();
  const std::string log = read_text(error_txt);
  for (const std::string& line : k.said) EXPECT_EQ(count(log, line), 1) << line << "\n" << log;
  EXPECT_LE(count(log, "\r\n"), k.at_most) << log;
}

const std::string kUsersReg = "registry/HKEY_USERS.reg";
const std::string kDriveFallback =
    "HKEY_USERS\\.Default\\Software\\Orvn\\TKX5100-8q holds no Drive value (its registry file is empty or "
    "damaged): the recorder records on every fixed drive with room, C: included";
// A change the recorder makes at start (its watchdog key) is refused, said once.
const std::string kNotWritten =
    "HKEY_USERS.reg: not written to: a registry file that cannot be read whole is left as it is until it is mended "
    "or removed by hand";
std::string too_large(const std::string& win) {
  return win + " is 209715200 bytes, more than a settings file holds (1048576); it is not read, its settings are at "
               "their defaults";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettings,
    ::testing::Values(
        SettingsCase{"Camera200Mb", "C/Vql-Video/VqlCamera.ini", SettingsCase::Sparse200Mb,
                     {too_large("C:\\Vql-Video\\VqlCamera.ini")}, 2},
        SettingsCase{"CameraLinkTo200Mb", "C/Vql-Video/VqlCamera.ini", SettingsCase::LinkTo200Mb,
                     {too_large("C:\\Vql-Video\\VqlCamera.ini")}, 2},
        SettingsCase{"RecorderOne64MbLine", "C/Vql-Video/VqlRecorder.ini", SettingsCase::OneLine64Mb,
                     {"C:\\Vql-Video\\VqlRecorder.ini is 67108888 bytes, more than a settings file holds (1048576); "
                      "it is not read, its settings are at their defaults"},
                     2},
        SettingsCase{"System200Mb", "C/Vql-Video/VqlSystem.ini", SettingsCase::Sparse200Mb,
                     {too_large("C:\\Vql-Video\\VqlSystem.ini")},
                     4},  // the journal index it holds is not written over either: said too
        SettingsCase{"Platform200Mb", "platform.ini", SettingsCase::Sparse200Mb,
                     {"platform.ini: 209715200 bytes, more than a settings file holds (1048576); not read, every "
                      "platform setting is at its default"},
                     2},
        SettingsCase{"UsersEmpty", kUsersReg.c_str(), SettingsCase::Empty,
                     {"HKEY_USERS.reg: the file is empty; its values cannot be read", kNotWritten, kDriveFallback}, 4},
        SettingsCase{"UsersTruncated", kUsersReg.c_str(), SettingsCase::Truncated,
                     {"HKEY_USERS.reg: line 2: ", kNotWritten, kDriveFallback}, 4},
        SettingsCase{"UsersBinary", kUsersReg.c_str(), SettingsCase::Binary,
                     {"HKEY_USERS.reg: 95 more damaged lines, not listed; the rest of the file is read", kNotWritten,
                      kDriveFallback},
                     9},  // the first five damaged lines are listed
        SettingsCase{"Users200Mb", kUsersReg.c_str(), SettingsCase::Sparse200Mb,
                     {"HKEY_USERS.reg: 209715200 bytes, more than a registry file holds (1048576); its values cannot "
                      "be read",
                      kNotWritten, kDriveFallback},
                     4}),
    [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

}  // namespace
