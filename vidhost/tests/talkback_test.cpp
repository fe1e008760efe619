// Talk-back over loopback: a client logs in, takes the talk-back channel and
// sends its speech; the server plays it into a WAV file (the platform's WAV
// sound device), which the tests read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/sound.h"
#include "vidhost/g729.h"
#include "vidhost/talkback.h"
#include "vidhost/tests/status_fixture.h"
#include "vidhost/vidlink/video_link.h"

using namespace vidhost;
using namespace vidhost::testing;

namespace {

// Sends speech from a loopback client and reads back the samples that the sound device wrote to
// WAV files. To become the talker a client connects, logs in, sends MsgTalkStart, gets a reply
// with flag 1 and waits for the player to open; talker_client goes through these steps in that
// order. The server's window runs on the test thread, so the waits pump messages instead of
// blocking. Silence is proved by pumping a while longer after a known sound has arrived. The
// TalkRingBound tests need no server and hand packets straight to handle_talk_audio on a slot of
// their own.
struct TalkTest : ServerFixture {
  std::filesystem::path wav_dir;

  void SetUp() override {
    ServerFixture::SetUp();
    wav_dir = root.path() / "wav";
    std::filesystem::create_directories(wav_dir);
    // Set before a test starts the server, so the player finds it when it opens. The part after
    // "wav:" is the folder for the files.
    setenv("VQL_SOUND", ("wav:" + wav_dir.string()).c_str(), 1);
  }
  void TearDown() override {
    // The library ends first, the pump then serves what that left in the queue, and VQL_SOUND goes
    // last so that the device stays the same until then.
    ServerFixture::TearDown();
    pump_for(20);  // the player's close
    unsetenv("VQL_SOUND");
  }

