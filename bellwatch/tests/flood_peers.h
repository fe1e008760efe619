// The real alarm receiver as a child ("bellwatch /S" on Qt's offscreen
// platform, in a root of its own, on a free loopback port, forwarding every
// record to "C:\User_Pass.Dat"), and the peers that flood it from this
// process: connections that say nothing and are opened again when the
// receiver ends them, a storm of connections opened and dropped, and the
// careful sender, which sends its record, ends its sending and reads until
// the receiver ends the connection, sending again when it was reset. Shared
// by the flood tests and the flood benchmark.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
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

namespace bwflood {

using namespace std::chrono_literals;

// Dotted address of the sender's record number n: each record its own.
inline std::string address_of(int n) {
  return "10.9." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
}

inline std::string record_of(int n) {
  bellwatch::AlarmFields f;
  f.channel = 1;
  f.address = address_of(n);
  const auto p = bellwatch::make_alarm_packet(f);
  return std::string(p.begin(), p.end());
}

inline bool send_whole(plat::net::Socket& s, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const int n = s.send(bytes.data() + off, int(bytes.size() - off));
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

class ReceiverChild {
 public:
  // Raises this process's descriptor limit (the child inherits it) and
  // starts the receiver; ok() once it takes connections.
  explicit ReceiverChild(const std::filesystem::path& root) : root_(root) {
    descriptors_ = plat::raise_descriptor_limit();
    limit_ = bellwatch::connection_limit_for(descriptors_);
    port_ = vqltest::free_port();
    if (port_ == 0) return;
    std::ofstream(root_ / "platform.ini") << "[Ports]\r\n9002=" << port_ << "\r\n";
    std::ofstream(root_ / "C" / "Windows" / "Alarm_Option.Ini") << "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=-\r\n";
    plat::SpawnOptions o;
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "VQL_SOUND=null"};
    o.stdout_path = (root_ / "out.txt").string();
    o.stderr_path = (root_ / "err.txt").string();
    pid_ = plat::spawn_process({(vqltest::binary_dir() / "bellwatch" / "bellwatch").string(), "/S"}, o);
    if (!pid_) return;
    // Listening once a connection is taken.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!up_ && std::chrono::steady_clock::now() < end && plat::child_running(*pid_)) {
      up_ = connect_one().valid();
      if (!up_) std::this_thread::sleep_for(50ms);
    }
  }
  ~ReceiverChild() {
    if (pid_) {
      plat::end_child(*pid_);
      plat::wait_for_exit(*pid_, 60000);
    }
  }
  ReceiverChild(const ReceiverChild&) = delete;
  ReceiverChild& operator=(const ReceiverChild&) = delete;

  bool ok() const { return up_; }
  // The descriptors this process (and the child) may hold, and the child's
  // connection limit that follows.
  uint64_t descriptors() const { return descriptors_; }
  size_t limit() const { return limit_; }
  std::string errors() const { return vqltest::read_text(root_ / "err.txt"); }
  size_t error_lines() const {
    size_t n = 0;
    for (char c : errors()) n += c == '\n' ? 1 : 0;
    return n;
  }

  plat::net::Socket connect_one() const {
    auto s = plat::net::Socket::tcp();
    if (s && s->connect("127.0.0.1", port_)) return std::move(*s);
    return plat::net::Socket();
  }

  // The addresses of the records forwarded so far.
  std::set<std::string> taken() const {
    std::set<std::string> out;
    std::ifstream in(root_ / "C" / "User_Pass.Dat");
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
  // The records of `sent` not forwarded, for a failure's message.
  std::string missing(const std::vector<int>& sent) const {
    const auto got = taken();
    std::string out;
    for (int n : sent)
      if (!got.count(address_of(n))) out += " " + std::to_string(n);
    return out;
  }

 private:
  std::filesystem::path root_;
  uint64_t descriptors_ = 0;
  size_t limit_ = 0;
  uint16_t port_ = 0;
  std::optional<int> pid_;
  bool up_ = false;
};

// `count` connections that say nothing, each opened again when the receiver
// ended it, until stopped.
class IdleFlood {
 public:
  IdleFlood(const ReceiverChild& rx, size_t count) {
    thread_ = std::thread([this, &rx, count] {
      std::vector<plat::net::Socket> conns(count);
      while (!stop_) {
        for (auto& c : conns) {
          if (stop_) break;
          if (c.valid()) {
            char b[8];
            const int n = c.recv(b, sizeof b);
            if (n < 0 && c.last_error() == plat::net::WSAEWOULDBLOCK) continue;
            c.abort();
          }
          c = rx.connect_one();
          ++opened_;
          if (c.valid()) c.set_nonblocking(true);
        }
        held_ = true;
        std::this_thread::sleep_for(100ms);
      }
      for (auto& c : conns) c.abort();
    });
  }
  ~IdleFlood() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Every connection was opened once.
  bool holding() const { return held_; }
  uint64_t opened() const { return opened_; }

 private:
  std::atomic<bool> stop_{false}, held_{false};
  std::atomic<uint64_t> opened_{0};
  std::thread thread_;
};

// Connections opened and dropped with a reset as fast as one thread can, at
// most `most` of them, until stopped.
class ChurnStorm {
 public:
  ChurnStorm(const ReceiverChild& rx, uint64_t most) {
    thread_ = std::thread([this, &rx, most] {
      while (!stop_ && opened_ < most) {
        auto c = rx.connect_one();
        ++opened_;
        c.abort();
      }
    });
  }
  ~ChurnStorm() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t opened() const { return opened_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> opened_{0};
  std::thread thread_;
};

struct CarefulSend {
  bool ended_in_order = false;  // the receiver ended the connection in order after the record
  int tries = 0;                // connections it took
  double seconds = 0;           // from the first connect to the orderly end
};

// The careful sender of record n: connects, sends, ends its sending and
// reads until the receiver ends the connection; a reset means the record was
// not taken, and it sends again, until `deadline`.
inline CarefulSend careful_send(const ReceiverChild& rx, int n, std::chrono::steady_clock::duration deadline) {
  CarefulSend r;
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < deadline && !r.ended_in_order) {
    ++r.tries;
    auto s = rx.connect_one();
    if (!s.valid() || !send_whole(s, record_of(n)) || !s.shutdown_send()) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    s.set_receive_timeout(uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()));
    char b[8];
    r.ended_in_order = s.recv(b, sizeof b) == 0;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return r;
}

}  // namespace bwflood
