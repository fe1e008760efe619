// A running server on loopback for the session tests: its own $VQL_ROOT, a
// virtual clock, a host window that records what the server posts, and a
// headless message loop on the test thread that serves the server's socket
// notifications. Four channels are served: net channels 1, 2 and 4 are card
// streams (kind 6) and net channel 3 belongs to another server kind (kind 5).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "vidhost/access.h"
#include "vidhost/testing/server_setup.h"
#include "vidhost/vidhost.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"

namespace sessiontest {

using namespace vidhost;
using Bytes = std::vector<uint8_t>;

constexpr const char* kIni = vidhosttest::kServerIni;

inline Bytes login_bytes(const std::string& user, const std::string& password) {
  const auto b = vidlink::LoginPacket{user, password}.build();
  return Bytes(b.begin(), b.end());
}
inline Bytes request_bytes(int32_t c) {
  vidlink::ChannelRequest r;
  r.channel = c;
  r.fourcc = vidlink::fourcc("mp42");
  r.width = 320;
  r.height = 240;
  r.codec_state_size = 500;  // the server keeps at most 120
  vidlink::put_i32(r.codec_state.data() + 12, 64000);  // data rate [52]
  vidlink::put_i32(r.codec_state.data() + 16, 80);     // quality [56]
  vidlink::put_i32(r.codec_state.data() + 20, 12);     // key interval [60]
  const auto b = r.build();
  return Bytes(b.begin(), b.end());
}
inline Bytes message_bytes(uint16_t code, uint8_t flag = 0, uint8_t sub = 0) {
  vidlink::MessagePacket m;
  m.set_code(code);
  m.set_flag(flag);
  m.set_sub(sub);
  return Bytes(m.bytes.begin(), m.bytes.end());
}
// The TextPacket that carries t.
inline Bytes text_bytes(const char* t) {
  Bytes b(30, 0);
  std::memcpy(b.data(), "txeT", 4);
  b[4] = 22;
  std::memcpy(b.data() + 8, t, std::strlen(t));
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SessionServer : ::testing::Test {
  vqltest::TempRoot root;
  plat::VirtualClock vclock{plat::from_local(plat::LocalTime{.year = 2026, .month = 12, .day = 14, .weekday = 1, .hour = 10})};
  std::vector<plat::Msg> host_msgs;
  plat::Hwnd host = 0;
  uint16_t port = 0;

  void SetUp() override {
    root.make_drive('C');
    std::filesystem::create_directories(root.path() / "C" / "Vql-Video");
    ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Port", "0", kIni));
    ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Recompress", recompress_option(), kIni));
    plat::set_clock(&vclock);
    clear_log();
    host = plat::create_window("VidhostSessionHost", "host", [this](const plat::Msg& m) {
      host_msgs.push_back(m);
      return plat::LResult(0);
    });
    library_startup();
    Set_Msg_Hanel(host);
    vidhosttest::name_card_one_channels({"Gate", "Yard", "Other", "Hall"});
    std::vector<VideoOptionRecord> r = vidhosttest::card_records();
    r[2].kind = 5;
    r[2].width = 0x0107;  // low byte: the other server's channel 7
    adjust_records(r);
    ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
    port = listening_port();
    ASSERT_NE(port, 0);
  }
  // What a fixture of its own changes: the server's recompress option and
  // the option records (card-major: card 1 channels 1 to 4 first).
  virtual const char* recompress_option() { return "0"; }
  virtual void adjust_records(std::vector<VideoOptionRecord>&) {}

  void TearDown() override {
    library_end();
    plat::destroy_window(host);
    // Messages still queued for this thread refer to windows that are gone.
    plat::Msg m;
    while (plat::peek_message(m, 0)) {
    }
    plat::set_clock(nullptr);
  }

  // Called on the window thread after each turn's messages (a case's look
  // at the server's state for another thread of its own).
  std::function<void()> after_turn;
  // One turn of the test thread: its messages, a little real time for the
  // other threads, and step_ms of virtual time.
  void turn(int step_ms = 20) {
    // A bounded number per turn: a peer that floods the server keeps the
    // queue full, and the turn must end for time to go on and for the case
    // to look at what it waits for.
    plat::Msg m;
    for (int n = 0; n < 1000 && plat::peek_message(m, 0); ++n) plat::dispatch_message(m);
    if (after_turn) after_turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vclock.advance(std::chrono::milliseconds(step_ms));
  }
  bool pump_until(const std::function<bool()>& pred, int real_seconds = 20, int step_ms = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(real_seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      turn(step_ms);
    }
    return pred();
  }
  // Advances virtual time by ms in steps while serving messages.
  void run_for(int ms, int step_ms = 100) {
    for (int t = 0; t < ms; t += step_ms) turn(step_ms);
  }

  plat::net::Socket connect_client() {
    auto c = plat::net::Socket::tcp();
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->connect("127.0.0.1", port)) << c->last_error();
    c->set_receive_timeout(20);
    return std::move(*c);
  }
  void send_all(plat::net::Socket& c, const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      const int n = c.send(b.data() + off, int(b.size() - off));
      ASSERT_GT(n, 0);
      off += size_t(n);
    }
  }
  // Reads exactly n bytes (fewer when the stream ends or 20 s pass).
  Bytes read_n(plat::net::Socket& c, size_t n) {
    Bytes out;
    bool ended = false;
    pump_until([&] {
      while (out.size() < n && c.available() > 0) {
        uint8_t buf[4096];
        const int k = c.recv(buf, int(std::min<size_t>(sizeof buf, n - out.size())));
        if (k <= 0) break;
        out.insert(out.end(), buf, buf + k);
      }
      if (out.size() < n && c.available() == 0) {
        // The end of the stream reads 0 at once; otherwise the short
        // receive timeout passes.
        uint8_t b;
        const int k = c.recv(&b, 1);
        if (k == 0) ended = true;
        if (k == 1) out.push_back(b);
      }
      return out.size() >= n || ended;
    });
    return out;
  }
  // True when the server ends the stream; bytes before the end go to rest.
  bool ends(plat::net::Socket& c, Bytes* rest = nullptr, int real_seconds = 20) {
    bool ended = false;
    pump_until([&] {
      uint8_t buf[4096];
      const int k = c.recv(buf, sizeof buf);
      if (k == 0) ended = true;
      if (k > 0 && rest) rest->insert(rest->end(), buf, buf + k);
      return ended;
    }, real_seconds);
    return ended;
  }
  // Nothing arrives and the stream stays open over a few turns.
  bool quiet(plat::net::Socket& c, int turns = 20) {
    for (int i = 0; i < turns; ++i) {
      turn();
      if (c.available() > 0) return false;
    }
    uint8_t b;
    return c.recv(&b, 1) < 0;
  }
  static int slots_in_use() { return vidhosttest::slots_in_use(); }
  bool log_has(const std::string& text) {
    for (auto& l : log_lines())
      if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }
  bool log_contains(const std::string& text) {
    for (auto& l : log_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int viewing_posts(plat::WParam w, plat::LParam l) {
    int n = 0;
    for (auto& m : host_msgs) n += (m.message == WM_VIDHOST_VIEWING && m.wparam == w && m.lparam == l) ? 1 : 0;
    return n;
  }
  int control_posts(plat::LParam l) {
    int n = 0;
    for (auto& m : host_msgs) n += (m.message == WM_VIDHOST_CONTROL && m.wparam == 4 && m.lparam == l) ? 1 : 0;
    return n;
  }

  // Registry fixtures (the access tests write theirs with wreg).
  void set_switch(const char* name, uint32_t v) {
    auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, access::kServerKey, true);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->write_dword(name, v));
  }
  void add_user(const std::string& name, const std::string& password, uint32_t limit, uint32_t video,
                uint32_t audio = 0, uint32_t unlock = 0) {
    auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, std::string(access::kServerKey) + "\\Users", true);
    ASSERT_TRUE(k);
    uint8_t r[36] = {};
    auto f = access::encode_password(password, vidlink::user_password_key());
    std::copy(f.begin(), f.end(), r);
    vidlink::put_u32(r + 16, limit);
    vidlink::put_u32(r + 20, video);
    ASSERT_TRUE(k->write_binary(name, r, sizeof r));
    f = access::encode_password("", vidlink::user_password_key());
    std::copy(f.begin(), f.end(), r);
    vidlink::put_u32(r + 16, unlock);
    vidlink::put_u32(r + 20, audio);
    ASSERT_TRUE(k->write_binary(name + ":AUDIO", r, sizeof r));
  }
};

}  // namespace sessiontest
