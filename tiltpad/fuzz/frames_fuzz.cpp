// Fuzz target of the keypad's receive ring and frame parser: the input is the
// server's byte stream, taken in reads of at most 100 bytes (a read's first
// byte sets its length, 1 to 100) as the keypad takes them, each parsed step
// by step until no frame is left. A read that does not fit the ring ends the
// connection (the keypad closes it) and a new one starts empty. Every frame
// stays within its limits, every step that reports a frame has consumed it,
// and the steps end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tiltpad/link/ptz_frames.h"

using namespace tiltpad;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PtzReceiveRing ring;
  size_t at = 0;
  while (at < size) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 100);
    if (!ring.append(data + at, piece)) ring.reset();  // the connection is dropped
    at += piece;
    for (int steps = 0;; ++steps) {
      if (steps > 1024) std::abort();  // every frame consumes at least six bytes
      const uint16_t before = ring.pending();
      const PtzFrame f = ParseStep(ring);
      if (ring.pending() > before || ring.pending() >= PtzReceiveRing::kSize) std::abort();
      if (f.kind == PtzFrame::None) break;
      if (ring.pending() == before) std::abort();
      if (f.kind == PtzFrame::Diag && f.text.size() > kMaxDiagText) std::abort();
      if (f.kind == PtzFrame::LoginReply && f.reply.mode_text.size() > 255 - 26) std::abort();
      if (f.kind != PtzFrame::LoginReply && !f.reply.mode_text.empty()) std::abort();
    }
  }
  return 0;
}
