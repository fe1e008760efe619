// The NetBIOS node-status query: one UDP datagram asking the peer for its
// name table, whose answer ends with the adapter address of the peer. Used
// where the neighbour table does not know a peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "platform/net.h"

namespace plat::net {

namespace {

constexpr uint16_t kTypeNodeStatus = 0x0021;
constexpr uint16_t kClassInternet = 0x0001;
constexpr size_t kHeaderSize = 12;
constexpr size_t kNameEntrySize = 18;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// The query for the wildcard name "*": its 16 bytes ('*' and 15 NULs) in
// the first-level encoding (each nibble as 'A' + nibble).
std::vector<uint8_t> build_query(uint16_t id) {
  std::vector<uint8_t> q = {uint8_t(id >> 8), uint8_t(id), 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  q.push_back(32);
  for (int i = 0; i < 16; ++i) {
    const uint8_t c = i == 0 ? uint8_t('*') : 0;
    q.push_back(uint8_t('A' + (c >> 4)));
    q.push_back(uint8_t('A' + (c & 0x0F)));
  }
  q.push_back(0);
  q.push_back(uint8_t(kTypeNodeStatus >> 8));
  q.push_back(uint8_t(kTypeNodeStatus));
  q.push_back(uint8_t(kClassInternet >> 8));
  q.push_back(uint8_t(kClassInternet));
  return q;
}

}  // namespace

std::optional<std::array<uint8_t, 6>> netbios_parse_node_status(const uint8_t* p, size_t n, uint16_t id) {
  if (n < kHeaderSize || be16(p) != id || !(p[2] & 0x80) || be16(p + 6) == 0) return std::nullopt;
  size_t at = kHeaderSize;
  // The answer's name: labels up to a zero byte, or a compression pointer.
  for (;;) {
    if (at >= n) return std::nullopt;
    const uint8_t len = p[at];
    if (len == 0) {
      ++at;
      break;
    }
    if ((len & 0xC0) == 0xC0) {
      at += 2;
      break;
    }
    if (len > 63) return std::nullopt;
    at += 1 + size_t(len);
  }
  if (at + 10 > n) return std::nullopt;
  if (be16(p + at) != kTypeNodeStatus) return std::nullopt;
  const size_t rdlength = be16(p + at + 8);
  at += 10;
  if (rdlength > n - at || rdlength < 1) return std::nullopt;
  const size_t names = p[at];
  const size_t unit = at + 1 + names * kNameEntrySize;
  if (unit + 6 > at + rdlength) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  bool zero = true;
  for (size_t i = 0; i < 6; ++i) {
    mac[i] = p[unit + i];
    zero = zero && mac[i] == 0;
  }
  if (zero) return std::nullopt;
  return mac;
}

std::optional<std::array<uint8_t, 6>> netbios_adapter_address(const std::string& ip, uint32_t timeout_ms,
                                                              uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Connected: only datagrams from the peer's address and port arrive.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  static std::mutex rng_mu;
  static std::mt19937 rng{std::random_device{}()};
  uint16_t id;
  {
    std::lock_guard lk(rng_mu);
    id = uint16_t(rng());
  }
  const std::vector<uint8_t> q = build_query(id);
  if (::send(fd, q.data(), q.size(), 0) != ssize_t(q.size())) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t buf[1500];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd pf{fd, POLLIN, 0};
    const int r = ::poll(&pf, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      // A port that is not listening answers with an error: nobody there.
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    if (auto mac = netbios_parse_node_status(buf, size_t(n), id)) return mac;
    // Anything else (another id, a malformed answer) is passed over.
  }
}

}  // namespace plat::net