  static void send_all(plat::net::Socket& c, const std::vector<uint8_t>& b) {
    size_t off = 0;
    // send may take fewer bytes than offered, so the rest is sent in further turns. A result of 0
    // or less would loop forever, hence the assertion, which leaves only this helper and not the
    // test.
    while (off < b.size()) {
      const int n = c.send(b.data() + off, int(b.size() - off));
      ASSERT_GT(n, 0);
      off += size_t(n);
    }
  }
  template <size_t N>
  static void send_all(plat::net::Socket& c, const std::array<uint8_t, N>& b) {
    send_all(c, std::vector<uint8_t>(b.begin(), b.end()));
  }
  static void login(plat::net::Socket& c) {
    vidlink::LoginPacket l;
    l.user = "guest";
    l.password = "x";
    // No answer is awaited. A command sent next on the same connection arrives behind the login,
    // because TCP keeps the order.
    send_all(c, l.build());
  }
  // Sends a command and waits for the server's record with the given code.
  std::optional<vidlink::MessagePacket> command(plat::net::Socket& c, uint16_t code, uint16_t reply_code) {
    vidlink::MessagePacket m;
    m.set_code(code);
    send_all(c, m.bytes);
    // Collects the bytes over several receives, as a record may come in pieces. It is local to the
    // call, so bytes read beyond the wanted record are not there for the next command.
    std::vector<uint8_t> got;
    std::optional<vidlink::MessagePacket> found;
    pump_until([&] {
      uint8_t b[4096];
      // recv is called only when data is waiting. Blocking here would stop the message loop on
      // this thread, and with it the server that has to answer.
      if (c.available() > 0) {
        const int n = c.recv(b, sizeof b);
        if (n > 0) got.insert(got.end(), b, b + n);
      }
      // Tries each byte offset, since other packets may stand before the record, and goes only as
      // far as a whole record of kMessageSize bytes fits.
      for (size_t i = 0; i + vidlink::kMessageSize <= got.size(); ++i) {
        // Eight bytes are compared: the seven letters and the literal's closing NUL.
        if (std::memcmp(&got[i], "egasseM", 8) != 0) continue;
        auto p = vidlink::MessagePacket::parse(&got[i]);
        if (p.code() == reply_code) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  static std::vector<uint8_t> audio_packet(uint8_t kind, const std::vector<uint8_t>& payload) {
    vidlink::AudioHead h;
    h.speech_kind = kind;
    // The length counts the payload only, without the 8 bytes of the head.
    h.payload_length = uint32_t(payload.size());
    auto head = h.build();
    std::vector<uint8_t> p(head.begin(), head.end());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  }
  // The samples the device wrote so far, all files of the folder in order.
  std::vector<int16_t> played(std::optional<plat::WaveFormat>* format = nullptr) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(wav_dir)) files.push_back(e.path());
    // A directory iterator promises no order, so the names are sorted to keep the samples in
    // sequence.
    std::sort(files.begin(), files.end());
    std::vector<int16_t> out;
    for (auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto w = plat::parse_wav(bytes);
      // A file that cannot be parsed yet is passed over; callers that wait read the folder again
      // in the next turn.
      if (!w) continue;
      if (format) *format = w->format;
      // Samples are stored low byte first: 0x00, 0x7F gives 0x7F00, which is 32512. An odd last
      // byte is left out.
      for (size_t i = 0; i + 1 < w->pcm.size(); i += 2) out.push_back(int16_t(w->pcm[i] | (w->pcm[i + 1] << 8)));
    }
    return out;
  }
  size_t wav_files() {
    return size_t(std::distance(std::filesystem::directory_iterator(wav_dir), std::filesystem::directory_iterator()));
  }
  // A client that logged in and holds the talk-back channel.
  plat::net::Socket talker_client() {
    auto c = connect_client();
    EXPECT_TRUE(pump_until([] { return slot_in_use(0); }));
    login(c);
    auto reply = command(c, vidlink::MsgTalkStart, vidlink::MsgTalkReply);
    EXPECT_TRUE(reply);
    if (reply) EXPECT_EQ(reply->flag(), 1);
    // A granted channel does not yet mean an open player, so speech is held back until opened() is
    // true.
    EXPECT_TRUE(pump_until([] { return talkback::player().opened(); }));
    return c;
  }
};

// 80 samples of a voice-like tone for frame i.
std::vector<int16_t> tone_frame(int i) {
  std::vector<int16_t> s(g729::kFrameSamples);
  for (int k = 0; k < g729::kFrameSamples; ++k) {
    // Time runs on across frames: frame 1 starts at 80 / 8000 = 0.01 s, so the tone has no jump at
    // the border.
    const double t = (i * g729::kFrameSamples + k) / 8000.0;
    s[size_t(k)] = int16_t(6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 660 * t));
  }
  return s;
}

TEST_F(TalkTest, EightBitSpeechPlaysAsSixteenBitSamples) {
  start_server();
  auto c = talker_client();
  // 128 is silence, 255 the loudest positive sample, 0 the loudest negative.
  send_all(c, audio_packet(0, {128, 255, 0, 129, 127}));
  std::optional<plat::WaveFormat> f;
  ASSERT_TRUE(pump_until([&] { return played().size() >= 5; }));
  // Each byte v becomes (v - 128) * 256: 255 gives 127 * 256 = 32512, 0 gives -32768 and 129 gives
  // 256.
  EXPECT_EQ(played(&f), (std::vector<int16_t>{0, 32512, -32768, 256, -256}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sample_rate, 8000u);
  EXPECT_EQ(f->bits, 16);
  EXPECT_EQ(f->channels, 1);
}

TEST_F(TalkTest, G729PacketDecodesItsWholeFramesOnly) {
  start_server();
  auto c = talker_client();
  // One encoder takes both frames in order, because G.729 predicts from what came before.
  g729::Encoder enc;
  std::vector<uint8_t> payload;
  for (int i = 0; i < 2; ++i) {
    uint8_t frame[10];
    enc.encode(tone_frame(i).data(), frame);
    payload.insert(payload.end(), frame, frame + 10);
  }
  payload.insert(payload.end(), {1, 2, 3, 4, 5});  // 25 bytes: the last 5 are no frame
  send_all(c, audio_packet(3, payload));
  ASSERT_TRUE(pump_until([&] { return played().size() >= 160; }));
  // Leaves time for samples that should not come, so that the exact count of 2 * 80 = 160 means
  // something.
  pump_for(100);
  const auto pcm = played();
  EXPECT_EQ(pcm.size(), 160u);
  // The codec is lossy, so the samples cannot be compared with the tone; only their energy is
  // checked.
  double energy = 0;
  for (int16_t v : pcm) energy += double(v) * v;
  EXPECT_GT(energy, 0);  // speech, not silence
}

TEST_F(TalkTest, OtherSpeechKindsAndOtherSlotsAreNotPlayed) {
  start_server();
  auto talker = talker_client();
  auto other = connect_client();
  ASSERT_TRUE(pump_until([] { return slot_in_use(1); }));
  login(other);
  // The second client asks too and is answered busy.
  auto busy = command(other, vidlink::MsgTalkStart, vidlink::MsgTalkReply);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->flag(), 0);
  send_all(other, audio_packet(0, {200, 200, 200, 200}));
  send_all(talker, audio_packet(1, {200, 200, 200, 200}));
  send_all(talker, audio_packet(2, {200, 200, 200, 200}));
  send_all(talker, audio_packet(0, {129}));  // the marker that ends the test
  ASSERT_TRUE(pump_until([&] { return !played().empty(); }));
  // The marker follows kinds 1 and 2 on the same connection, so those were received before it was
  // played. The other client's packet has its own connection and is covered by this extra time. A
  // 200 that got through would show as 72 * 256 = 18432.
  pump_for(100);
  EXPECT_EQ(played(), (std::vector<int16_t>{256}));
}

TEST_F(TalkTest, TheHostHoldsTheChannelUntilItStopsListening) {
  start_server();
  EXPECT_EQ(Can_Listen(), 1);
  // Asking again while the host already holds the channel succeeds too.
  EXPECT_EQ(Can_Listen(), 1);
  EXPECT_EQ(talkback::talker(), kTalkerHost);
  auto c = connect_client();
  ASSERT_TRUE(pump_until([] { return slot_in_use(0); }));
  login(c);
  auto refused = command(c, vidlink::MsgTalkStart, vidlink::MsgTalkReply);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->flag(), 0);
  Stop_Listen();
  EXPECT_EQ(talkback::talker(), kTalkerNone);
  // The refused client asks again on the same connection without a new login.
  auto granted = command(c, vidlink::MsgTalkStart, vidlink::MsgTalkReply);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->flag(), 1);
  // While a client talks the host cannot listen, and Stop_Listen changes nothing.
  EXPECT_EQ(Can_Listen(), 0);
  Stop_Listen();
  // The talker is named by its slot index, here 0.
  EXPECT_EQ(talkback::talker(), 0);
}

