// The early build's MPEG-4 picture decoder (simple-profile I and P pictures
// of the early build's streams, deblocked and converted to one of five output
// formats). The library's four decoder exports are these entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace earlydec {

// Output format codes of output_setup().
enum Format : int32_t {
  kYuy2 = 258,
  kRgb32 = 516,
  kRgb24 = 771,
  kRgb565 = 1026,
  kRgb555 = 1282,
};

// What the last decode() did (read by tests; the exports only say 1 or 0).
enum class Status {
  kNone,       // nothing decoded yet
  kPicture,    // a picture was decoded and written
  kRepeated,   // a VOP without coded data: the reference picture was written again
  kNoVop,      // no VOP start code where the headers end
  kRefused,    // a layer this decoder does not decode (interlaced, complexity
               // estimation, B and sprite VOPs) or no output set up
  kDamaged,    // the picture's data was broken or cut short: nothing written,
               // decoding resumes with the next key picture
  kNeedKey,    // a predicted picture without a sound reference
};

// Bytes of the context block for a picture size (0 for a size the decoder
// does not take: not a multiple of 16, or larger than 720 x 576).
size_t context_size(int32_t width, int32_t height);

// Sets up a decoder in memory (allocated when memory is null; the given
// memory must hold context_size() bytes and be 8-byte aligned). Null for a
// refused size or misaligned memory.
void* init_decoder(int32_t width, int32_t height, void* memory);
// Chooses the output format and row layout; a layout that cannot be made
// leaves no output set up (decode then gives 0).
void output_setup(void* context, int32_t stride, int32_t flip, int32_t format,
                  int32_t buffer_size);
// Decodes one picture from data (length bytes, which may be rewritten in
// place) into destination: 1 when a picture was written, else 0.
int32_t decode(void* context, uint8_t* data, uint8_t* destination, int32_t length);
// Releases a context that init_decoder allocated; null is ignored.
void* exit_decoder(void* context);

// Tests: the status of the last decode, and the post-filter switched off or on
// (it is on after init_decoder).
Status last_status(const void* context);
void set_post_filter(void* context, bool on);
// Tests: the row stride that output_setup chose (0 when none).
int32_t output_stride(const void* context);

}  // namespace earlydec
