// libFuzzer target: DecodeBlock on arbitrary payloads of every block type.
// The first input byte picks the block type, the settings and the quantisers;
// the rest is cut into the sub-blocks the type needs, each framed with a head
// whose length matches what follows (the engine frames sub-blocks this way).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ravplaym4/decoder/picture_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kTypes[8] = {0x1001, 0x1002, 0x1003, 0x1005, 0x1005, 0x1003, 0x1004, 0x1000};
  static const int kSubs[8] = {1, 3, 1, 3, 3, 1, 2, 1};
  const uint8_t control = data[0];
  const int kind = control & 7;
  // Small pictures keep each run short; 16 x 16 puts every sample at an edge.
  static const int kSizes[4][2] = {{16, 16}, {64, 48}, {96, 64}, {176, 144}};
  const int size_kind = ((control >> 5) & 1) | ((data[1] >> 6) & 2);
  const DecoderParams params{15, 15, 20, 25, (control >> 3) & 1, (control >> 4) & 1,
                             kSizes[size_kind][0], kSizes[size_kind][1], 0};
  // One decoder per size and quarter-pel flag, kept across inputs: creating
  // one per input would spend the run in allocation. Memory safety does not
  // depend on the pixels a previous input left in the references.
  static PictureDecoder* decoders[8] = {};
  PictureDecoder*& d = decoders[size_kind * 2 + params.quarter_pel];
  if (!d) d = CreatePictureDecoder(&params);
  if (!d) return 0;
  SetPictureQuality(d, params.quality);
  SetQuantisers(d, (data[1] & 63) - 16, (data[1] * 7) & 63, data[1] & 31);
  SetBPictureMode(d, control >> 6);
  std::vector<uint8_t> sub;
  const uint8_t* p = data + 2;
  size_t left = size - 2;
  for (int k = 0; k < kSubs[kind]; ++k) {
    const size_t len = k + 1 == kSubs[kind] ? left : left / size_t(kSubs[kind] - k);
    uint8_t head[20] = {0x03, 0x10};
    const uint32_t n = uint32_t(len);
    std::memcpy(head + 16, &n, 4);
    sub.insert(sub.end(), head, head + 20);
    sub.insert(sub.end(), p, p + len);
    p += len, left -= len;
  }
  static std::vector<uint8_t> out(size_t(176) * 144 * 3 / 2 * 3);
  // Two blocks: the second predicts from what the first left behind.
  DecodeBlock(d, sub.data(), kTypes[kind], out.data());
  DecodeBlock(d, sub.data(), kTypes[kind], out.data());
  return 0;
}
