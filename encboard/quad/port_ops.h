// The host's records of a four-port processor and the channel operations that
// act on one port of it: each operation works on the port's block and record
// and on the words the four ports share (picture parameters, motion
// precision, the audio-encoding bit of port 0) and on the port's saved
// encoder word and bit rate, which a restart gives the port back.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>

#include "encboard/processor_record.h"
#include "encboard/quad/four_port_block.h"

namespace encboard::quad {

inline constexpr int32_t kDefaultBitRate = 500000;

struct PortRecord {
  bool audio = false;   // bit 1 of the stream type
  bool video = false;   // bit 0 of the stream type
  bool high_definition = false;
  OsdLineRecord line2, line1;
  int32_t left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
  uint8_t rec_mode = 0;
  bool motion_on = false;
  int32_t motion_count = 0;
  uint32_t motion_message = 0;
  bool net_capture = false;
  // The port's encoder word and bit rate as last set, for a restart.
  uint32_t saved_encoder_word = 0;
  int32_t saved_bit_rate = 0;
};

// What the host keeps of one four-port processor beside the main record.
// The mutex serialises the operations of the caller's threads with the
// restart, which reads the same fields on the service thread.
struct QuadProcessor {
  QuadSharedBlock* block = nullptr;
  bool running = false;
  bool capture = false;   // cleared by ChannelClose
  bool capture2 = false;  // never cleared: a restart turns capturing ports on again
  bool preview = false;
  std::array<int32_t, 4> picture_params{};  // brightness, contrast, hue, saturation
  std::array<PortRecord, kPortsPerProcessor> ports{};
  mutable std::mutex mutex;
};

// The defaults of a processor that came up: every port with video and audio
// on, audio encoding requested, the default bit rate, and each port's saved
// encoder word and bit rate taken from its own words.
void set_bring_up_defaults(QuadProcessor& p);

// Port p opens / closes (the port-open mask; a close while capturing also
// stops the port's capture and preview bits and marks the channel closed).
void open_port(QuadProcessor& p, int port);
void close_port(QuadProcessor& p, int port);

// One set of picture parameters for the four ports.
void set_picture_params(QuadProcessor& p, int port, const std::array<int32_t, 4>& values);
std::array<int32_t, 4> picture_params(const QuadProcessor& p);

// Stream type bits: 1 video, 2 audio. The audio bit also switches the audio
// encoding of port 0, whichever port is named: the processor has its audio
// inputs once for all four ports.
void set_stream_type(QuadProcessor& p, int port, int32_t type);
int32_t stream_type(const QuadProcessor& p, int port);

// Rewrites fields of the port's encoder word and keeps the result as the
// port's saved word.
void update_encoder_word(QuadProcessor& p, int port, uint32_t clear_mask, uint32_t set_bits);
// The port's bit rate, kept as the port's saved bit rate.
void set_bit_rate(QuadProcessor& p, int port, int32_t bits_per_second);
// One motion precision for the four ports.
void set_motion_precision(QuadProcessor& p, int port, int32_t precision);

// After a restart: every port gets its own saved encoder word back, its
// preview again while the processor previews, and, when it captures, its own
// saved bit rate with its capture and audio bits; motion detection again
// where it was on; the rec-mode bit where the rec-mode byte is set.
void restore_after_restart(QuadProcessor& p);

}  // namespace encboard::quad
