// Entries of the early build's own MPEG-4 picture decoder. The context block
// is allocated and released here at its full size; the decoding itself is
// not part of this library yet, so decode() reports that no picture was
// decoded.
#include <cstdlib>

#include "encboard/early/early.h"

namespace {
size_t context_size(int32_t width, int32_t height) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  const size_t c = (w + 64) * (h + 64) + 2 * (w / 2 + 64) * (h / 2 + 64);
  return w * h + 2 * (c + w * h / 4) + 700640;
}
}  // namespace

extern "C" {

void* init_decoder(int32_t width, int32_t height, void* memory) {
  if (memory != nullptr) return memory;
  return std::calloc(1, context_size(width, height));
}

void InitOutput(void*, int32_t, int32_t, int32_t, int32_t) {}

int32_t decode(void*, uint8_t*, uint8_t*, int32_t) { return 0; }

void* exit_decoder(void* context) {
  std::free(context);
  return nullptr;
}

}  // extern "C"
