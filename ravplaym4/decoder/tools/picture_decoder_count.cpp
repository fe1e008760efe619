// Decodes a stream file of the picture decoder a number of times and nothing
// else, so that an instruction counter run around this program (callgrind)
// counts the decoder alone. The decoder's benchmark runs it: libavcodec's
// libraries cannot be loaded under valgrind here, so the count needs a process
// of its own.
//
// Usage: picture-decoder-count STREAM WIDTH HEIGHT PASSES
// STREAM holds blocks, each a 32-bit little-endian block type, a 32-bit
// little-endian length and that many bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ravplaym4/decoder/picture_decoder.h"
#include "platform/program_start.h"

namespace {

struct Block {
  int type;
  std::vector<uint8_t> bytes;
};

bool read_u32(FILE* f, uint32_t* v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

}  // namespace

// Kept out of line and unmangled so the counter can be told to count inside
// it only (callgrind --toggle-collect=decode_stream_passes).
extern "C" __attribute__((noinline)) int decode_stream_passes(const std::vector<Block>& blocks,
                                                              int width, int height, int passes,
                                                              uint8_t* out) {
  int pictures = 0;
  const DecoderParams p{15, 15, 20, 25, 1, 0, width, height, 0x10002};
  for (int k = 0; k < passes; ++k) {
    PictureDecoder* d = CreatePictureDecoder(&p);
    if (!d) return -1;
    for (const Block& b : blocks) pictures += DecodeBlock(d, b.bytes.data(), b.type, out);
    DestroyPictureDecoder(d);
  }
  return pictures;
}

int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 5) {
    std::fprintf(stderr, "usage: picture-decoder-count STREAM WIDTH HEIGHT PASSES\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), passes = std::atoi(argv[4]);
  if (width <= 0 || height <= 0 || width > 720 || height > 576 || passes <= 0) {
    std::fprintf(stderr, "picture-decoder-count: bad size or pass count\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<Block> blocks;
  uint32_t type, length;
  while (read_u32(f, &type)) {
    if (!read_u32(f, &length) || length > (1u << 24)) {
      std::fprintf(stderr, "picture-decoder-count: %s is cut short or damaged\n", argv[1]);
      std::fclose(f);
      return 1;
    }
    Block b{int(type), std::vector<uint8_t>(length)};
    if (std::fread(b.bytes.data(), 1, length, f) != length) {
      std::fprintf(stderr, "picture-decoder-count: %s is cut short\n", argv[1]);
      std::fclose(f);
      return 1;
    }
    blocks.push_back(std::move(b));
  }
  std::fclose(f);
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 3 / 2 * 3);
  const int pictures = decode_stream_passes(blocks, width, height, passes, out.data());
  if (pictures < 0) {
    std::fprintf(stderr, "picture-decoder-count: the decoder refused the size\n");
    return 1;
  }
  std::printf("%d pictures\n", pictures);
  return 0;
}