TEST_F(TalkTest, TheTalkerLeavingClosesThePlayerAndFreesTheChannel) {
  start_server();
  {
    auto c = talker_client();
    send_all(c, audio_packet(0, {130, 130}));
    // Waits until the speech is heard, so that the client leaves while the player is at work.
    ASSERT_TRUE(pump_until([&] { return played().size() >= 2; }));
  }  // the client goes
  EXPECT_TRUE(pump_until([] { return !talkback::player().opened() && talkback::talker() == kTalkerNone; }));
  EXPECT_EQ(Can_Listen(), 1);
}

TEST_F(TalkTest, TalkStopClosesThePlayer) {
  start_server();
  auto c = talker_client();
  // The client stays connected here, so the stop message alone must close the player and free the
  // channel.
  vidlink::MessagePacket stop;
  stop.set_code(vidlink::MsgTalkStop);
  send_all(c, stop.bytes);
  EXPECT_TRUE(pump_until([] { return !talkback::player().opened() && talkback::talker() == kTalkerNone; }));
}

TEST_F(TalkTest, WithoutAWaveOutDeviceSpeechFillsTheRingAndTextThirtyNineIsLogged) {
  // Replaces the value from SetUp, and does so before the server starts.
  setenv("VQL_SOUND", "none", 1);
  start_server();
  auto c = connect_client();
  ASSERT_TRUE(pump_until([] { return slot_in_use(0); }));
  login(c);
  auto reply = command(c, vidlink::MsgTalkStart, vidlink::MsgTalkReply);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->flag(), 1);  // the client still holds the channel
  ASSERT_TRUE(pump_until([] { return count_log("Open Wave Out Device error.") == 1; }));
  send_all(c, audio_packet(0, {1, 2, 3}));
  EXPECT_TRUE(pump_until([] {
    ClientSlot& s = app().slots[0];
    std::lock_guard lk(s.mu);
    // Three 8-bit samples become six bytes, and with no open player nothing takes them out again.
    return s.talk_ring.used() == 6;
  }));
  EXPECT_FALSE(talkback::player().opened());
  EXPECT_EQ(wav_files(), 0u);
}

