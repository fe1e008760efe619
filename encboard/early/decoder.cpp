// The library's four decoder entries: the early build's own MPEG-4 picture
// decoder (decoder/).
#include "encboard/early/decoder/decoder.h"
#include "encboard/early/early.h"

extern "C" {

void* init_decoder(int32_t width, int32_t height, void* memory) {
  return earlydec::init_decoder(width, height, memory);
}

void InitOutput(void* context, int32_t stride, int32_t flip, int32_t format, int32_t buffer_size) {
  earlydec::output_setup(context, stride, flip, format, buffer_size);
}

int32_t decode(void* context, uint8_t* data, uint8_t* destination, int32_t length) {
  return earlydec::decode(context, data, destination, length);
}

void* exit_decoder(void* context) { return earlydec::exit_decoder(context); }

}  // extern "C"
