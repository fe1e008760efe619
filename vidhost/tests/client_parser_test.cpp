// The server's receive side: recognition, waiting for whole packets, and the
// limits on lengths a peer declares.
#include "vidhost/client_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vidhost/vidlink/video_link.h"

using namespace vidhost;
using namespace vidlink;

namespace {

// Turns each parser callback into a line of text, so a test can compare which handlers ran, in
// what order and with what content in one check. A dislink or a bad length also sets closing_,
// which closing() then reports back to the parser.
struct Recorder : PacketHandlers {
  std::vector<std::string> events;
  bool closing_ = false;
  bool refuse_login = false;
  bool closing() override { return closing_; }
  bool handle_login(const uint8_t* p) override {
    events.push_back("login " + LoginPacket::parse(p).user);
    return !refuse_login;
  }
  bool handle_channel_request(const uint8_t* p) override {
    events.push_back("request " + std::to_string(ChannelRequest::parse(p).channel));
    return true;
  }
  void check_auth_answer(const uint8_t* p, uint32_t n) override { events.push_back("auth " + std::to_string(n)); }
  void handle_message(const uint8_t* p) override {
    events.push_back("message " + std::to_string(MessagePacket::parse(p).code()));
  }
  void handle_talk_audio(const uint8_t* p, uint32_t n) override {
    // n counts the whole packet with its 8-byte head, so a 30-byte payload is logged as 38.
    // Reading p[n - 1] shows that the last byte had arrived too.
    events.push_back("audio " + std::to_string(n) + " last " + std::to_string(p[n - 1]));
  }
  void peer_dislinked() override {
    events.push_back("dislink");
    closing_ = true;
  }
  void peer_sent_bad_length() override {
    events.push_back("bad length");
    closing_ = true;
  }
};

struct Harness {
  ByteRing ring{409600};
  ParserState st;
  std::unique_ptr<uint8_t[]> packet{new uint8_t[kPacketBufferSize]};
  Recorder h;
  // Writes only as much as the ring has free and parses after each piece, so input larger than the
  // ring can pass through. The assertion stops the loop if parsing ever leaves the ring full,
  // where it would otherwise spin forever.
  void feed(const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < b.size()) {
      const uint32_t n = std::min<uint32_t>(uint32_t(b.size() - i), ring.free_space());
      ASSERT_GT(n, 0u);
      ring.write(b.data() + i, n);
      i += n;
      parse();
    }
  }
  // The same st goes into every call, so what the parser remembers between segments survives from
  // one feed to the next.
  void parse() { parse_client_packets(ring, st, packet.get(), h); }
};
struct Fixture : ::testing::Test, Harness {};

