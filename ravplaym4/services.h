// What the head check needs from the rest of the library: the process-wide
// timer service, the display and processor capabilities, and the picture
// decoder.
#pragma once
#include <cstdint>

namespace ravplay {

struct PlayerPort;

// Turning one port's sound on and off (the sound output and its ADPCM
// state). Each records its failure in the port's slot and returns false.
struct SoundSwitch {
  bool (*on)(PlayerPort& p);
  bool (*off)(PlayerPort& p);
};
SoundSwitch& sound_switch();

// The timer service is held once by every port that passed its head check;
// the first hold starts it, the last release ends it. False when it cannot
// start.
bool timer_service_hold();
void timer_service_release();
int timer_service_holders();

// Capability bits (PLAYM4_CAP_*) of display device d: the processor's bits,
// plus the display's when d is the default device or one of the list.
int32_t capabilities(uint32_t device);
// Display devices besides the default one (0 while no list was made).
int32_t display_device_count();

// The picture decoder of a port.
struct DecoderParams {
  int32_t intra_quantiser;
  int32_t inter_quantiser;
  int32_t bidir_quantiser;
  int32_t frame_rate;
  int32_t quarter_pel;
  int32_t quality;
  int32_t width;
  int32_t height;
  int32_t output_kind;
};
void* decoder_create(const DecoderParams& params);
void decoder_destroy(void* decoder);
bool decoder_set_quantisers(void* decoder, int32_t intra, int32_t inter, int32_t bidir);
bool decoder_set_quality(void* decoder, int32_t flag);
bool decoder_set_b_mode(void* decoder, int32_t mode);
// Decodes the block's video sub-blocks (each a 20-byte head and its payload,
// back to back) into `out`; returns the pictures written.
int32_t decoder_decode_block(void* decoder, const uint8_t* sub_blocks, uint32_t block_type,
                             uint8_t* out);

}  // namespace ravplay
