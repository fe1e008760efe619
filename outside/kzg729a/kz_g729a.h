// kz_g729a, the speech codec library the remote client calls: ITU-T G.729
// Annex A with 10-byte frames of 80 samples at 8 kHz (bcg729, voice activity
// detection off). One coder and one decoder per process, started once.
#pragma once
#include <cstdint>

#define KZG729A_API extern "C" __attribute__((visibility("default")))

KZG729A_API void kz_g729a_init_decoder(void);
KZG729A_API void kz_g729a_init_encoder(void);
// 10 code bytes in, 160 bytes (80 16-bit samples) out.
KZG729A_API void kz_g729a_decoder(const uint8_t* code, uint8_t* pcm160);
// 160 bytes (80 16-bit samples) in, 10 code bytes out.
KZG729A_API void kz_g729a_encoder(const uint8_t* pcm160, uint8_t* code);
