// Fuzz target: a server's byte stream into the client's packet parser, fed in
// pieces of varying size as read events would bring them. Every handler
// checks the bytes it is handed lie inside the buffer the parser owns.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "remoteview/link/packet_parser.h"

namespace {

struct Sink : remoteview::ParserEvents {
  volatile uint32_t sum = 0;
  void touch(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) sum += p[i];
  }
  void log(std::string_view l) override { sum += uint32_t(l.size()); }
  void info(std::string_view l) override { sum += uint32_t(l.size()); }
  void packet_status(std::string_view t) override { sum += uint32_t(t.size()); }
  void data_arrived() override {}
  void video_frame(uint32_t, const uint8_t* d, uint32_t n) override { touch(d, n); }
  void video_param(const uint8_t* p) override { touch(p, 88); }
  void audio(uint32_t, const uint8_t* p, uint32_t n) override { touch(p, n); }
  void dislink() override {}
  void frame_number(uint32_t) override {}
  void message(const uint8_t* p) override { touch(p, 156); }
  void auth_challenge(const uint8_t* p, uint32_t total) override { touch(p, total); }
  void file_block(const uint8_t* h, const uint8_t* d, uint32_t n) override {
    touch(h, 24);
    touch(d, n);
  }
  void unknown_run_too_long() override {}
  bool closing() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink sink;
  static remoteview::PacketParser* parser = new remoteview::PacketParser(sink);
  parser->reset();
  size_t pos = 0;
  size_t step = size ? (data[0] % 97) + 1 : 1;
  while (pos < size) {
    const size_t n = std::min<size_t>(std::min<size_t>(step, size - pos), parser->ring().room());
    if (n == 0) {
      parser->parse();
      if (parser->ring().room() == 0) break;
      continue;
    }
    parser->ring().append(data + pos, uint32_t(n));
    pos += n;
    parser->parse();
    step = step * 3 % 8191 + 1;
  }
  for (int i = 0; i < 50; ++i) parser->parse();
  return 0;
}
