// Malformed input from clients: random bytes, declared lengths no packet may
// have, packets cut in half, floods and idle connections. None of it may
// crash the server or stop it serving a client that speaks properly.
#include <random>

#include "vidhost/tests/session_fixture.h"

using namespace sessiontest;

namespace {

struct Malformed : SessionServer {
  // A client that speaks properly gets its parameters and the server's
  // information.
  void expect_served() {
    auto c = connect_client();
    send_all(c, cat({login_bytes("good", ""), request_bytes(0), message_bytes(vidlink::MsgServerInfo)}));
    const Bytes p = read_n(c, 88);
    ASSERT_EQ(p.size(), 88u);
    EXPECT_EQ(vidlink::VideoParamPacket::parse(p.data()).fourcc, vidlink::fourcc("wpkz"));
    const Bytes v = read_n(c, 156);
    ASSERT_EQ(v.size(), 156u);
    EXPECT_EQ(vidlink::MessagePacket::parse(v.data()).text(), "V2.1.2");
  }
  Bytes head(uint32_t kind, uint32_t length) {
    Bytes h(8);
    vidlink::put_u32(h.data(), kind);
    vidlink::put_u32(h.data() + 4, length);
    return h;
  }
};

TEST_F(Malformed, RandomBytesBesideAGoodClient) {
  std::mt19937 rng(20261214);
  std::vector<plat::net::Socket> noisy;
  for (int i = 0; i < 4; ++i) {
    noisy.push_back(connect_client());
    ASSERT_TRUE(pump_until([&] { return slots_in_use() == i + 1; }));
  }
  for (int round = 0; round < 20; ++round) {
    for (auto& c : noisy) {
      Bytes junk(1 + rng() % 3000);
      for (auto& b : junk) b = uint8_t(rng());
      // Now and then a real head among the noise, with a random length.
      if (round % 3 == 0) {
        const uint32_t kinds[] = {vidlink::kKindAuth, vidlink::kKindAudioBase + 3, vidlink::kKindAudioBase};
        const Bytes h = head(kinds[rng() % 3], uint32_t(rng()));
        junk.insert(junk.begin() + long(rng() % junk.size()), h.begin(), h.end());
      }
      c.send(junk.data(), int(junk.size()));  // a closed connection may refuse
    }
    turn();
  }
  expect_served();
}

// Declared lengths: each connection is either closed or keeps being served,
// and never waits for ever for bytes that cannot come.
TEST_F(Malformed, HugeAndImpossibleLengths) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool closed;
  } cases[] = {
      {"auth of 4 GB", head(vidlink::kKindAuth, 0xFFFFFFFFu), true},
      {"auth shorter than its head", head(vidlink::kKindAuth, 4), true},
      {"auth of 521 bytes", head(vidlink::kKindAuth, 521), true},
      {"speech of 4 GB", head(vidlink::kKindAudioBase + 3, 0xFFFFFFF0u), true},
      {"speech beyond any backlog", head(vidlink::kKindAudioBase, 3000000), true},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = connect_client();
    send_all(c, cat({login_bytes("x", ""), k.bytes, Bytes(100, 0x55)}));
    EXPECT_EQ(ends(c), k.closed);
    EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  }
  // Speech longer than the packet buffer but within a client's backlog is
  // passed over, and what follows is understood.
  auto c = connect_client();
  send_all(c, cat({login_bytes("x", ""), head(vidlink::kKindAudioBase + 3, 100000)}));
  for (int i = 0; i < 10; ++i) {
    send_all(c, Bytes(10000, 0x42));
    turn();
  }
  send_all(c, message_bytes(vidlink::MsgServerInfo));
  const Bytes v = read_n(c, 156);
  ASSERT_EQ(v.size(), 156u);
  EXPECT_EQ(vidlink::MessagePacket::parse(v.data()).text(), "V2.1.2");
  expect_served();
}

TEST_F(Malformed, HalfPackets) {
  // A login in two halves with time between them is one login.
  auto c = connect_client();
  const Bytes all = cat({login_bytes("half", ""), request_bytes(0)});
  const Bytes first(all.begin(), all.begin() + 20);
  const Bytes second(all.begin() + 20, all.begin() + 130);
  const Bytes third(all.begin() + 130, all.end());
  send_all(c, first);
  run_for(500, 20);
  send_all(c, second);
  run_for(500, 20);
  {
    std::lock_guard lk(app().slots[0].mu);
    EXPECT_TRUE(app().slots[0].logged_in);
    EXPECT_EQ(app().slots[0].channel, -1);
  }
  send_all(c, third);
  EXPECT_EQ(read_n(c, 88).size(), 88u);
  // Half a request and then the end: the slot is released.
  auto d = connect_client();
  const Bytes part = cat({login_bytes("gone", ""), request_bytes(1)});
  send_all(d, Bytes(part.begin(), part.begin() + 100));
  run_for(200, 20);
  d.close();
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  EXPECT_EQ(viewing_posts(1, 12), 0);
}

TEST_F(Malformed, AFloodLargerThanTheReceiveRing) {
  // Bytes that are no head are passed over one by one; a client sending
  // more than the ring holds in one go is paused, not taken for gone.
  auto c = connect_client();
  const Bytes flood(kReceiveRingSize + 200000, 0x00);
  size_t off = 0;
  ASSERT_TRUE(pump_until([&] {
    const int n = c.send(flood.data() + off, int(std::min<size_t>(65536, flood.size() - off)));
    if (n > 0) off += size_t(n);
    return off == flood.size();
  }, 60));
  send_all(c, cat({login_bytes("after", ""), message_bytes(vidlink::MsgServerInfo)}));
  const Bytes v = read_n(c, 156);
  ASSERT_EQ(v.size(), 156u);
  EXPECT_EQ(vidlink::MessagePacket::parse(v.data()).text(), "V2.1.2");
}

TEST_F(Malformed, SixteenIdleConnectionsDoNotHoldTheServer) {
  std::vector<plat::net::Socket> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(connect_client());
    ASSERT_TRUE(pump_until([&] { return slots_in_use() == i + 1; }));
  }
  // Full: the oldest of them gives way to a newcomer at once.
  auto late = connect_client();
  EXPECT_TRUE(ends(idle[0]));
  EXPECT_EQ(slots_in_use(), 16);
  // None of them logs in: after 30 s they are closed and the slots free.
  run_for(31000, 500);
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  for (auto& c : idle) EXPECT_TRUE(ends(c, nullptr, 5));
  EXPECT_TRUE(ends(late, nullptr, 5));
  expect_served();
}

}  // namespace
