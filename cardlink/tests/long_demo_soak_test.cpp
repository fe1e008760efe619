// A soak of the demo harness: 16 loopback clients join and leave at random
// for ten minutes (VQL_SOAK_SECONDS overrides), each logging in and viewing a
// random channel for a random while, one of them sending random bytes
// instead. At the end no channel is left streaming, the libraries have left
// no thread behind, and every recording holds exactly the pictures that the
// recording reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "vidhost/vidlink/video_link.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vqltest::free_port;
using vqltest::read_text;

std::vector<uint8_t> to_bytes(const auto& a) { return std::vector<uint8_t>(a.begin(), a.end()); }

bool send_all(plat::net::Socket& s, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    const int n = s.send(b.data() + off, static_cast<int>(b.size() - off));
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// One client's life until `end`: connect, log in, view a channel for a while
// (reading whatever comes), leave; again. The garbage client sends random
// bytes after connecting instead.
void client_loop(int index, uint16_t port, Clock::time_point end, std::atomic<long>* bytes_seen) {
  std::mt19937 rng(static_cast<unsigned>(index * 7919 + 17));
  const bool garbage = index == 0;
  while (Clock::now() < end) {
    auto c = plat::net::Socket::tcp();
    if (!c || !c->connect("127.0.0.1", port)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    c->set_receive_timeout(50);
    if (garbage) {
      std::vector<uint8_t> junk(1 + rng() % 3000);
      for (auto& b : junk) b = static_cast<uint8_t>(rng());
      send_all(*c, junk);
    } else {
      send_all(*c, to_bytes(vidlink::LoginPacket{"soak" + std::to_string(index), ""}.build()));
      vidlink::ChannelRequest r;
      r.channel = static_cast<int32_t>(rng() % 4);
      r.fourcc = vidlink::fourcc("mp42");
      r.width = 352;
      r.height = 288;
      send_all(*c, to_bytes(r.build()));
    }
    const auto stay = Clock::now() + std::chrono::milliseconds(100 + rng() % 3000);
    while (Clock::now() < stay) {
      uint8_t buf[16384];
      const int k = c->recv(buf, sizeof buf);
      if (k == 0) break;
      if (k > 0) bytes_seen->fetch_add(k);
    }
    c->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
  }
}

TEST(CardlinkDemoSoak, SixteenClientsComeAndGoWhileEveryCameraRecords) {
  vqltest::TempRoot root;
  root.make_drive('D');
  int seconds = 600;
  if (const char* s = std::getenv("VQL_SOAK_SECONDS"); s != nullptr && std::atoi(s) > 0)
    seconds = std::atoi(s);
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  const fs::path out = root.path() / "soak-out.txt";
  plat::SpawnOptions o;
  o.stdout_path = out.string();
  o.stderr_path = (root.path() / "soak-err.txt").string();
  auto pid = plat::spawn_process({CARDLINK_DEMO, "--cameras", "4", "--port", std::to_string(port),
                                  "--seconds", std::to_string(seconds + 600)},
                                 o);
  ASSERT_TRUE(pid.has_value());

  std::atomic<long> bytes{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) clients.emplace_back(client_loop, i, port, end, &bytes);
  for (auto& t : clients) t.join();
  EXPECT_GT(bytes.load(), 0);

  // Every viewer is gone: the last leave of each channel reaches the harness.
  // Give the server its time to notice the closed connections, then end it.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  const auto rc = plat::wait_for_exit(*pid, 300000);
  ASSERT_EQ(rc, std::optional<int>(0)) << read_text(out) << read_text(root.path() / "soak-err.txt");
  const std::string text = read_text(out);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m, std::regex("viewing starts (\\d+), stops (\\d+), channels left streaming (\\d+)")))
      << text;
  EXPECT_GT(std::stol(m[1]), 0);
  EXPECT_GT(std::stol(m[2]), 0);
  EXPECT_EQ(m[3], "0") << text;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("threads before start (\\d+), after end (\\d+)")))
      << text;
  // The platform's socket poller, started by the server's first socket,
  // serves the process until it ends; nothing else may be left.
  EXPECT_LE(std::stoi(m[2]), std::stoi(m[1]) + 1) << text;

  for (int cam = 1; cam <= 4; ++cam) {
    std::smatch f;
    ASSERT_TRUE(std::regex_search(
        text, f, std::regex("recorded camera " + std::to_string(cam) + ": .*, (\\d+) frames \\(0\\)")))
        << text;
    const int frames = std::stoi(f[1]);
    EXPECT_GT(frames, 0);
    if (vqltest::have_program("ffprobe")) {
      const fs::path file = root.path() / "D" / "demo" / ("Camera0" + std::to_string(cam) + ".AVI");
      const auto r = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                           "-count_packets", "-show_entries",
                                           "stream=nb_read_packets", "-of",
                                           "default=nokey=1:noprint_wrappers=1", file.string()});
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(std::atoi(r.output.c_str()), frames) << "camera " << cam;
    }
  }
}

}  // namespace
