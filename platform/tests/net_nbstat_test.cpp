// The NetBIOS node-status query against a responder on loopback that answers
// as the test tells it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers each query with what make(query) gives (nothing when empty).
class Responder {
 public:
  explicit Responder(std::function<std::vector<Bytes>(const Bytes&)> make) : make_(std::move(make)) {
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
  ~Responder() {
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
Bytes answer(const Bytes& q, int names, std::array<uint8_t, 6> mac, int id_delta = 0) {
  Bytes a = {uint8_t(q[0]), uint8_t(q[1] + id_delta), 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 0};
  a.insert(a.end(), q.begin() + 12, q.begin() + 12 + 34);  // the name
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

constexpr std::array<uint8_t, 6> kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

TEST(NetBiosNodeStatus, ReadsTheAdapterAddressOfTheAnswer) {
  Responder r([](const Bytes& q) { return std::vector<Bytes>{answer(q, 3, kMac)}; });
  const auto mac = plat::net::netbios_adapter_address("127.0.0.1", 5000, r.port());
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, kMac);
  // The query asks for the node status of the name "*".
  const Bytes q = r.last_query();
  ASSERT_EQ(q.size(), 50u);
  EXPECT_EQ(q[12], 32);
  EXPECT_EQ(q[13], 'C');
  EXPECT_EQ(q[14], 'K');
  EXPECT_EQ(q[15], 'A');
  EXPECT_EQ(q[47], 0x21);
  EXPECT_EQ(q[49], 0x01);
}

TEST(NetBiosNodeStatus, PassesOverOtherAnswersAndRefusesBadOnes) {
  // An answer to another query first, then the right one.
  {
    Responder r([](const Bytes& q) { return std::vector<Bytes>{answer(q, 1, {9, 9, 9, 9, 9, 9}, 1), answer(q, 1, kMac)}; });
    const auto mac = plat::net::netbios_adapter_address("127.0.0.1", 5000, r.port());
    ASSERT_TRUE(mac);
    EXPECT_EQ(*mac, kMac);
  }
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes&)> make;
  } cases[] = {
      {"all-zero address", [](const Bytes& q) { return answer(q, 2, {0, 0, 0, 0, 0, 0}); }},
      {"cut short", [](const Bytes& q) {
         Bytes a = answer(q, 2, kMac);
         a.resize(12 + 34 + 10 + 1 + 18);
         return a;
       }},
      {"more names than bytes", [](const Bytes& q) {
         Bytes a = answer(q, 1, kMac);
         a[12 + 34 + 10] = 200;
         return a;
       }},
      {"header only", [](const Bytes& q) { return Bytes(q.begin(), q.begin() + 12); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Responder r([&](const Bytes& q) { return std::vector<Bytes>{c.make(q)}; });
    EXPECT_FALSE(plat::net::netbios_adapter_address("127.0.0.1", 300, r.port()));
  }
}

TEST(NetBiosNodeStatus, NobodyAnswers) {
  // A responder that stays silent, and a port where nobody listens.
  Responder r([](const Bytes&) { return std::vector<Bytes>{}; });
  EXPECT_FALSE(plat::net::netbios_adapter_address("127.0.0.1", 200, r.port()));
  const uint16_t closed = r.port();
  EXPECT_FALSE(plat::net::netbios_adapter_address("127.0.0.1", 200, uint16_t(closed + 1)));
  EXPECT_FALSE(plat::net::netbios_adapter_address("no.such.address", 200));
}

}  // namespace
