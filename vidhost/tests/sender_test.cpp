// Sending and pacing on loopback: the pacing table, a limited client's byte
// rate on virtual time, whole frames before the challenge and split pieces
// after it, a reader behind a small socket buffer that still parses every
// packet exactly, and ticks that keep their grid when the worker comes late.
#include "picture_fixture.h"
#include "vidhost/sender.h"

using namespace picturetest;

namespace {

// The threads of the server that wait on the clock: its worker alone (the
// status window and the sockets wait on messages and the network).
constexpr int kClockThreads = 1;

struct Sender : PictureServer {
  CardPictures pics;
  void set_net_breadth(int channel, uint32_t v) {
    auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, std::string(access::kServerKey) + "\\NetBreadth", true);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->write_dword("NetBreadth" + std::to_string(channel), v));
  }
  // Reads the bytes that have arrived on v; returns how many.
  static size_t take_waiting(plat::net::Socket& v) {
    size_t n = 0;
    uint8_t buf[65536];
    while (v.available() > 0) {
      const int k = v.recv(buf, sizeof buf);
      if (k <= 0) break;
      n += size_t(k);
    }
    return n;
  }
  // A run of a key picture and `others` pictures, appended to *fed.
  Bytes run(int others, std::vector<Bytes>* fed) {
    Bytes r;
    bool k = false;
    for (int i = 0; i <= others; ++i) {
      Bytes p = pics.next(i == 0, &k);
      r = cat({r, chunk(i == 0 ? "00db" : "00dc", p)});
      fed->push_back(p);
    }
    return r;
  }
};

// True when got is fed with some pictures left out, in order.
bool in_order_subsequence(const std::vector<Received::Frame>& got, const std::vector<Bytes>& fed) {
  size_t j = 0;
  for (const auto& f : got) {
    while (j < fed.size() && fed[j] != f.data) ++j;
    if (j == fed.size()) return false;
    ++j;
  }
  return true;
}

}  // namespace

TEST(Pacing, TableOfNetBreadths) {
  struct Case {
    uint32_t kbit;
    uint16_t interval, budget;
  } cases[] = {{32, 30, 123},  {64, 30, 246},  {128, 30, 492}, {256, 30, 984}, {384, 30, 1476},
               {512, 30, 1968}, {100, 20, 4096}, {0, 20, 4096},  {1024, 20, 4096}};
  for (const auto& c : cases) {
    const auto p = sender::pacing_for(c.kbit);
    EXPECT_EQ(p.interval_ms, c.interval) << c.kbit;
    EXPECT_EQ(p.budget, c.budget) << c.kbit;
  }
}

TEST_F(Sender, A128KbitClientIsPacedToAbout16KBytesPerSecond) {
  set_net_breadth(1, 128);
  auto v = viewer(0);
  EXPECT_EQ(with_slot(0, [](ClientSlot& s) { return s.tick_budget; }), 492);
  fill(1, 1, chunk("00db", Bytes(100000, 0x42)));
  // Step 30 ms at a time, each time until the worker waits again.
  const int idle = kClockThreads;
  ASSERT_TRUE(vclock.await_waiters(idle));
  size_t total = 0;
  auto drain = [&] { total += take_waiting(v); };
  drain();
  const size_t before = total;
  for (int step = 0; step < 34; ++step) {  // 1.02 s
    vclock.advance(std::chrono::milliseconds(30));
    ASSERT_TRUE(vclock.await_waiters(idle));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  drain();
  const size_t sent = total - before;
  EXPECT_LE(sent, 35u * 492u);
  EXPECT_GE(sent, 32u * 492u);
}

TEST_F(Sender, WholeFramesBeforeTheChallengeAndSplitPiecesFromTheNextFrameOn) {
  auto v = viewer(0);
  ClientReader r;
  std::vector<Bytes> fed;
  fill(1, 1, run(3, &fed));
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() >= 4; }));
  for (const auto& f : r.got.frames) EXPECT_FALSE(f.via_split);
  verify(v, r);
  fill(1, 1, run(3, &fed));
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() >= 8; }));
  ASSERT_EQ(r.got.frames.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r.got.frames[i].data, fed[i]) << i;
    EXPECT_EQ(r.got.frames[i].via_split, i >= 4) << i;
    EXPECT_EQ(r.got.frames[i].key, i % 4 == 0) << i;
  }
  EXPECT_EQ(r.got.unknown_bytes, 0);
  EXPECT_TRUE(r.rest.empty());
}