// The ring's bound, at the decoding step itself.
struct TalkRingBound : ::testing::Test {
  ClientSlot s;
  void SetUp() override {
    // The index must equal app().talker below, as speech from a slot that is not the talker is
    // dropped.
    s.index = 5;
    s.talk_ring.allocate(kTalkRingSize);
    app().talker = 5;
  }
  // app() outlives the test, so the channel is given back for the tests that follow.
  void TearDown() override { app().talker = kTalkerNone; }
  void fill_until_free(uint32_t free) {
    // free must not exceed the room left, or the unsigned subtraction wraps round to a huge size.
    std::vector<uint8_t> junk(s.talk_ring.free_space() - free, 0);
    ASSERT_TRUE(s.talk_ring.write(junk.data(), uint32_t(junk.size())));
    ASSERT_EQ(s.talk_ring.free_space(), free);
  }
};

TEST_F(TalkRingBound, EightBitSpeechIsCutToTheEvenFreeRoom) {
  fill_until_free(7);
  // An 8-byte head and ten samples, which would need 20 bytes. Of the 7 free bytes 6 can be used,
  // so three samples go in and 1 byte stays.
  std::vector<uint8_t> p(8 + 10, 255);
  p[0] = 0;
  talkback::handle_talk_audio(s, p.data(), uint32_t(p.size()));
  EXPECT_EQ(s.talk_ring.free_space(), 1u);  // three samples went in
}

TEST_F(TalkRingBound, G729FramesThatDoNotFitAreDropped) {
  fill_until_free(170);
  // Two frames of 10 bytes, each decoding to 160: the first leaves 170 - 160 = 10, too little for
  // the second. The length field in the head is 0 here, so the frame count comes from the size
  // argument.
  std::vector<uint8_t> p(8 + 20, 0);
  p[0] = 3;
  talkback::handle_talk_audio(s, p.data(), uint32_t(p.size()));
  EXPECT_EQ(s.talk_ring.free_space(), 10u);  // one frame of 160 bytes
}

TEST_F(TalkRingBound, ShortPacketsAndAFullRingChangeNothing) {
  // Six bytes are fewer than the 8 of the head.
  std::vector<uint8_t> p(6, 0);
  talkback::handle_talk_audio(s, p.data(), uint32_t(p.size()));
  EXPECT_EQ(s.talk_ring.used(), 0u);
  fill_until_free(0);
  std::vector<uint8_t> q(8 + 4, 0);
  talkback::handle_talk_audio(s, q.data(), uint32_t(q.size()));
  EXPECT_EQ(s.talk_ring.free_space(), 0u);
}

}  // namespace
