// The harness cardlink-demo as a real child program on the simulated cards:
// a loopback client speaks the video link packets, logs in and asks for
// channel 2; the harness's stand-in window turns the channel's network stream
// on and, when the client leaves, off again, while every camera is recorded
// into a file that ffprobe reads. Also: a port already in use, the ending
// signal, and bad arguments.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "outside/vcodec/vcodec.h"
#include "vidhost/vidlink/video_link.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using vqltest::free_port;
using vqltest::read_text;

class CardlinkDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    out_ = root_.path() / "demo-out.txt";
  }
  void TearDown() override {
    if (pid_ > 0 && plat::child_running(pid_)) {
      ::kill(pid_, SIGKILL);
      plat::wait_for_exit(pid_, 30000);
    }
  }

  void start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{CARDLINK_DEMO};
    argv.insert(argv.end(), args.begin(), args.end());
    plat::SpawnOptions o;
    o.stdout_path = out_.string();
    o.stderr_path = (root_.path() / "demo-err.txt").string();
    auto pid = plat::spawn_process(argv, o);
    ASSERT_TRUE(pid.has_value());
    pid_ = *pid;
  }
  // Waits until the harness says it runs (generous: the processors come up first).
  bool wait_for_output(const std::string& text, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (read_text(out_).find(text) != std::string::npos) return true;
      if (!plat::child_running(pid_)) return read_text(out_).find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::optional<int> finish(int seconds = 120) {
    auto rc = plat::wait_for_exit(pid_, static_cast<uint32_t>(seconds) * 1000u);
    if (rc) pid_ = -1;
    return rc;
  }
  std::string output() { return read_text(out_); }
  std::string errors() { return read_text(root_.path() / "demo-err.txt"); }

  vqltest::TempRoot root_;
  fs::path out_;
  int pid_ = -1;
};

// A client on loopback that reads the server's packets one by one.
struct Client {
  plat::net::Socket s;
  Bytes pending;

  bool connect(uint16_t port) {
    auto c = plat::net::Socket::tcp();
    if (!c || !c->connect("127.0.0.1", port)) return false;
    c->set_receive_timeout(200);
    s = std::move(*c);
    return true;
  }
  void send(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      const int n = s.send(b.data() + off, static_cast<int>(b.size() - off));
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  // The next whole packet the client's order recognises, within `seconds`.
  std::optional<std::pair<vidlink::PacketKind, Bytes>> next(int seconds = 30) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (pending.size() >= vidlink::kHeadSize) {
        const vidlink::HeadInfo h = vidlink::classify_at_client(pending.data());
        if (h.kind == vidlink::PacketKind::Unknown || h.whole_size > (8u << 20)) return std::nullopt;
        if (pending.size() >= h.whole_size) {
          Bytes p(pending.begin(), pending.begin() + static_cast<long>(h.whole_size));
          pending.erase(pending.begin(), pending.begin() + static_cast<long>(h.whole_size));
          return std::make_pair(h.kind, std::move(p));
        }
      }
      if (Clock::now() > end) return std::nullopt;
      uint8_t buf[65536];
      const int k = s.recv(buf, sizeof buf);
      if (k == 0) return std::nullopt;
      if (k > 0) pending.insert(pending.end(), buf, buf + k);
    }
  }
};

Bytes login(const std::string& user) {
  const auto b = vidlink::LoginPacket{user, ""}.build();
  return Bytes(b.begin(), b.end());
}
Bytes request(int32_t channel_index) {
  vidlink::ChannelRequest r;
  r.channel = channel_index;
  r.fourcc = vidlink::fourcc("mp42");
  r.width = 352;
  r.height = 288;
  r.codec_state_size = 64;
  vidlink::put_i32(r.codec_state.data() + 12, 256000);  // data rate
  vidlink::put_i32(r.codec_state.data() + 16, 80);      // quality
  vidlink::put_i32(r.codec_state.data() + 20, 12);      // key interval
  const auto b = r.build();
  return Bytes(b.begin(), b.end());
}
Bytes server_info() {
  vidlink::MessagePacket m;
  m.set_code(vidlink::MsgServerInfo);
  return Bytes(m.bytes.begin(), m.bytes.end());
}

