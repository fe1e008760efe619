/*
 * Converts 16-bit samples to 4-bit IMA ADPCM codes and back. Both directions move the caller's
 * AdpcmState through the same step_state(), so the encoder measures each difference from the value
 * a decoder will hold, and rounding errors do not pile up. The state outlives a call, so
 * consecutive buffers must come in order.
 */
#include "tools/mzq4gen/ima_adpcm.h"

#include <algorithm>

namespace mzq4gen {

namespace {

constexpr int16_t kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Applies one code to the state exactly as a decoder does.
int16_t step_state(AdpcmState& st, int code) {
  int step = kStep[st.index];
  // The shifts round each part down: step 16 with code 5 gives 2 + 16 + 4 = 22.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  st.predictor += (code & 8) ? -diff : diff;
  st.predictor = std::clamp(st.predictor, -32768, 32767);
  // Keeps the next kStep lookup inside its 89 entries.
  st.index = std::clamp(st.index + kIndexStep[code], 0, 88);
  return static_cast<int16_t>(st.predictor);
}

int encode_one(AdpcmState& st, int sample) {
  int step = kStep[st.index];
  int diff = sample - st.predictor;
  int code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  // Each bit tests what the larger ones left over: at step 7 a difference of 12 leaves 5, then 2,
  // and gives code 7.
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) code |= 1;
  step_state(st, code);
  return code;
}

}  // namespace

void adpcm_encode(AdpcmState& st, const int16_t* samples, size_t count, uint8_t* out) {
  // An odd last sample is left out, and a count of 0 ends at once.
  for (size_t i = 0; i + 1 < count; i += 2) {
    int hi = encode_one(st, samples[i]);
    int lo = encode_one(st, samples[i + 1]);
    out[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
  }
}

void adpcm_decode(AdpcmState& st, const uint8_t* in, size_t count, int16_t* samples) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    samples[i] = step_state(st, in[i / 2] >> 4);
    samples[i + 1] = step_state(st, in[i / 2] & 15);
  }
}

}  // namespace mzq4gen
