// The four-port site the site tests run: the real recorder (recstation
// --headless, a child process) on a demo site whose "Encboard4.DLL" is the
// four-port build (platform.ini), its simulated processors replaying a
// stored clip, and loopback viewers that count the pictures they receive.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/tests/record_support.h"
#include "encboard/tests/text_counts.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/tmpfs_drive.h"
#include "recstation/tests/finished_names.h"
#include "recstation/tests/recording_checks.h"
#include "vidhost/vidlink/testing/viewer.h"
#include "vidhost/vidlink/video_link.h"

namespace quadsite {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vqltest::read_text;

constexpr int kCameras = 8;

inline std::string camera_folder(int camera) { return "Camera " + std::to_string(camera); }

class QuadSite : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = vqltest::free_port();
    ASSERT_NE(port_, 0);
    plat::SpawnOptions o;
    o.extra_env = {std::string("VQL_BUILD_DIR=") + VQL_BUILD_DIR};
    o.stdout_path = (root_.path() / "site.txt").string();
    o.stderr_path = o.stdout_path;
    auto pid = plat::spawn_process({DEMO_SITE, "--port", std::to_string(port_), "--cameras", std::to_string(cameras_)}, o);
    ASSERT_TRUE(pid);
    ASSERT_EQ(plat::wait_for_exit(*pid, 60000), std::optional<int>(0)) << read_text(root_.path() / "site.txt");
    // The site's choice of the four-port build, and its processors (one a
    // card of four cameras) replaying a stored clip: the run measures the
    // library, not the encoder.
    std::ofstream(root_.path() / "platform.ini", std::ios::trunc)
        << "[Libraries]\r\nEncboard4.DLL=EncboardQuad.DLL\r\n";
    write_sim_ini("");
    // The library's verbose mode: its restart log names each restart.
    ASSERT_TRUE(plat::write_private_profile_string("Msg", "tp0", "9", "QWTM1300.ini"));
  }
  void TearDown() override {
    if (pid_ > 0 && plat::child_running(pid_)) {
      ::kill(pid_, SIGKILL);
      plat::wait_for_exit(pid_, 30000);
    }
  }

  void write_sim_ini(const std::string& faults) {
    const fs::path tmp = root_.path() / "simhw.ini.new";
    std::ofstream(tmp, std::ios::trunc) << "[Processors]\r\nCount=" << cameras_ / 4
                                        << "\r\n[Video]\r\nSource=pattern\r\nReplay=1\r\n" << faults;
    fs::rename(tmp, root_.path() / "simhw.ini");
  }

  std::string output() const { return read_text(root_.path() / "rec.out"); }
  bool wait_for_output(const std::string& text, std::chrono::seconds limit = 120s) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      if (!plat::child_running(pid_)) break;
      std::this_thread::sleep_for(50ms);
    }
    return output().find(text) != std::string::npos;
  }

  // The bytes a camera has recorded so far, over all its files.
  uint64_t recorded(int camera) const {
    uint64_t n = 0;
    std::error_code ec;
    const fs::path dir = root_.path() / "D" / "Vql-Video" / "Image";
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
      if (e.is_regular_file() && e.path().parent_path().parent_path().filename() == camera_folder(camera))
        n += e.file_size();
    return n;
  }
  // Waits until each of the cameras has recorded more than it had.
  // (The limit grows with the sanitizers' slowdown: the whole site runs
  // under them, the recorder and eight simulated cameras.)
  bool all_grow(const std::vector<int>& cameras, std::chrono::seconds limit = 90s * vqltest::kSlowdown) const {
    std::map<int, uint64_t> from;
    for (int c : cameras) from[c] = recorded(c);
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      bool all = true;
      for (int c : cameras) all = all && recorded(c) > from[c] + 20000;
      if (all) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Starts the headless recorder on the site and waits until its video
  // server listens.
  void start_recorder(std::vector<std::string> env = {}) {
    plat::SpawnOptions o;
    o.stdout_path = (root_.path() / "rec.out").string();
    o.stderr_path = (root_.path() / "rec.err").string();
    o.extra_env = std::move(env);
    auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
    ASSERT_TRUE(pid);
    pid_ = *pid;
    ASSERT_TRUE(wait_for_output("video server on TCP port")) << output() << read_text(root_.path() / "rec.err");
  }

  // Ends the recorder with SIGTERM; it exits in order.
  void stop_recorder() {
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ASSERT_EQ(plat::wait_for_exit(pid_, 60000), std::optional<int>(0)) << output();
    pid_ = -1;
  }
  // The finished files of each camera folder; every file has its final name.
  std::map<std::string, int> finished_files() const {
    std::vector<std::string> unfinished;
    std::map<std::string, int> files;
    rectest::walk_finished(root_.path() / "D" / "Vql-Video" / "Image", &unfinished,
                           [&](const fs::path& p, const rectest::FinishedName&) {
                             ++files[p.parent_path().parent_path().filename().string()];
                           });
    EXPECT_TRUE(unfinished.empty());
    return files;
  }

  // The recorder on the fast clock (×60, a clock minute a real second) with
  // a viewer of each of `cameras`: each is served its first picture, then
  // pictures in every one of `slices` stretches of five real seconds (five
  // clock minutes); the recorder ends in order.
  void viewers_served_throughout(const std::vector<int>& cameras, int slices);

  vqltest::TempRoot root_;
  int cameras_ = kCameras;  // four to a processor
  uint16_t port_ = 0;
  int pid_ = -1;
};

