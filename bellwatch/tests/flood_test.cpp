// The real receiver ("bellwatch /S" on a port of the test's own, on Qt's
// offscreen platform) under a flood of connections from a peer on
// 127.0.0.1, beside a real sender: every record whose send succeeded is
// taken, counted by the forward file "C:\User_Pass.Dat" with forwarding on,
// and standard error stays short. Each flood is bounded in connections and
// in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bellwatch/app/alarm_record.h"
#include "bellwatch/app/receiver.h"
#include "platform/launch.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace std::chrono_literals;
using bellwatch::AlarmFields;

// Dotted address of the sender's record number n: each record its own.
std::string address_of(int n) { return "10.9." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); }

std::string record_of(int n) {
  AlarmFields f;
  f.channel = 1;
  f.address = address_of(n);
  const auto p = bellwatch::make_alarm_packet(f);
  return std::string(p.begin(), p.end());
}

bool send_whole(plat::net::Socket& s, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const int n = s.send(bytes.data() + off, int(bytes.size() - off));
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

class BellwatchFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    // The receiver inherits the descriptors this process may hold.
    limit_ = bellwatch::connection_limit_for(plat::raise_descriptor_limit());
    ASSERT_GE(limit_, 64u);
    port_ = vqltest::free_port();
    ASSERT_NE(port_, 0);
    std::ofstream(root_.path() / "platform.ini") << "[Ports]\r\n9002=" << port_ << "\r\n";
    std::ofstream(root_.path() / "C" / "Windows" / "Alarm_Option.Ini")
        << "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=-\r\n";
    plat::SpawnOptions o;
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "VQL_SOUND=null"};
    o.stdout_path = (root_.path() / "out.txt").string();
    o.stderr_path = (root_.path() / "err.txt").string();
    pid_ = plat::spawn_process({(vqltest::binary_dir() / "bellwatch" / "bellwatch").string(), "/S"}, o);
    ASSERT_TRUE(pid_);
    // Listening once a connection is taken.
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < end && plat::child_running(*pid_)) {
      auto s = plat::net::Socket::tcp();
      up = s && s->connect("127.0.0.1", port_);
      if (!up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up) << vqltest::read_text(root_.path() / "err.txt");
  }
  void TearDown() override {
    if (pid_) {
      plat::end_child(*pid_);
      plat::wait_for_exit(*pid_, 60000);
    }
  }

  plat::net::Socket connect_one() {
    auto s = plat::net::Socket::tcp();
    if (s && s->connect("127.0.0.1", port_)) return std::move(*s);
    return plat::net::Socket();
  }

  // The addresses of the records forwarded so far.
  std::set<std::string> taken() const {
    std::set<std::string> out;
    std::ifstream in(root_.path() / "C" / "User_Pass.Dat");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("2:[", 0) != 0 || line.size() < 11) continue;
      const uint32_t a = uint32_t(std::stoul(line.substr(3, 8), nullptr, 16));
      out.insert(std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                 std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255));
    }
    return out;
  }
  // Waits until every record of `want` was forwarded; true when they were.
  bool all_taken(const std::vector<int>& want) const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const auto got = taken();
      bool all = true;
      for (int n : want) all = all && got.count(address_of(n)) > 0;
      if (all) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  size_t error_lines() const {
    const std::string e = vqltest::read_text(root_.path() / "err.txt");
    size_t n = 0;
    for (char c : e) n += c == '\n' ? 1 : 0;
    return n;
  }

  vqltest::TempRoot root_;
  size_t limit_ = 0;
  uint16_t port_ = 0;
  std::optional<int> pid_;
};

// A sender keeps one connection and sends a record every half second; a peer
// holds more connections than the limit, each trickling a garbage byte every
// half second and opening again whatever the receiver closes. The sender's
// connection is never closed: every send succeeds and every record is taken.
TEST_F(BellwatchFlood, ASenderThatKeepsItsConnectionHasEveryRecordTakenBesideAPeerHoldingMoreThanTheLimit) {
  const size_t held = limit_ + 64;
  std::atomic<bool> stop{false}, ready{false};
  std::atomic<uint64_t> opened{0};
  std::thread peer([&] {
    std::vector<plat::net::Socket> conns(held);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!stop && std::chrono::steady_clock::now() < end && opened < 200000) {
      for (auto& c : conns) {
        if (!c.valid()) {
          c = connect_one();
          ++opened;
        }
        if (c.valid() && c.send("x", 1) != 1) c.abort();
      }
      ready = true;
      std::this_thread::sleep_for(500ms);
    }
    for (auto& c : conns) c.abort();
  });
  while (!ready) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);

  auto keeper = connect_one();
  ASSERT_TRUE(keeper.valid());
  std::vector<int> sent;
  for (int n = 0; n < 16; ++n) {
    ASSERT_TRUE(send_whole(keeper, record_of(n))) << "record " << n << ": " << keeper.last_error();
    sent.push_back(n);
    std::this_thread::sleep_for(500ms);
  }
  const bool all = all_taken(sent);
  stop = true;
  peer.join();
  EXPECT_TRUE(all);
  EXPECT_GT(opened.load(), held);
  // Still open: nothing ended it.
  keeper.set_nonblocking(true);
  char b[8];
  EXPECT_TRUE(keeper.recv(b, sizeof b) < 0 && keeper.last_error() == plat::net::WSAEWOULDBLOCK);
  EXPECT_LT(error_lines(), 300u) << vqltest::read_text(root_.path() / "err.txt").substr(0, 4000);
}

