/*
 * Converts speech one frame at a time through bcg729; each conversion creates its channel on first
 * use, then runs it under one shared mutex.
 */
#include "outside/kzg729a/kz_g729a.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <cstring>
#include <mutex>

namespace {
std::mutex g_mu;
bcg729DecoderChannelContextStruct* g_dec = nullptr;
bcg729EncoderChannelContextStruct* g_enc = nullptr;
}  // namespace

KZG729A_API void kz_g729a_init_decoder(void) {
  std::lock_guard lk(g_mu);
  if (!g_dec) g_dec = initBcg729DecoderChannel();
}

KZG729A_API void kz_g729a_init_encoder(void) {
  std::lock_guard lk(g_mu);
  if (!g_enc) g_enc = initBcg729EncoderChannel(0);
}

KZG729A_API void kz_g729a_decoder(const uint8_t* code, uint8_t* pcm160) {
  // Must come before g_mu is taken below: it locks that non-recursive mutex itself.
  kz_g729a_init_decoder();
  int16_t s[80];
  {
    std::lock_guard lk(g_mu);
    bcg729Decoder(g_dec, code, 10, 0, 0, 0, s);
  }
  std::memcpy(pcm160, s, sizeof s);
}

KZG729A_API void kz_g729a_encoder(const uint8_t* pcm160, uint8_t* code) {
  kz_g729a_init_encoder();
  int16_t s[80];
  std::memcpy(s, pcm160, sizeof s);
  uint8_t len = 0;
  std::lock_guard lk(g_mu);
  bcg729Encoder(g_enc, s, code, &len);
  // Zeroes the bytes past the encoder's reported length: with len 2, code[2] to code[9].
  for (int i = len; i < 10; ++i) code[i] = 0;
}
