#include "encboard/aviformat/avi_reader.h"

#include "platform/files.h"

namespace aviformat {

namespace {
bool read_at(plat::File& f, uint64_t off, void* buf, size_t n) {
  return f.pread(buf, n, off) == int64_t(n);
}
}  // namespace

std::optional<AviSummary> read_summary(std::string_view win_path) {
  auto f = plat::File::open(win_path, plat::File::Mode::Read);
  if (!f) return std::nullopt;
  uint8_t h[kHeaderSize];
  if (!read_at(*f, 0, h, sizeof h)) return std::nullopt;
  if (rd32(h) != fourcc("RIFF") || rd32(h + 8) != fourcc("AVI ")) return std::nullopt;
  AviSummary s;
  s.riff_size = rd32(h + kRiffSize);
  s.streams = rd32(h + kAvihStreams);
  s.total_frames = rd32(h + kAvihTotalFrames);
  s.width = rd32(h + kAvihWidth);
  s.height = rd32(h + kAvihHeight);
  s.scale = rd32(h + kVidsScale);
  s.rate = rd32(h + kVidsRate);
  s.video_length = rd32(h + kVidsLength);
  if (s.streams >= 2) s.speech_length = rd32(h + kAudsLength);
  s.movi_size = rd32(h + kMoviSizeOffset);
  s.file_size = uint64_t(f->size());
  return s;
}

std::vector<ChunkRef> walk_chunks(std::string_view win_path) {
  std::vector<ChunkRef> out;
  auto f = plat::File::open(win_path, plat::File::Mode::Read);
  if (!f) return out;
  const uint64_t size = uint64_t(f->size());
  uint8_t movi[8];
  uint64_t end = size;
  if (read_at(*f, kMoviListOffset, movi, 8) && rd32(movi) == fourcc("LIST")) {
    const uint64_t listed = uint64_t(kMoviIdOffset) + rd32(movi + 4);
    if (listed > kFirstChunkOffset && listed <= size) end = listed;
  }
  uint64_t pos = kFirstChunkOffset;
  while (pos + 8 <= end) {
    uint8_t head[8];
    if (!read_at(*f, pos, head, 8)) break;
    const uint32_t id = rd32(head);
    const uint32_t len = rd32(head + 4);
    if (id != fourcc("00db") && id != fourcc("00dc") && id != fourcc("01wb")) break;
    if (len >= kMaxChunk) break;
    if (pos + 8 + len > size) break;  // cut short
    out.push_back(ChunkRef{id, len, pos});
    // Picture data is padded to an even length; speech is not.
    const uint64_t data = id == fourcc("01wb") ? len : (uint64_t(len) + 1) & ~uint64_t(1);
    pos += 8 + data;
  }
  return out;
}

std::optional<std::vector<IndexEntry>> read_index(std::string_view win_path) {
  auto f = plat::File::open(win_path, plat::File::Mode::Read);
  if (!f) return std::nullopt;
  uint8_t movi[8];
  if (!read_at(*f, kMoviListOffset, movi, 8) || rd32(movi) != fourcc("LIST")) return std::nullopt;
  const uint64_t at = uint64_t(kMoviIdOffset) + rd32(movi + 4);
  uint8_t head[8];
  if (at < kFirstChunkOffset || !read_at(*f, at, head, 8) || rd32(head) != fourcc("idx1"))
    return std::nullopt;
  const uint32_t bytes = rd32(head + 4);
  if (bytes % 16 != 0 || at + 8 + bytes > uint64_t(f->size())) return std::nullopt;
  std::vector<uint8_t> raw(bytes);
  if (bytes && !read_at(*f, at + 8, raw.data(), bytes)) return std::nullopt;
  std::vector<IndexEntry> out(bytes / 16);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = raw.data() + i * 16;
    out[i] = IndexEntry{rd32(p), rd32(p + 4), rd32(p + 8), rd32(p + 12)};
  }
  return out;
}

}  // namespace aviformat