TEST_F(Sender, ASlowReaderBehindASmallBufferStillParsesEveryPacketExactly) {
  set_switch("UsePassword", 1);
  add_user("v", "pw", 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  auto v = viewer(0, nullptr, {}, "pw");
  ClientReader r;
  verify(v, r);
  send_all(v, message_bytes(vidlink::MsgAudioSend, 1));
  ASSERT_TRUE(pump_until([&] { return with_slot(0, [](ClientSlot& s) { return s.speech_on; }); }));
  with_slot(0, [](ClientSlot& s) { return s.socket.set_send_buffer(4096); });

  std::vector<Bytes> fed;
  Bytes speech_fed;
  bool partial_seen = false;
  uint8_t next_speech = 0;
  for (int round = 0; round < 20; ++round) {
    Bytes speech(600);
    for (auto& b : speech) b = next_speech++;
    speech_fed.insert(speech_fed.end(), speech.begin(), speech.end());
    // Large pictures (their content is not decoded here) so that more is
    // offered than the reader takes.
    Bytes run;
    for (int i = 0; i < 6; ++i) {
      Bytes p(i == 0 ? 60000 : 9000);
      for (size_t j = 0; j < p.size(); ++j) p[j] = uint8_t(j * 7 + size_t(round) * 13 + size_t(i));
      run = cat({run, chunk(i == 0 ? "00db" : "00dc", p)});
      fed.push_back(p);
    }
    fill(1, 1, cat({run, chunk("01wb", speech)}));
    // The reader takes only a little now and then: the socket fills up.
    for (int t = 0; t < 10; ++t) {
      turn();
      partial_seen |= with_slot(0, [](ClientSlot& s) { return s.pending_end > s.pending_begin; });
    }
    uint8_t buf[700];
    const int k = v.recv(buf, sizeof buf);
    if (k > 0) r.feed(buf, size_t(k));
  }
  // Now everything that is left, in small reads.
  read_until(v, r, [&] {
    return with_slot(0, [](ClientSlot& s) {
      return s.send_ring.used() == 0 && s.pending_end == s.pending_begin &&
             s.send_position[0] >= s.send_length[0] && s.audio_ring.used() <= s.speech_threshold;
    }) && v.available() == 0;
  });
  // And whatever was still on its way.
  int settle = 0;
  read_until(v, r, [&] { return ++settle > 20; });
  EXPECT_EQ(r.got.unknown_bytes, 0);
  EXPECT_TRUE(r.rest.empty());
  EXPECT_TRUE(in_order_subsequence(r.got.frames, fed));
  EXPECT_GE(r.got.frames.size(), 5u);
  Bytes speech_got;
  for (const auto& a : r.got.audio) speech_got.insert(speech_got.end(), a.begin(), a.end());
  ASSERT_LE(speech_got.size(), speech_fed.size());
  EXPECT_GE(speech_got.size(), speech_fed.size() - 512);
  EXPECT_TRUE(std::equal(speech_got.begin(), speech_got.end(), speech_fed.begin()));
  RecordProperty("partial_send_seen", partial_seen ? 1 : 0);
}

TEST_F(Sender, APacketTheSocketTookInPartIsFinishedBeforeAnythingElse) {
  auto v = viewer(0);
  ClientReader r;
  verify(v, r);
  // The worker is between ticks with a SplitPacket of which the socket took
  // only its first 10 bytes; a text packet is queued behind it.
  Bytes record(508);
  for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i);
  vidlink::put_u32(record.data(), vidlink::kKindVideoKey);
  vidlink::put_u32(record.data() + 4, uint32_t(record.size() - 8));
  with_slot(0, [&](ClientSlot& s) {
    const auto head = vidlink::SplitHead::for_piece(0, uint32_t(record.size()), uint32_t(record.size())).build();
    std::memcpy(s.assembly.get(), head.data(), head.size());
    std::memcpy(s.assembly.get() + head.size(), record.data(), record.size());
    EXPECT_EQ(s.socket.send(s.assembly.get(), 10), 10);
    s.pending_begin = 10;
    s.pending_end = uint32_t(head.size() + record.size());
    return send_text(s, 16);
  });
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() == 1 && r.got.other_packets >= 1; }));
  EXPECT_EQ(r.got.unknown_bytes, 0);
  EXPECT_TRUE(r.got.frames[0].via_split);
  EXPECT_EQ(r.got.frames[0].data, Bytes(record.begin() + 8, record.end()));
}

TEST_F(Sender, TicksKeepTheirGridWhenTheWorkerComesLate) {
  // An unlimited client: 4,096 bytes every 20 ms. A 10,000-byte picture
  // takes three ticks. The worker reaches the second tick 1 ms late; the
  // third still falls 40 ms after the first, not 41.
  auto v = viewer(0);
  EXPECT_EQ(with_slot(0, [](ClientSlot& s) { return s.tick_budget; }), 4096);
  const int idle = kClockThreads;
  ASSERT_TRUE(vclock.await_waiters(idle));
  size_t total = 0;
  // What the server sends after the login falls in the slot's first tick and
  // spends part of its budget; moving past two ticks gives the picture a
  // fresh grid and a whole budget.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  vclock.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(vclock.await_waiters(idle));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  total += take_waiting(v);
  const size_t before = total;
  // The worker may still be on its way to the clock when the waiter count
  // is read, so each step waits until the expected bytes are in, then
  // lets the worker settle and takes whatever more it sent: a send beyond
  // the tick's budget shows as a larger count.
  auto drain_to = [&](size_t expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (total - before < expected && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      total += take_waiting(v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    total += take_waiting(v);
    return total - before;
  };
  fill(1, 1, chunk("00db", Bytes(10000, 0x42)));
  ASSERT_TRUE(vclock.await_waiters(idle));
  EXPECT_EQ(drain_to(4096), 4096u);
  ASSERT_TRUE(vclock.await_waiters(idle));
  vclock.advance(std::chrono::milliseconds(21));
  ASSERT_TRUE(vclock.await_waiters(idle));
  EXPECT_EQ(drain_to(8192), 8192u);  // no more than the budget of two ticks
  ASSERT_TRUE(vclock.await_waiters(idle));
  vclock.advance(std::chrono::milliseconds(19));
  ASSERT_TRUE(vclock.await_waiters(idle));
  EXPECT_EQ(drain_to(10008), 10008u);  // the whole VideoFrame record
}
