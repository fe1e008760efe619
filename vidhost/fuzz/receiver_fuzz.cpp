// Fuzz target of the server's receive side. The input is what one client
// sends on its connection, as a whole (any number of packets, of any length:
// the seeds in corpus/receiver are real sessions captured by
// vidhost-capture-sessions). It goes through a slot's receive ring in pieces
// of 1 to 4,096 bytes, as the socket hands them over, and the parser cuts it
// into packets for handlers that do with each packet what the session does
// with it: read its fields, check the challenge answer (unpacking it) and
// decode talk-back speech (G.729A and 8-bit PCM).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vidhost/client_parser.h"
#include "vidhost/g729.h"
#include "vidhost/vidlink/video_link.h"

namespace {

class Session : public vidhost::PacketHandlers {
 public:
  bool closing_ = false;
  bool logged_in_ = false;
  int channel_ = -1;
  bool talking_ = false;

  bool closing() override { return closing_; }
  bool handle_login(const uint8_t* p) override {
    const auto l = vidlink::LoginPacket::parse(p);
    // A name beginning with a byte above 0x7F stands for a refused login.
    if (!l.user.empty() && uint8_t(l.user[0]) > 0x7F) {
      closing_ = true;
      return false;
    }
    logged_in_ = true;
    return true;
  }
  bool handle_channel_request(const uint8_t* p) override {
    const auto r = vidlink::ChannelRequest::parse(p);
    if (!logged_in_ || r.channel < 0 || r.channel >= 16) {
      closing_ = true;
      return false;
    }
    channel_ = r.channel;
    sink_ ^= uint32_t(r.codec_state_size) ^ uint32_t(r.width);
    return true;
  }
  void check_auth_answer(const uint8_t* p, uint32_t n) override {
    if (!logged_in_) {
      closing_ = true;
      return;
    }
    if (n >= vidlink::kHeadSize && n - vidlink::kHeadSize <= vidlink::kAuthMaxPayload)
      verified_ = vidlink::answer_matches(p + vidlink::kHeadSize, n - vidlink::kHeadSize, zeros_, sizeof zeros_);
  }
  void handle_message(const uint8_t* p) override {
    if (!logged_in_) {
      closing_ = true;
      return;
    }
    const auto m = vidlink::MessagePacket::parse(p);
    switch (m.code()) {
      case vidlink::MsgTalkStart:
        talking_ = true;
        break;
      case vidlink::MsgTalkStop:
        talking_ = false;
        break;
      default:
        sink_ ^= uint32_t(m.text().size()) ^ m.word(0) ^ m.word(1) ^ m.flag() ^ m.sub();
        break;
    }
  }
  void handle_talk_audio(const uint8_t* p, uint32_t n) override {
    if (!talking_ || n < vidlink::kHeadSize) return;
    const uint8_t* payload = p + vidlink::kHeadSize;
    const uint32_t len = n - vidlink::kHeadSize;
    if (p[0] == 3) {
      int16_t pcm[80];
      for (uint32_t off = 0; off + 10 <= len; off += 10) decoder_.decode(payload + off, pcm);
      sink_ ^= uint16_t(pcm[0]);
    } else if (p[0] == 0) {
      for (uint32_t i = 0; i < len; ++i) sink_ += uint32_t(int(payload[i]) - 128);
    }
  }
  void peer_dislinked() override { closing_ = true; }
  void peer_sent_bad_length() override { closing_ = true; }

  uint32_t sink_ = 0;
  bool verified_ = false;

 private:
  uint8_t zeros_[512] = {};
  vidhost::g729::Decoder decoder_;
};

// Piece sizes as the socket might hand them over: 1 to 4,096 bytes, from a
// small generator seeded by the input's length, so that the input itself is
// nothing but the client's bytes.
struct Pieces {
  uint32_t x;
  explicit Pieces(size_t size) : x(uint32_t(size) * 2654435761u + 1u) {}
  size_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Mostly whole reads, now and then short ones.
    return (x & 3) != 0 ? 4096 : 1 + (x >> 8) % 4096;
  }
};

// What the handlers computed, kept so that nothing is optimised away.
volatile uint32_t g_keep = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vidhost::ByteRing ring(409600);
  static std::unique_ptr<uint8_t[]> packet(new uint8_t[vidhost::kPacketBufferSize]);
  ring.reset();
  vidhost::ParserState st;
  Session session;
  Pieces pieces(size);
  size_t i = 0;
  while (i < size && !session.closing_) {
    // What the socket holds waits there while the ring is full.
    const uint32_t room = ring.free_space();
    const size_t n = std::min<size_t>({pieces.next(), size - i, room});
    if (n > 0) {
      ring.write(data + i, uint32_t(n));
      i += n;
    }
    const uint32_t before = ring.read_pos();
    vidhost::parse_client_packets(ring, st, packet.get(), session);
    if (n == 0 && ring.read_pos() == before) break;  // full and nothing taken
  }
  g_keep = session.sink_;
  return 0;
}
