// Fuzz target of the server's receive side: arbitrary bytes, fed in pieces of
// the sizes the input itself picks, through a slot's receive ring and parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vidhost/client_parser.h"
#include "vidhost/vidlink/video_link.h"

namespace {

class Sink : public vidhost::PacketHandlers {
 public:
  bool closing_ = false;
  bool closing() override { return closing_; }
  bool handle_login(const uint8_t* p) override { return (p[8] & 1) == 0; }
  bool handle_channel_request(const uint8_t* p) override { return (p[8] & 1) == 0; }
  void check_auth_answer(const uint8_t* p, uint32_t n) override {
    if (n >= 8) vidlink::answer_matches(p + 8, n - 8, zeros_, sizeof zeros_);
  }
  void handle_message(const uint8_t* p) override { (void)vidlink::MessagePacket::parse(p).text(); }
  void handle_talk_audio(const uint8_t* p, uint32_t n) override {
    volatile uint8_t x = p[n - 1];
    (void)x;
  }
  void peer_dislinked() override { closing_ = true; }
  void peer_sent_bad_length() override { closing_ = true; }
  uint8_t zeros_[512] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vidhost::ByteRing ring(409600);
  static std::unique_ptr<uint8_t[]> packet(new uint8_t[vidhost::kPacketBufferSize]);
  ring.reset();
  vidhost::ParserState st;
  Sink sink;
  size_t i = 0;
  while (i < size && !sink.closing_) {
    // The first byte of each piece says how long the piece is (1..4096).
    const size_t want = (size_t(data[i]) << 4) + 1;
    ++i;
    const size_t n = want < size - i ? want : size - i;
    const uint32_t room = ring.free_space();
    const uint32_t k = uint32_t(n < room ? n : room);
    if (k == 0) break;
    ring.write(data + i, k);
    i += n;
    vidhost::parse_client_packets(ring, st, packet.get(), sink);
  }
  return 0;
}
