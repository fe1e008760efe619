/*
 * Wraps bcg729 encoder and decoder channels in owning objects and converts a 10-byte frame to its
 * eleven parameters and back. One encoder and decoder pair is built once, on first use, and
 * shared; codec() does not take its mutex, so the caller must.
 */
#include "vidhost/g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <new>

namespace vidhost::g729 {

Encoder::Encoder() : ctx_(initBcg729EncoderChannel(0)) {
  if (ctx_ == nullptr) throw std::bad_alloc();
}
Encoder::~Encoder() { closeBcg729EncoderChannel(ctx_); }

void Encoder::encode(const int16_t* samples, uint8_t* frame) {
  uint8_t length = 0;
  bcg729Encoder(ctx_, samples, frame, &length);
  // With voice activity detection off every frame is a whole speech frame.
  for (int i = length; i < kFrameBytes; ++i) frame[i] = 0;
}

Decoder::Decoder() : ctx_(initBcg729DecoderChannel()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
}
Decoder::~Decoder() { closeBcg729DecoderChannel(ctx_); }

// The three zeros tell the library that the frame is neither erased, nor a silence descriptor, nor
// an RFC 3389 payload.
void Decoder::decode(const uint8_t* frame, int16_t* samples) {
  bcg729Decoder(ctx_, frame, kFrameBytes, 0, 0, 0, samples);
}

std::array<uint16_t, kFieldCount> unpack_frame(const uint8_t* frame) {
  std::array<uint16_t, kFieldCount> f{};
  int bit = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    uint16_t v = 0;
    // bit runs on across fields: the second field starts at bit 8 and takes byte 1 plus the top
    // two bits of byte 2.
    for (int k = 0; k < kFieldWidths[i]; ++k, ++bit) v = uint16_t((v << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1));
    f[i] = v;
  }
  return f;
}

void pack_frame(const std::array<uint16_t, kFieldCount>& fields, uint8_t* frame) {
  // Cleared first because the loop below only sets ones.
  for (int i = 0; i < kFrameBytes; ++i) frame[i] = 0;
  int bit = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    for (int k = kFieldWidths[i] - 1; k >= 0; --k, ++bit) {
      if ((fields[i] >> k) & 1) frame[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
  }
}

bool pitch_parity_ok(const std::array<uint16_t, kFieldCount>& fields) {
  // Odd parity over bits 7..2 of P1: P0 makes the count of ones, itself
  // included, odd.
  int ones = 1;
  // With P1 = 0x04 the count reaches 2, so P0 must be 0.
  for (int b = 2; b <= 7; ++b) ones += (fields[2] >> b) & 1;
  return (ones & 1) == fields[3];
}

namespace {
std::once_flag g_once;
SharedCodec* g_codec = nullptr;
}  // namespace

void init_codec() {
  std::call_once(g_once, [] { g_codec = new SharedCodec; });  // lives as long as the process
}

SharedCodec& codec() {
  init_codec();
  return *g_codec;
}

}  // namespace vidhost::g729
