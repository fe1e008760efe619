// The server's speech codec: ITU-T G.729 Annex A through bcg729, voice
// activity detection off, so every 10 ms of speech (80 samples of 16-bit PCM
// at 8000 Hz) is one 10-byte frame. The frame carries the eleven parameters
// of the coder most significant bit first, byte after byte, in this order and
// these widths: line spectral indices L0L1 (8) and L2L3 (10), pitch delay P1
// (8), its parity P0 (1), fixed codebook C1 (13) and signs S1 (4), gains
// GA1GB1 (7), relative pitch delay P2 (5), C2 (13), S2 (4), GA2GB2 (7). The
// encoder board's speech chunks and the remote client use the same packing.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

namespace vidhost::g729 {

constexpr int kFrameSamples = 80;
constexpr int kFrameBytes = 10;
constexpr int kFieldCount = 11;
constexpr std::array<int, kFieldCount> kFieldWidths{8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  // 80 samples in, 10 bytes out.
  void encode(const int16_t* samples, uint8_t* frame);

 private:
  bcg729EncoderChannelContextStruct_struct* ctx_;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // 10 bytes in, 80 samples out (rounded and clipped to 16 bits).
  void decode(const uint8_t* frame, int16_t* samples);

 private:
  bcg729DecoderChannelContextStruct_struct* ctx_;
};

// The eleven parameters of a frame, and back.
std::array<uint16_t, kFieldCount> unpack_frame(const uint8_t* frame);
void pack_frame(const std::array<uint16_t, kFieldCount>& fields, uint8_t* frame);
// The parity bit P0 protects the six most significant bits of P1: true when
// the frame's P0 matches them.
bool pitch_parity_ok(const std::array<uint16_t, kFieldCount>& fields);

// The library's one encoder state and one decoder state, made at start-up.
// Each comes with its own mutex; the worker thread is their only user in
// normal running, the lock only guards against a second caller.
struct SharedCodec {
  std::mutex mu;
  Encoder encoder;
  Decoder decoder;
};
void init_codec();
SharedCodec& codec();

}  // namespace vidhost::g729
