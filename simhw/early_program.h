// The program of the early encoder board's processor image "Tm1300TS.out":
// one camera channel per processor, answering the early build's 59,904-byte
// shared block "Memory" through the event "Message". Each time the host
// signals, it waits for the next frame time (25 a second), then, as the
// command word asks, puts the next MPEG-4 picture in the block (capture) and
// the camera's picture into the overlay (preview), and signals back.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "simhw/processor_program.h"

namespace simhw {

std::unique_ptr<ProcessorProgram> make_early_program();

// Test hook: pictures the "Tm1300TS.out" program of processor n has put in
// its block since the process began.
uint64_t early_pictures(uint32_t processor);

// Rewrites one coded picture to the early board's start codes: the video
// object becomes 0x101 and the video object layer 0x121, and the headers the
// board never sends in front of the VOP (visual object sequence and its end,
// visual object, user data) are dropped. The VOP's own bytes stay as they are.
void to_early_start_codes(std::vector<uint8_t>& picture);

}  // namespace simhw
