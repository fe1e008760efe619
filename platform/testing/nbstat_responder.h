// A NetBIOS name service on loopback for tests: a UDP responder that answers
// each datagram with what the test makes of it, and node-status answers as a
// Windows computer sends them.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vqltest {

using Bytes = std::vector<uint8_t>;

// Answers each query with what make(query) gives (nothing when empty).
class UdpResponder {
 public:
  explicit UdpResponder(std::function<std::vector<Bytes>(const Bytes&)> make) : make_(std::move(make)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  Bytes last_query() const {
    std::lock_guard lk(mu_);
    return last_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[1500];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const Bytes q(buf, buf + n);
      {
        std::lock_guard lk(mu_);
        last_ = q;
      }
      for (const Bytes& a : make_(q))
        ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::function<std::vector<Bytes>(const Bytes&)> make_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  Bytes last_;
};

// A node-status answer to query q with `names` name entries and the address.
inline Bytes node_status_answer(const Bytes& q, int names, std::array<uint8_t, 6> mac, int id_delta = 0) {
  // The query's head and name, made an answer with one record.
  Bytes a(q.begin(), q.begin() + 12 + 34);
  const uint8_t head[12] = {q[0], uint8_t(q[1] + id_delta), 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 0};
  std::copy(head, head + 12, a.begin());
  const size_t rd = 1 + size_t(names) * 18 + 6 + 40;      // statistics follow the address
  Bytes tail = {0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0, uint8_t(rd >> 8), uint8_t(rd), uint8_t(names)};
  a.insert(a.end(), tail.begin(), tail.end());
  for (int i = 0; i < names; ++i) {
    Bytes e(18, ' ');
    e[15] = 0x20;
    e[16] = 0x04;
    e[17] = 0x00;
    a.insert(a.end(), e.begin(), e.end());
  }
  a.insert(a.end(), mac.begin(), mac.end());
  a.insert(a.end(), 40, 0);
  return a;
}

}  // namespace vqltest
