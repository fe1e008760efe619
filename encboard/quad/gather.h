// Taking what is new out of a four-port processor's shared rings on a
// service-thread wake: the video ring that the four ports share, and the two
// audio rings A and B that share one write position.
#pragma once
#include <cstdint>

#include "encboard/quad/four_port_block.h"

namespace encboard::quad {

inline constexpr uint32_t kHostVideoBufferSize = 196608;
inline constexpr uint32_t kHostAudioBufferSize = 3000;

// Copies the new video bytes from the read position up to the ring's write
// position (across the ring's end when the writer wrapped) into out, which
// holds kHostVideoBufferSize bytes, and returns their number. Nothing new, or
// a span the ring cannot hold, gives 0; the latter (and positions outside the
// ring, which a sound processor never writes) also resets the read position,
// the write position and the ready word so that the next wake starts afresh.
// The caller writes 0 to the ready word when it has handed the bytes on.
// A refused video span, for the verbose log's "mp4bufp" line: the position
// and length it names and the code (0 a plain span or a position outside the
// ring, 1 the part up to the ring's end, 3 the whole of a wrapped span).
struct RingRefusal {
  long long address = 0;
  long long length = 0;
  int code = -1;  // -1: nothing was refused
};
uint32_t gather_video(QuadSharedBlock& b, uint32_t& read_pos, uint8_t* out, RingRefusal* refused = nullptr);

// Copies the new bytes of both audio rings into a and b, each behind the
// 8-byte head "01wb" and the length, and returns the data length (0: none,
// both buffers untouched). A span that does not fit a host buffer resets the
// audio write and read positions to 0.
uint32_t gather_audio(QuadSharedBlock& b, uint32_t& read_pos, uint8_t* a, uint8_t* b_out);

}  // namespace encboard::quad
