// Decoding of the channels' MPEG-4 pictures on the PC through xvidcore: a
// decoder is created for one picture size and turns each picture into 24-bit
// RGB (blue, green, red per pixel) with the bottom row first, rows of
// width x 3 bytes, as a device-independent bitmap holds them.
#pragma once
#include <cstdint>

extern "C" {
// Creates a decoder for pictures of width x height: a handle, or null.
void* init_decoder1(int32_t width, int32_t height, int32_t ignored);
// Decodes one picture (a key picture may begin with its VOL header) into
// output, which holds width x height x 3 bytes: 0, or -1 when the decoder
// refuses the bitstream. Pictures count only after a VOL of the decoder's
// size: a stream whose VOL names another size is refused (the output buffer
// was sized for the decoder's own) until a VOL of the right size comes.
int32_t decode1(void* decoder, const void* bitstream, void* output, int32_t length);
// Destroys a decoder; a null handle is ignored.
void exit_decoder1(void* decoder);
// No effect.
void InitOutput1(int32_t, int32_t, int32_t, int32_t, int32_t);
}