bool connect_with_retry(Client& c, uint16_t port) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (c.connect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct Viewed {
  uint32_t fourcc = 0;
  int32_t channel = -1;
  int frames = 0;
  int key_frames = 0;
  uint32_t width = 0, height = 0;
  Bytes first_key;             // the data of the first key picture
  std::vector<Bytes> pictures;  // every picture from the first key picture on
};

// Decodes the pictures in order through the installed decompressor for the
// FOURCC the server named; the number decoded, and whether the last one shows
// a picture (not one flat value).
std::pair<int, bool> decode_all(const Viewed& v) {
  vcodec::Hic h = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, v.fourcc, vcodec::ICMODE_DECOMPRESS);
  if (h == nullptr) return {0, false};
  vcodec::BitmapInfoHeader in;
  in.biWidth = static_cast<int32_t>(v.width);
  in.biHeight = static_cast<int32_t>(v.height);
  in.biCompression = v.fourcc;
  in.biBitCount = 24;
  vcodec::BitmapInfoHeader out;
  out.biWidth = in.biWidth;
  out.biHeight = in.biHeight;
  out.biCompression = vcodec::FOURCC_I420;
  out.biBitCount = 12;
  out.biSizeImage = vcodec::image_size(out);
  int decoded = 0;
  bool varied = false;
  if (out.biSizeImage > 0 && vcodec::ICDecompressBegin(h, &in, &out) == vcodec::ICERR_OK) {
    Bytes picture(out.biSizeImage);
    for (const Bytes& p : v.pictures) {
      in.biSizeImage = static_cast<uint32_t>(p.size());
      if (vcodec::ICDecompress(h, 0, &in, p.data(), &out, picture.data()) != vcodec::ICERR_OK) break;
      ++decoded;
      const size_t luma = static_cast<size_t>(v.width) * v.height;
      varied = std::any_of(picture.begin(), picture.begin() + static_cast<long>(luma),
                           [&](uint8_t y) { return y != picture[0]; });
    }
    vcodec::ICDecompressEnd(h);
  }
  vcodec::ICClose(h);
  return {decoded, varied};
}

// Logs in, asks for channel 2, and collects the whole video frames that
// arrive in `seconds` (the challenge is left unanswered, so frames come whole).
Viewed view_channel_two(uint16_t port, int want_frames) {
  Viewed v;
  Client c;
  EXPECT_TRUE(connect_with_retry(c, port));
  c.send(login("viewer"));
  c.send(request(1));
  c.send(server_info());
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end && v.frames < want_frames) {
    auto p = c.next(10);
    if (!p) break;
    if (p->first == vidlink::PacketKind::VideoParam) {
      const auto param = vidlink::VideoParamPacket::parse(p->second.data());
      v.fourcc = param.fourcc;
      v.channel = param.channel;
      v.width = param.width;
      v.height = param.height;
    } else if (p->first == vidlink::PacketKind::VideoFrame) {
      ++v.frames;
      if (vidlink::get_u32(p->second.data()) == vidlink::kKindVideoKey) {
        if (v.key_frames++ == 0) v.first_key.assign(p->second.begin() + 8, p->second.end());
      }
      if (v.key_frames > 0) v.pictures.emplace_back(p->second.begin() + 8, p->second.end());
    }
  }
  c.s.close();
  return v;
}

int frames_reported(const std::string& out, int camera) {
  std::smatch m;
  const std::regex re("recorded camera " + std::to_string(camera) + ": .*, (\\d+) frames \\(0\\)");
  return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
}

// ---- The whole road: viewer notices, network stream, recording ----