template <size_t N>
std::vector<uint8_t> v(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> audio(uint8_t kind, uint32_t payload, uint8_t fill = 0x42) {
  AudioHead a{kind, payload};
  auto out = v(a.build());
  out.resize(8 + size_t(payload), fill);
  return out;
}
std::vector<uint8_t> message(uint16_t code) {
  MessagePacket m;
  m.set_code(code);
  return v(m.bytes);
}

TEST_F(Fixture, LoginRequestAndServerInfoInOneSegmentInOrder) {
  ChannelRequest r;
  r.channel = 0;
  feed(cat({v(LoginPacket{"u", "p"}.build()), v(r.build()), message(MsgServerInfo)}));
  EXPECT_EQ(h.events, (std::vector<std::string>{"login u", "request 0", "message 3"}));
  EXPECT_EQ(ring.used(), 0u);
}

TEST_F(Fixture, AStrayByteBeforeALoginCostsOneByte) {
  feed(cat({{0x55}, v(LoginPacket{"admin", ""}.build())}));
  EXPECT_EQ(h.events, (std::vector<std::string>{"login admin"}));
  EXPECT_EQ(ring.used(), 0u);
}

TEST_F(Fixture, APacketWaitsUntilItsLastByte) {
  auto a = audio(kSpeechG729a, 30);
  feed(std::vector<uint8_t>(a.begin(), a.begin() + 8));  // the head alone
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(ring.used(), 8u);  // the read position stays on the head
  feed(std::vector<uint8_t>(a.begin() + 8, a.end() - 1));
  EXPECT_TRUE(h.events.empty());
  // The missing last byte completes the packet: 8 + 30 = 38 bytes, and 0x99 is logged as 153.
  feed({0x99});
  EXPECT_EQ(h.events, (std::vector<std::string>{"audio 38 last 153"}));
}

TEST_F(Fixture, RefusedLoginStopsTheParse) {
  h.refuse_login = true;
  feed(cat({v(LoginPacket{"x", "y"}.build()), message(MsgServerInfo)}));
  EXPECT_EQ(h.events, (std::vector<std::string>{"login x"}));
}

TEST_F(Fixture, DisLinkHeadEndsReading) {
  // Both packets arrive in one segment, so the message is already in the ring when the dislink
  // handler sets closing_; it must still produce no event.
  feed(cat({v(build_dislink()), message(MsgServerInfo)}));
  EXPECT_EQ(h.events, (std::vector<std::string>{"dislink"}));
}

TEST_F(Fixture, AuthLengthsFrom8To520AreTakenOthersDropThePeer) {
  struct Case {
    uint32_t whole;
    bool taken;
  };
  // The declared length includes the 8-byte head: 8 means an empty payload, while 7 and 0 could
  // not even cover the head.
  for (Case c : {Case{8, true}, Case{9, true}, Case{520, true}, Case{521, false}, Case{7, false},
                 Case{0, false}, Case{0xFFFFFFFF, false}}) {
    // A bad length leaves closing_ set, so each case needs a ring, state and recorder of its own.
    Harness f;
    std::vector<uint8_t> p(8, 0);
    put_u32(&p[0], kKindAuth);
    put_u32(&p[4], c.whole);
    // Only accepted lengths get a body. The others must be refused from the head alone, without
    // waiting for bytes.
    if (c.taken) p.resize(c.whole, 1);
    f.feed(p);
    if (c.taken)
      EXPECT_EQ(f.h.events, (std::vector<std::string>{"auth " + std::to_string(c.whole)})) << c.whole;
    else
      EXPECT_EQ(f.h.events, (std::vector<std::string>{"bad length"})) << c.whole;
  }
}

TEST_F(Fixture, TalkPayloadsUpToTheBufferAreHandledLongerBacklogsSkipped) {
  // The largest payload that fits the packet buffer is handled whole.
  feed(audio(kSpeechPcm8, kPacketBufferSize - 8, 0x10));
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0], "audio 40960 last 16");
  // One byte more, and a client's whole backlog, are passed over without
  // losing the connection: the next packet still parses.
  feed(audio(kSpeechPcm8, kPacketBufferSize - 7));
  feed(message(MsgEvenRate));
  feed(audio(kSpeechPacked, kTalkBacklogMax));
  feed(message(MsgAudioSend));
  EXPECT_EQ(h.events, (std::vector<std::string>{"audio 40960 last 16", "message 12", "message 1"}));
  EXPECT_FALSE(h.closing_);
}

TEST_F(Fixture, TalkPayloadsBeyondTheBacklogDropThePeer) {
  // In 32 bits, adding the 8-byte head to 0xFFFFFFF8 gives 0 and to 0xFFFFFFFF gives 7, so a
  // wrapped sum would look small. These values must be refused all the same.
  for (uint32_t payload : {kTalkBacklogMax + 1, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    Harness f;
    f.feed(v(AudioHead{kSpeechPcm8, payload}.build()));
    EXPECT_EQ(f.h.events, (std::vector<std::string>{"bad length"})) << payload;
  }
}

TEST_F(Fixture, PacketsAcrossTheRingsEndAreReadWhole) {
  // Move the positions near the end of the ring, then send a login over it.
  std::vector<uint8_t> filler(409600 - 20, 0x00);
  feed(filler);  // unknown bytes, skipped one by one
  EXPECT_EQ(ring.used(), 7u);  // fewer than a head: kept
  // The login is written from 20 bytes before the ring's end. The 7 kept zeros come first and are
  // skipped once its bytes complete a head.
  feed(v(LoginPacket{"wrap", "pw"}.build()));
  EXPECT_EQ(h.events, (std::vector<std::string>{"login wrap"}));
  EXPECT_EQ(ring.used(), 0u);
}

TEST_F(Fixture, ClosingStopsParsing) {
  // Set before any byte arrives, so even the first complete packet must not reach a handler.
  h.closing_ = true;
  feed(message(MsgServerInfo));
  EXPECT_TRUE(h.events.empty());
}

}  // namespace
