// Fuzz target of the early build's picture decoder: the first bytes choose
// the picture size, the output format and the flip; the rest is split into
// pictures at a marker and decoded one after another into a buffer of the
// exact size, so any write past it or read past the data is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encboard/early/decoder/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr int kSizes[4][2] = {{352, 288}, {176, 144}, {720, 576}, {16, 16}};
  static constexpr int32_t kFormats[5] = {258, 516, 771, 1026, 1282};
  const int w = kSizes[data[0] & 3][0], h = kSizes[data[0] & 3][1];
  const int32_t format = kFormats[(data[1] & 0x7F) % 5];
  const bool flip = (data[1] & 0x80) != 0;
  const bool filter = (data[2] & 1) != 0;
  data += 3;
  size -= 3;

  const int bytes = format == 771 ? 3 : format == 516 ? 4 : 2;
  const size_t out_size = static_cast<size_t>(w) * h * bytes;
  std::vector<uint8_t> out(out_size);
  void* ctx = earlydec::init_decoder(w, h, nullptr);
  if (ctx == nullptr) return 0;
  earlydec::set_post_filter(ctx, filter);
  earlydec::output_setup(ctx, 0, flip ? 1 : 0, format, static_cast<int32_t>(out_size));

  // Pictures are separated by the bytes "PIC!".
  size_t begin = 0;
  while (begin <= size) {
    size_t end = begin;
    while (end + 4 <= size && std::memcmp(data + end, "PIC!", 4) != 0) ++end;
    if (end + 4 > size) end = size;
    std::vector<uint8_t> picture(data + begin, data + end);
    if (!picture.empty())
      earlydec::decode(ctx, picture.data(), out.data(), static_cast<int32_t>(picture.size()));
    begin = end + 4;
  }
  earlydec::exit_decoder(ctx);
  return 0;
}