TEST_F(CardlinkDemoTest, AViewerOfChannelTwoStartsItsStreamAndLeavingStopsIt) {
  struct Case {
    const char* name;
    int recompress;
    uint32_t fourcc;
  };
  for (Case k : {Case{"recompressed", 1, vidlink::fourcc("mp42")},
                 Case{"card stream", 0, vidlink::fourcc("wpkz")}}) {
    SCOPED_TRACE(k.name);
    plat::write_private_profile_string("VidHost", "Recompress", std::to_string(k.recompress),
                                       "C:\\Vql-Video\\VQLSystem.ini");
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    // --seconds bounds the run; the test ends it as soon as it has seen enough.
    start({"--cameras", "4", "--port", std::to_string(port), "--seconds", "120"});
    ASSERT_TRUE(wait_for_output("running for")) << output() << errors();

    const Viewed v = view_channel_two(port, 8);
    EXPECT_EQ(v.channel, 1);  // net channel 2
    EXPECT_EQ(v.fourcc, k.fourcc);
    EXPECT_GE(v.frames, 8);
    ASSERT_GE(v.key_frames, 1);
    EXPECT_EQ(v.width, 352u);
    EXPECT_EQ(v.height, 288u);
    // Every picture from the first key picture on decodes, and shows the scene.
    const auto [decoded, varied] = decode_all(v);
    EXPECT_EQ(decoded, static_cast<int>(v.pictures.size()));
    EXPECT_TRUE(varied);
    if (k.recompress == 0) {
      // The board's own coding: a key picture opens with the video-object start code.
      ASSERT_GE(v.first_key.size(), 4u);
      EXPECT_EQ(Bytes(v.first_key.begin(), v.first_key.begin() + 4), (Bytes{0, 0, 1, 0}));
    }

    // The last viewer's leave reaches the stand-in window, which stops the stream.
    EXPECT_TRUE(wait_for_output("viewer notice: card 1 channel 2, wParam 0: stream off (0)")) << output();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ASSERT_EQ(finish(), std::optional<int>(0)) << output() << errors();
    const std::string out = output();
    EXPECT_NE(out.find("viewer notice: card 1 channel 2, wParam 1: stream on (0)"), std::string::npos) << out;
    EXPECT_NE(out.find("channels left streaming 0"), std::string::npos) << out;
    for (int cam = 1; cam <= 4; ++cam) {
      const int frames = frames_reported(out, cam);
      EXPECT_GT(frames, 0) << "camera " << cam << "\n" << out;
      const fs::path file = root_.path() / "D" / "demo" / ("Camera0" + std::to_string(cam) + ".AVI");
      ASSERT_TRUE(fs::exists(file)) << file;
      if (vqltest::have_program("ffprobe")) {
        // The pictures in the file (its index), as a player counts them.
        const auto r = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                             "-count_packets", "-show_entries",
                                             "stream=nb_read_packets", "-of",
                                             "default=nokey=1:noprint_wrappers=1", file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(std::atoi(r.output.c_str()), frames) << r.output;
      }
    }
  }
}

// ---- A server that cannot listen ----

TEST_F(CardlinkDemoTest, APortInUseIsNotedAndTheHarnessStillEndsCleanly) {
  auto holder = plat::net::Socket::tcp();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->bind("0.0.0.0", 0));
  ASSERT_TRUE(holder->listen());
  const uint16_t port = holder->local_port();
  start({"--cameras", "1", "--port", std::to_string(port), "--seconds", "2"});
  ASSERT_EQ(finish(), std::optional<int>(0)) << output() << errors();
  const auto log = plat::read_file("C:\\Vql-Video\\NetServer.txt", 64u << 20);
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("Video server not created"), std::string::npos) << *log;
  EXPECT_GT(frames_reported(output(), 1), 0) << output();  // recording went on
}

// ---- Ending ----

TEST_F(CardlinkDemoTest, SigtermEndsTheRunThroughTheMessageLoop) {
  start({"--cameras", "1", "--port", std::to_string(free_port())});
  ASSERT_TRUE(wait_for_output("running until interrupted")) << output() << errors();
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(finish(), std::optional<int>(0)) << output() << errors();
  EXPECT_GT(frames_reported(output(), 1), 0) << output();
  EXPECT_NE(output().find("viewing starts 0, stops 0"), std::string::npos) << output();
}

TEST_F(CardlinkDemoTest, BadArgumentsAreRefused) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--cameras", "0"}, {"--cameras", "17"}, {"--port", "70000"},
        {"--seconds", "x"}, {"--seconds"}, {"--verbose"}}) {
    const auto r = vqltest::run_program([&] {
      std::vector<std::string> v{CARDLINK_DEMO};
      v.insert(v.end(), args.begin(), args.end());
      return v;
    }());
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("usage: cardlink-demo"), std::string::npos);
  }
}

}  // namespace
