// The NetBIOS node-status query against a responder on loopback that answers
// as the test tells it.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/net.h"
#include "platform/testing/nbstat_responder.h"

namespace {

using Bytes = vqltest::Bytes;
using Responder = vqltest::UdpResponder;
using vqltest::node_status_answer;

// Runs netbios_adapter_address against a loopback UDP responder whose lambda builds the replies
// from the query it receives. A good reply must yield this address; malformed replies, silence and
// an unresolvable host must yield an empty result. The responder also keeps the last query, so its
// bytes can be checked.
constexpr std::array<uint8_t, 6> kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

TEST(NetBiosNodeStatus, ReadsTheAdapterAddressOfTheAnswer) {
  Responder r([](const Bytes& q) { return std::vector<Bytes>{node_status_answer(q, 3, kMac)}; });
  const auto mac = plat::net::netbios_adapter_address("127.0.0.1", 5000, r.port());
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, kMac);
  // The query asks for the node status of the name "*".
  const Bytes q = r.last_query();
  // 12 header bytes, 34 for the encoded name, 2 for the type and 2 for the class.
  ASSERT_EQ(q.size(), 50u);
  EXPECT_EQ(q[12], 32);
  // Each name byte is sent as two letters, one per half, counted from 'A': '*' is 0x2A, so 2 gives
  // 'C' and 10 gives 'K'. The zero padding after it gives 'A'.
  EXPECT_EQ(q[13], 'C');
  EXPECT_EQ(q[14], 'K');
  EXPECT_EQ(q[15], 'A');
  EXPECT_EQ(q[47], 0x21);
  EXPECT_EQ(q[49], 0x01);
}

TEST(NetBiosNodeStatus, PassesOverOtherAnswersAndRefusesBadOnes) {
  // An answer to another query first, then the right one.
  {
    // The two replies carry different addresses, so taking the wrong one would show in the result.
    Responder r([](const Bytes& q) { return std::vector<Bytes>{node_status_answer(q, 1, {9, 9, 9, 9, 9, 9}, 1), node_status_answer(q, 1, kMac)}; });
    const auto mac = plat::net::netbios_adapter_address("127.0.0.1", 5000, r.port());
    ASSERT_TRUE(mac);
    EXPECT_EQ(*mac, kMac);
  }
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes&)> make;
  } cases[] = {
      {"all-zero address", [](const Bytes& q) { return node_status_answer(q, 2, {0, 0, 0, 0, 0, 0}); }},
      {"cut short", [](const Bytes& q) {
         Bytes a = node_status_answer(q, 2, kMac);
         // Leaves 75 bytes: the name count and one 18-byte entry, though the count says two, and
         // no address.
         a.resize(12 + 34 + 10 + 1 + 18);
         return a;
       }},
      {"more names than bytes", [](const Bytes& q) {
         Bytes a = node_status_answer(q, 1, kMac);
         // Byte 56 is the name count; 200 entries of 18 bytes would need 3600 bytes.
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
  // The responder still holds its own port, so the next number is tried.
  const uint16_t closed = r.port();
  EXPECT_FALSE(plat::net::netbios_adapter_address("127.0.0.1", 200, uint16_t(closed + 1)));
  EXPECT_FALSE(plat::net::netbios_adapter_address("no.such.address", 200));
}

}  // namespace
