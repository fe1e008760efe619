// IMA ADPCM encoding as the container's sound sub-blocks carry it: four bits
// per sample, the high nibble of each byte first, the predictor and step
// index carried from one sub-block to the next unless the sub-block starts
// fresh.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mzq4gen {

struct AdpcmState {
  int32_t predictor = 0;
  int32_t index = 0;
};

// Encodes `count` samples (even) into count / 2 bytes.
void adpcm_encode(AdpcmState& st, const int16_t* samples, size_t count, uint8_t* out);
// Decodes count / 2 bytes back (for checking the encoder).
void adpcm_decode(AdpcmState& st, const uint8_t* in, size_t count, int16_t* samples);

}  // namespace mzq4gen