// A sender connects, sends one record and closes, four times a second; a peer
// opens connections as fast as it can, each sending one byte. Every record
// whose send succeeded is taken; a record the receiver could not take fails
// at the sender's connect or send.
TEST_F(BellwatchFlood, ASenderThatConnectsPerRecordLosesNothingBesideAPeerOpeningConnectionsAsFastAsItCan) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> opened{0};
  std::thread peer([&] {
    std::vector<plat::net::Socket> ring(512);
    size_t next = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!stop && std::chrono::steady_clock::now() < end && opened < 300000) {
      auto c = connect_one();
      ++opened;
      if (!c.valid()) continue;
      c.send("x", 1);
      ring[next].abort();
      ring[next] = std::move(c);
      next = (next + 1) % ring.size();
    }
    for (auto& c : ring) c.abort();
  });
  std::this_thread::sleep_for(1s);
  std::vector<int> sent;
  int refused = 0;
  for (int n = 0; n < 40; ++n) {
    auto s = connect_one();
    if (s.valid() && send_whole(s, record_of(n))) {
      sent.push_back(n);
      s.shutdown_send();
    } else {
      ++refused;
    }
    s.close();
    std::this_thread::sleep_for(250ms);
  }
  const bool all = all_taken(sent);
  stop = true;
  peer.join();
  const auto got = taken();
  std::string missing;
  for (int n : sent)
    if (!got.count(address_of(n))) missing += " " + std::to_string(n);
  EXPECT_TRUE(all) << "lost after a successful send:" << missing;
  EXPECT_EQ(sent.size() + size_t(refused), 40u);
  EXPECT_FALSE(sent.empty());
  EXPECT_GT(opened.load(), limit_);
  EXPECT_LT(error_lines(), 300u) << vqltest::read_text(root_.path() / "err.txt").substr(0, 4000);
}

// Three peers at once: one opens connections that say nothing as fast as it
// can, one holds as many connections as the limit, each with a record of a
// code that is ignored, and one
// sends records whose address is no dotted IPv4 address as fast as it can.
// Beside them a careful sender connects per record, sends it, ends its
// sending and reads until the receiver ends the connection. Every record
// whose send succeeded is taken, and every such connection ends in order,
// never with a reset; standard error stays under 100 lines a minute.
TEST_F(BellwatchFlood, ACarefulSenderBesideAFloodIgnoredRecordsAndGarbageHasEveryRecordTakenAndEndedInOrder) {
  const auto began = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false}, holding{false};
  std::atomic<uint64_t> opened{0}, garbage_sent{0};
  AlarmFields ignored;
  ignored.code = 1;
  const auto ignored_packet = bellwatch::make_alarm_packet(ignored);
  const std::string ignored_record(ignored_packet.begin(), ignored_packet.end());
  std::thread holder([&] {
    std::vector<plat::net::Socket> conns;
    for (size_t i = 0; i < limit_ && !stop; ++i) {
      conns.push_back(connect_one());
      if (conns.back().valid()) send_whole(conns.back(), ignored_record);
      holding = i + 1 >= limit_ / 2;
    }
    holding = true;
    while (!stop) std::this_thread::sleep_for(50ms);
    for (auto& c : conns) c.abort();
  });
  std::thread flood([&] {
    std::vector<plat::net::Socket> ring(256);
    size_t next = 0;
    while (!stop && opened < 300000) {
      auto c = connect_one();
      ++opened;
      if (!c.valid()) continue;
      ring[next].abort();
      ring[next] = std::move(c);
      next = (next + 1) % ring.size();
    }
    for (auto& c : ring) c.abort();
  });
  std::thread garbage([&] {
    AlarmFields f;
    f.address = "recorder-7";
    const auto p = bellwatch::make_alarm_packet(f);
    std::string many;
    for (int i = 0; i < 64; ++i) many.append(p.begin(), p.end());
    auto c = connect_one();
    while (!stop && c.valid() && garbage_sent < 200000 && send_whole(c, many)) garbage_sent += 64;
    c.close();
  });
  while (!holding) std::this_thread::sleep_for(10ms);

  std::vector<int> sent, reset, unended;
  int refused = 0;
  for (int n = 0; n < 12; ++n) {
    auto s = connect_one();
    if (!s.valid() || !send_whole(s, record_of(n))) {
      ++refused;
      continue;
    }
    sent.push_back(n);
    s.shutdown_send();
    s.set_receive_timeout(120000);
    char b[8];
    const int r = s.recv(b, sizeof b);
    if (r < 0 && s.last_error() == plat::net::WSAECONNRESET) reset.push_back(n);
    else if (r != 0) unended.push_back(n);
  }
  const bool all = all_taken(sent);
  stop = true;
  holder.join();
  flood.join();
  garbage.join();
  const auto got = taken();
  std::string missing;
  for (int n : sent)
    if (!got.count(address_of(n))) missing += " " + std::to_string(n);
  EXPECT_TRUE(all) << "lost after a successful send:" << missing;
  EXPECT_EQ(sent.size() + size_t(refused), 12u);
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(reset, std::vector<int>{}) << "reset after the record was sent";
  EXPECT_EQ(unended, std::vector<int>{}) << "not ended by the receiver";
  EXPECT_GT(opened.load(), limit_);
  EXPECT_GT(garbage_sent.load(), 0u);
  const auto minutes = 1 + std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(error_lines(), 100u * size_t(minutes)) << vqltest::read_text(root_.path() / "err.txt").substr(0, 4000);
}

}  // namespace
