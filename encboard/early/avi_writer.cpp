/*
 * Packs pictures into AVI chunks in a fixed memory buffer and gives the file out in pieces.
 * append_chunk advances the buffer, the index and the size counters together; take_chunks drains
 * only the buffer, so a header can be built from the counters at any moment. take_index writes out
 * the index, and the call after its last byte saves the finished header and resets the counters.
 * Buffered chunks must be taken before that call, because the reset drops them. Nothing here
 * locks, so callers must serialise access.
 */
#include "encboard/early/avi_writer.h"

#include <algorithm>
#include <cstring>

namespace encboard::early {

namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put4cc(uint8_t* p, const char* s) { std::memcpy(p, s, 4); }
uint32_t fourcc(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kKeyFlag = 16;
constexpr uint32_t kChunkHead = 8;

uint32_t padded(uint32_t size) { return size + (size & 1); }

// append_chunk recognises a filler by this address, not by its bytes, so fillers must be passed as
// kFiller itself.
const uint8_t kFiller[4] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

AviWriter::AviWriter() : buffer_(kBufferSize) { reset(); }

// Leaves final_header_ alone, since take_index fills it just before calling this. movi_size_
// starts at 4 because it counts the "movi" word itself.
void AviWriter::reset() {
  buffered_ = 0;
  index_.clear();
  index_capacity_ = kIndexGrowth;
  index_.reserve(index_capacity_);
  frames_ = 0;
  movi_size_ = 4;
  largest_chunk_ = 0;
  index_sent_ = 0;
  index_started_ = false;
}

void AviWriter::prepare_header() {
  filler_size_ = 4;
  final_header_.clear();
}

bool AviWriter::is_key_picture(const uint8_t* p, uint32_t length) {
  if (length < 4) return false;
  return (p[2] == 1 && p[3] == 1) || (p[0] == 1 && p[1] == 1);
}

// Does not check for room; add_picture has to do so first. A 101-byte picture gives chunk = 105,
// stored as 8 + 106 = 114 bytes.
void AviWriter::append_chunk(uint32_t id, uint32_t flags, const uint8_t* data, uint32_t size) {
  // A picture's chunk holds four zero bytes before the picture; a filler
  // chunk holds its four bytes alone.
  const uint32_t prefix = data == kFiller ? 0 : 4;
  const uint32_t chunk = size + prefix;
  uint8_t* at = buffer_.data() + buffered_;
  put32(at, id);
  put32(at + 4, chunk);
  std::memset(at + kChunkHead, 0, prefix);
  std::memcpy(at + kChunkHead + prefix, data, size);
  if (chunk & 1) at[kChunkHead + chunk] = 0;
  if (index_.size() == index_capacity_) {
    index_capacity_ += kIndexGrowth;
    index_.reserve(index_capacity_);
  }
  // The size recorded here and in the chunk head leaves out the pad byte, while the offset is read
  // before movi_size_ moves past this chunk.
  index_.push_back({id, flags, movi_size_, chunk});
  buffered_ += kChunkHead + padded(chunk);
  movi_size_ += kChunkHead + padded(chunk);
  largest_chunk_ = std::max(largest_chunk_, chunk);
}

bool AviWriter::add_picture(const uint8_t* picture, uint32_t length, uint32_t frame) {
  // Everything this picture adds must fit in the buffer: the fillers for the
  // skipped frame numbers as well as the chunk itself.
  const uint64_t fillers = frame > frames_ + 1 ? frame - frames_ - 1 : 0;
  // With frames_ = 3, frame = 6 and length = 101 there are 2 fillers of 12 bytes, so need is 24 +
  // 114 = 138.
  const uint64_t need = fillers * (kChunkHead + filler_size_) + kChunkHead + padded(length + 4);
  if (buffered_ + need > kBufferSize) return false;
  for (uint64_t i = 0; i < fillers; ++i) append_chunk(fourcc("00dc"), 0, kFiller, filler_size_);
  const bool key = is_key_picture(picture, length);
  append_chunk(fourcc(key ? "00db" : "00dc"), key ? kKeyFlag : 0, picture, length);
  frames_ = frame;
  return true;
}

void AviWriter::build_header(uint8_t* h) const {
  std::memset(h, 0, kHeaderSize);
  const uint32_t index_bytes = static_cast<uint32_t>(index_.size() * 16);
  put4cc(h + 0, "RIFF");
  // The RIFF size is the file's size less the RIFF head, so that readers
  // find the index at the end of the file.
  put32(h + 4, kHeaderSize - 8 + (movi_size_ - 4) + 8 + index_bytes);
  put4cc(h + 8, "AVI ");
  put4cc(h + 12, "LIST");
  // 4 for "hdrl", 8 + 56 for avih and 8 + 116 for the strl list make 192, ending at byte 212 where
  // JUNK begins.
  put32(h + 16, 192);
  put4cc(h + 20, "hdrl");
  put4cc(h + 24, "avih");
  put32(h + 28, 56);
  uint8_t* m = h + 32;
  put32(m + 0, 40000);
  put32(m + 12, 0x810);
  put32(m + 16, frames_);
  put32(m + 24, 1);
  put32(m + 28, largest_chunk_);
  put32(m + 32, kWidth);
  put32(m + 36, kHeight);
  put4cc(h + 88, "LIST");
  put32(h + 92, 116);
  put4cc(h + 96, "strl");
  put4cc(h + 100, "strh");
  put32(h + 104, 56);
  uint8_t* s = h + 108;
  put4cc(s + 0, "vids");
  put4cc(s + 4, "OMP4");
  put32(s + 20, 40);
  put32(s + 24, 1000);
  put32(s + 32, frames_);
  put32(s + 36, largest_chunk_);
  put16(s + 52, kWidth);
  put16(s + 54, kHeight);
  put4cc(h + 164, "strf");
  put32(h + 168, 40);
  uint8_t* b = h + 172;
  put32(b + 0, 40);
  put32(b + 4, kWidth);
  put32(b + 8, kHeight);
  put16(b + 12, 1);
  put16(b + 14, 16);
  put4cc(b + 16, "WPQW");
  put32(b + 20, kWidth * kHeight * 2);
  put4cc(h + 212, "JUNK");
  // 220 + 1816 = 2036, which puts the "movi" word at 2044 and the first chunk at kHeaderSize.
  put32(h + 216, 1816);
  put4cc(h + 2036, "LIST");
  put32(h + 2040, movi_size_);
  put4cc(h + 2044, "movi");
}

void AviWriter::header(uint8_t* out) {
  if (!final_header_.empty()) {
    std::memcpy(out, final_header_.data(), kHeaderSize);
    return;
  }
  build_header(out);
}

uint32_t AviWriter::take_chunks(uint8_t* out, uint32_t capacity) {
  const uint32_t n = std::min(buffered_, capacity);
  std::memcpy(out, buffer_.data(), n);
  // The rest moves to the front because append_chunk writes at buffer_ + buffered_; the ranges can
  // overlap, hence memmove.
  std::memmove(buffer_.data(), buffer_.data() + n, buffered_ - n);
  buffered_ -= n;
  return n;
}

uint32_t AviWriter::take_index(uint8_t* out, uint32_t capacity) {
  const uint32_t index_bytes = static_cast<uint32_t>(index_.size() * 16);
  const uint32_t total = 8 + index_bytes;
  if (index_started_ && index_sent_ >= total) {
    // The whole index has gone: keep the finished file's header for the
    // final header write and empty the writer for the next file.
    final_header_.resize(kHeaderSize);
    build_header(final_header_.data());
    reset();
    return 0;
  }
  index_started_ = true;
  uint32_t n = 0;
  while (n < capacity && index_sent_ < total) {
    uint8_t word[4];
    const uint32_t at = index_sent_;
    if (at < 8) {
      if (at < 4)
        put4cc(word, "idx1");
      else
        put32(word, index_bytes);
    } else {
      // At byte 30, (30 - 8) / 16 picks entry 1 and 22 % 16 / 4 picks flags; in_word is 2, so a
      // piece cut inside a word resumes with its last two bytes.
      const Entry& e = index_[(at - 8) / 16];
      const uint32_t field = ((at - 8) % 16) / 4;
      put32(word, field == 0 ? e.id : field == 1 ? e.flags : field == 2 ? e.offset : e.size);
    }
    const uint32_t in_word = at % 4;
    const uint32_t take = std::min({4 - in_word, capacity - n, total - at});
    std::memcpy(out + n, word + in_word, take);
    n += take;
    index_sent_ += take;
  }
  return n;
}

}  // namespace encboard::early