// One loopback viewer of a camera: counts the pictures it receives.
struct Viewer {
  std::optional<plat::net::Socket> s;
  std::vector<uint8_t> pending;
  int pictures = 0;
  // Links the server ended before their first picture (a login that waited
  // past the server's deadline on the fast clock), and after it.
  int ended_unserved = 0;
  int ended_served = 0;
  uint16_t port = 0;
  int camera = 0;

  bool open(uint16_t port_to, int camera_no) {
    port = port_to;
    camera = camera_no;
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
      s = plat::net::Socket::tcp();
      if (s && s->connect("127.0.0.1", port)) break;
      s.reset();
      std::this_thread::sleep_for(100ms);
    }
    if (!s) return false;
    s->set_receive_timeout(20);
    return vqltest::send_viewer_opening(*s, camera - 1);
  }
  void read() {
    if (!s) return;
    uint8_t buf[65536];
    const int k = s->recv(buf, sizeof buf);
    if (k == 0) {
      // A viewer relinks, as the remote client does; one that was served
      // is counted: the server never ends a served link on its own.
      s.reset();
      pending.clear();
      if (pictures > 0) {
        ++ended_served;
        return;
      }
      ++ended_unserved;
      open(port, camera);
      return;
    }
    if (k > 0) pending.insert(pending.end(), buf, buf + k);
    vqltest::take_packets(pending, [&](const vidlink::HeadInfo& h, const uint8_t*) {
      if (h.kind == vidlink::PacketKind::VideoFrame || h.kind == vidlink::PacketKind::Split) ++pictures;
    });
  }
};

inline void QuadSite::viewers_served_throughout(const std::vector<int>& cameras, int slices) {
  constexpr int kRate = 60;
  constexpr auto kSlice = 5s;
  ASSERT_NO_FATAL_FAILURE(start_recorder({"VQL_CLOCK_RATE=" + std::to_string(kRate)}));
  std::vector<Viewer> viewers(cameras.size());
  for (size_t i = 0; i < cameras.size(); ++i) ASSERT_TRUE(viewers[i].open(port_, cameras[i])) << cameras[i];
  auto read_all_for = [&](std::chrono::steady_clock::duration d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end)
      for (Viewer& v : viewers) v.read();
  };
  // Every viewer's first picture.
  const auto first_end = Clock::now() + 60s * vqltest::kSlowdown;
  auto all_served = [&] {
    for (const Viewer& v : viewers)
      if (v.pictures == 0) return false;
    return true;
  };
  while (!all_served() && Clock::now() < first_end) read_all_for(100ms);
  for (const Viewer& v : viewers)
    EXPECT_GT(v.pictures, 0) << "camera " << v.camera
                             << " served nothing; links ended unserved: " << v.ended_unserved;
  ASSERT_TRUE(all_served()) << output() << read_text(root_.path() / "C" / "DspSta.Log")
                            << read_text(root_.path() / "C" / "DspSta.erc") << read_text(root_.path() / "rec.err");
  // Then pictures in every slice, for every viewer.
  for (int slice = 1; slice <= slices; ++slice) {
    std::vector<int> before;
    for (const Viewer& v : viewers) before.push_back(v.pictures);
    read_all_for(kSlice);
    for (size_t i = 0; i < viewers.size(); ++i)
      EXPECT_GT(viewers[i].pictures, before[i]) << "camera " << viewers[i].camera << " served nothing in slice "
                                                << slice;
  }
  ASSERT_TRUE(plat::child_running(pid_)) << output();
  for (const Viewer& v : viewers) {
    EXPECT_EQ(v.ended_served, 0) << "camera " << v.camera << ": the server ended a served link";
    std::printf("camera %d: %d pictures, %d links ended before their first picture\n", v.camera, v.pictures,
                v.ended_unserved);
  }
  for (Viewer& v : viewers) v.s.reset();
  ASSERT_NO_FATAL_FAILURE(stop_recorder());
}

}  // namespace quadsite
