/*
 * Carries out channel operations by writing words and command bits in the shared block, and keeps
 * in the host's records what a restart must replay. The setters for encoder word and bit rate
 * update block and record under one lock, so restore_after_restart, which takes the same mutex,
 * sees matching pairs. The block pointer must be set before a call, as it is used unchecked.
 */
#include "encboard/quad/port_ops.h"

namespace encboard::quad {
namespace {

// Lets store_word work on a signed field; C++ allows access to an int32_t through its unsigned
// counterpart.
uint32_t& word(int32_t& w) { return reinterpret_cast<uint32_t&>(w); }

void write_preview(PortBlock& b, const PortRecord& r) {
  store_word(word(b.preview_height), uint32_t(r.height));
  store_word(word(b.preview_width), uint32_t(r.width));
  // Byte offset of the top left corner at 2048 bytes a line and 2 bytes a pixel: top 10, left 16
  // gives 20480 + 32 = 20512.
  store_word(b.preview_offset, uint32_t(r.top) * 2048u + uint32_t(r.left) * 2u);
  store_word(b.apply, 1);
  set_bits(b.command, PortPreviewOn);
}

}  // namespace

void set_bring_up_defaults(QuadProcessor& p) {
  std::lock_guard lk(p.mutex);
  p.running = true;
  p.capture = false;
  for (int port = 0; port < kPortsPerProcessor; ++port) {
    PortRecord& r = p.ports[port];
    PortBlock& b = p.block->ports[port];
    r.high_definition = false;
    r.motion_on = false;
    r.motion_count = 0;
    r.audio = r.video = true;
    r.rec_mode = 0;
    r.net_capture = false;
    store_word(b.bit_rate, uint32_t(kDefaultBitRate));
    set_bits(b.command, PortAudioOn);
    // Read from the block, so that a restart has a word to give back even if update_encoder_word
    // is never called.
    r.saved_encoder_word = load_word(b.encoder_word);
    r.saved_bit_rate = kDefaultBitRate;
  }
}

void open_port(QuadProcessor& p, int port) { set_bits(p.block->port_open_mask, 1u << port); }

void close_port(QuadProcessor& p, int port) {
  std::lock_guard lk(p.mutex);
  clear_bits(p.block->port_open_mask, 1u << port);
  // The capture flag belongs to the whole processor: once a close has cleared it, later closes
  // only change the open mask.
  if (p.capture) {
    p.capture = false;
    clear_bits(p.block->ports[port].command, PortCaptureOn | PortPreviewOn);
    store_word(word(p.block->channel_state), uint32_t(-1));
  }
}

void set_picture_params(QuadProcessor& p, int port, const std::array<int32_t, 4>& values) {
  std::lock_guard lk(p.mutex);
  p.picture_params = values;
  // The values are stored before the changed bit is raised, so the bit announces words already in
  // place.
  for (int i = 0; i < 4; ++i) store_word(word(p.block->picture_params[i]), uint32_t(values[i]));
  set_bits(p.block->ports[port].command, PortPictureParamsChanged);
}

std::array<int32_t, 4> picture_params(const QuadProcessor& p) {
  std::array<int32_t, 4> v{};
  for (int i = 0; i < 4; ++i) v[i] = int32_t(load_word(reinterpret_cast<const uint32_t&>(p.block->picture_params[i])));
  return v;
}

void set_stream_type(QuadProcessor& p, int port, int32_t type) {
  std::lock_guard lk(p.mutex);
  p.ports[port].video = (type & 1) != 0;
  p.ports[port].audio = (type & 2) != 0;
  if (type & 2) set_bits(p.block->ports[0].command, PortAudioOn);
  else clear_bits(p.block->ports[0].command, PortAudioOn);
}

int32_t stream_type(const QuadProcessor& p, int port) {
  std::lock_guard lk(p.mutex);
  return (p.ports[port].video ? 1 : 0) | (p.ports[port].audio ? 2 : 0);
}

void update_encoder_word(QuadProcessor& p, int port, uint32_t clear_mask, uint32_t set_bits_) {
  std::lock_guard lk(p.mutex);
  std::atomic_ref<uint32_t> w(p.block->ports[port].encoder_word);
  uint32_t old = w.load(std::memory_order_acquire);
  uint32_t now;
  do {
    // Bits of set_bits_ outside clear_mask are ignored. Old word 0x12 with mask 0x38 and bits 0x28
    // gives 0x2A. A failed exchange reloads old, so a concurrent change to the word is merged and
    // not lost.
    now = (old & ~clear_mask) | (set_bits_ & clear_mask);
  } while (!w.compare_exchange_weak(old, now, std::memory_order_acq_rel));
  p.ports[port].saved_encoder_word = now;
}

void set_bit_rate(QuadProcessor& p, int port, int32_t bits_per_second) {
  std::lock_guard lk(p.mutex);
  store_word(p.block->ports[port].bit_rate, uint32_t(bits_per_second));
  p.ports[port].saved_bit_rate = bits_per_second;
}

void set_motion_precision(QuadProcessor& p, int port, int32_t precision) {
  store_word(word(p.block->motion_precision), uint32_t(precision));
  set_bits(p.block->ports[port].command, PortPrecisionChanged);
}

// Runs on the new block before the restart marks the host running. It only sets command bits and
// clears none.
void restore_after_restart(QuadProcessor& p) {
  std::lock_guard lk(p.mutex);
  for (int port = 0; port < kPortsPerProcessor; ++port) {
    PortBlock& b = p.block->ports[port];
    const PortRecord& r = p.ports[port];
    store_word(b.encoder_word, r.saved_encoder_word);
    if (p.preview) write_preview(b, r);
    // net_capture selects a single port, while capture2 turns capture on for all four.
    if (r.net_capture || p.capture2) {
      store_word(b.bit_rate, uint32_t(r.saved_bit_rate));
      if (r.audio) set_bits(b.command, PortAudioOn);
      set_bits(b.command, PortCaptureOn);
    }
    // A port that streams to the network wants its raw pictures again: its
    // viewers are served from them.
    if (r.net_capture) set_bits(b.command, PortRawPicturesWanted);
    if (r.motion_on) set_bits(b.command, PortMotionOn);
    if (r.rec_mode) set_bits(b.command, PortRecMode);
  }
}

}  // namespace encboard::quad
