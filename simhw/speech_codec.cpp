/*
 * Makes a voice-like test signal and passes it through a G.729 encoder and decoder. speech_source
 * computes samples from their absolute number and keeps no state, while the codec's two channels
 * remember earlier frames. Frames of one stream must therefore go to the same SpeechCodec in
 * order, and reset starts both channels afresh.
 */
#include "simhw/speech_codec.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>

namespace simhw {

void speech_source(int channel, uint64_t first_sample, int16_t* out, int count) {
  // Vowel-like bursts: a 120-200 Hz voice with a few harmonics, in syllables
  // of 250 ms separated by short pauses; the pitch differs per channel.
  const double f0 = 120.0 + 10.0 * (channel % 8);
  for (int i = 0; i < count; ++i) {
    uint64_t n = first_sample + static_cast<uint64_t>(i);
    double t = static_cast<double>(n) / 8000.0;
    double syll = std::fmod(t, 0.3);
    double env = syll < 0.25 ? std::sin(M_PI * syll / 0.25) : 0.0;
    double pitch = f0 * (1.0 + 0.05 * std::sin(2 * M_PI * 1.3 * t));
    double ph = 2 * M_PI * pitch * t;
    double v = 0.6 * std::sin(ph) + 0.3 * std::sin(2 * ph) + 0.2 * std::sin(3 * ph + 0.5) +
               0.1 * std::sin(5 * ph);
    // The four sines sum to at most 1.2 in size, so a sample stays within 7200 and fits 16 bits.
    out[i] = static_cast<int16_t>(std::lround(6000.0 * env * v));
  }
}

struct SpeechCodec::Impl {
  bcg729EncoderChannelContextStruct* enc = nullptr;
  bcg729DecoderChannelContextStruct* dec = nullptr;
  Impl() { open(); }
  ~Impl() { close(); }
  void open() {
    enc = initBcg729EncoderChannel(0);
    dec = initBcg729DecoderChannel();
  }
  void close() {
    if (enc) closeBcg729EncoderChannel(enc);
    if (dec) closeBcg729DecoderChannel(dec);
    enc = nullptr;
    dec = nullptr;
  }
};

SpeechCodec::SpeechCodec() : impl_(std::make_unique<Impl>()) {}
SpeechCodec::~SpeechCodec() = default;

void SpeechCodec::reset() {
  impl_->close();
  impl_->open();
}

void SpeechCodec::code(const int16_t* pcm, uint8_t* frame, int16_t* decoded) {
  uint8_t len = 0;
  bcg729Encoder(impl_->enc, pcm, frame, &len);
  // The decoder is told the full 10 bytes below, so a shorter encoder result is padded with zeros.
  for (int i = len; i < kSpeechFrameBytes; ++i) frame[i] = 0;
  bcg729Decoder(impl_->dec, frame, kSpeechFrameBytes, 0, 0, 0, decoded);
}

}  // namespace simhw
