// libFuzzer target for the recording file's readers: the fixed header, the
// chunk walk and the idx1 index, over any bytes a file may hold (cut short,
// damaged, or not a recording at all). Every answer must stay inside the
// bytes given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "encboard/aviformat/avi_reader.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto s = aviformat::read_summary(bytes)) {
    check(s->file_size == size && size >= aviformat::kHeaderSize);
    check(s->has_speech_stream || s->speech_length == 0);
  }
  uint64_t last_end = aviformat::kFirstChunkOffset;
  for (const auto& c : aviformat::walk_chunks(bytes)) {
    check(c.position == last_end);  // chunk after chunk, no gaps
    check(c.size < aviformat::kMaxChunk);
    check(c.position + 8 + c.size <= size);
    const bool speech = c.id == aviformat::fourcc("01wb");
    last_end = c.position + 8 + (speech ? c.size : (uint64_t(c.size) + 1) & ~uint64_t(1));
  }
  if (auto idx = aviformat::read_index(bytes)) check(aviformat::kFirstChunkOffset + idx->size() * 16 <= size);
  return 0;
}
