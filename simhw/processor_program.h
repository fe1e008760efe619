// Processor programs: the images the simulated processors can load. Loading
// an image by name selects its program; each started processor runs its
// program on one thread until the host stops it or the program ends.
//
// Known images: "Encboard.386" (one camera channel per processor, speaking the
// encoder-board shared block) and "EncboardQuad.386" (four camera ports per
// processor, speaking the four-port block). Further boards' programs register with
// register_processor_program().
#pragma once
#include <functional>
#include <memory>
#include <cstdint>
#include <string>

#include "simhw/processor_manager.h"

namespace simhw {

class ProcessorProgram {
 public:
  virtual ~ProcessorProgram() = default;
  // Runs until ctx.stop is requested or the program ends by itself; the
  // return value is the program's exit status.
  virtual int run(ProcessorContext& ctx) = 0;
};

using ProgramFactory = std::function<std::unique_ptr<ProcessorProgram>()>;

// The program of an image (name compared without regard to case); null for
// an unknown image.
ProgramFactory find_processor_program(const std::string& image);
// Adds or replaces the program of an image.
void register_processor_program(const std::string& image, ProgramFactory factory);

// The program of "Encboard.386".
std::unique_ptr<ProcessorProgram> make_encboard_program();
// The program of "EncboardQuad.386": four camera ports per processor.
std::unique_ptr<ProcessorProgram> make_encboard_quad_program();

// Test hook: what the "Encboard.386" programs of processor n have published
// in the video ring since the process began: pictures, their bytes with the
// 8-byte chunk heads, and a checksum over the chunk bytes in order (FNV-1a,
// 64 bits, from its usual offset basis), so that a host can show it took
// every picture once and in order.
struct VideoRingCounters {
  uint64_t pictures = 0;
  uint64_t bytes = 0;
  uint64_t checksum = 0xcbf29ce484222325ull;
};
VideoRingCounters video_ring_counters(uint32_t processor);

// Test hook: the work the "Encboard.386" programs of processor n have done
// since the process began: frame periods served (one data notice each),
// pictures handed to the video encoder and speech frames coded.
struct EncodingCounters {
  uint64_t frames = 0;
  uint64_t pictures_encoded = 0;
  uint64_t speech_frames = 0;
};
EncodingCounters encoding_counters(uint32_t processor);

}  // namespace simhw
