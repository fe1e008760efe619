/*
 * Parses a recording's header, chunk sequence and idx1 index, with all parsing written once
 * against ByteSource. The path and span overloads only wrap their input in a file or memory source
 * and pass it on. The chunk walk and the index lookup both start from the movi list's size field,
 * but the walk falls back to the file's size when that field is unusable, while the lookup gives
 * up. Nothing is kept between calls.
 */
#include "encboard/aviformat/avi_reader.h"

#include <cstring>
#include <functional>

#include "platform/files.h"

namespace aviformat {

namespace {

class FileSource : public ByteSource {
 public:
  // The size is taken once, here; a negative size counts as 0, so no byte can then be read. The
  // file is held by reference and must outlive the source.
  explicit FileSource(plat::File& f) : f_(f), size_(f.size() < 0 ? 0 : uint64_t(f.size())) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t off, void* buf, size_t n) const override {
    // Comparing n with size_ - off avoids an off + n that could wrap; a short read counts as
    // failure.
    return off <= size_ && n <= size_ - off && f_.pread(buf, n, off) == int64_t(n);
  }

 private:
  plat::File& f_;
  uint64_t size_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> b) : b_(b) {}
  uint64_t size() const override { return b_.size(); }
  bool read(uint64_t off, void* buf, size_t n) const override {
    if (off > b_.size() || n > b_.size() - off) return false;
    if (n) std::memcpy(buf, b_.data() + off, n);
    return true;
  }

 private:
  std::span<const uint8_t> b_;
};

// The file is open only while f runs, so f's result must not refer to the source. `none` is the
// answer when the open fails.
template <class T, class F>
T with_file(std::string_view win_path, T none, F&& f) {
  auto file = plat::File::open(win_path, plat::File::Mode::Read);
  if (!file) return none;
  FileSource src(*file);
  return f(src);
}

// The end of the movi data as its list gives it, when that lies inside the
// file and past the header; else nullopt.
std::optional<uint64_t> listed_movi_end(const ByteSource& src) {
  uint8_t movi[8];
  if (!src.read(kMoviListOffset, movi, 8) || rd32(movi) != fourcc("LIST")) return std::nullopt;
  // The sum is 64-bit, so a huge size field cannot wrap; callers check the range.
  return uint64_t(kMoviIdOffset) + rd32(movi + 4);
}

}  // namespace

std::optional<AviSummary> read_summary(const ByteSource& src) {
  uint8_t h[kHeaderSize];
  if (!src.read(0, h, sizeof h)) return std::nullopt;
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
  // The speech stream is there when its list is, whatever the count says.
  s.has_speech_stream = rd32(h + kSpeechListOffset) == fourcc("LIST") &&
                        rd32(h + kSpeechListOffset + 8) == fourcc("strl") &&
                        rd32(h + kAudsType) == fourcc("auds");
  if (s.has_speech_stream) s.speech_length = rd32(h + kAudsLength);
  s.movi_size = rd32(h + kMoviSizeOffset);
  s.file_size = src.size();
  return s;
}

void for_each_chunk(const ByteSource& src, const std::function<bool(const ChunkRef&)>& visit) {
  const uint64_t size = src.size();
  uint64_t end = size;
  // A header still holding size 4 gives 2044 + 4 = 2048, which is not past the first chunk, so the
  // walk runs to the file's end.
  if (auto listed = listed_movi_end(src); listed && *listed > kFirstChunkOffset && *listed <= size) end = *listed;
  uint64_t pos = kFirstChunkOffset;
  while (pos + 8 <= end) {
    uint8_t head[8];
    if (!src.read(pos, head, 8)) break;
    const uint32_t id = rd32(head);
    const uint32_t len = rd32(head + 4);
    // This also ends a walk bounded by the file's size when it reaches idx1.
    if (id != fourcc("00db") && id != fourcc("00dc") && id != fourcc("01wb")) break;
    if (len >= kMaxChunk) break;
    if (pos + 8 + len > size) break;  // cut short
    if (!visit(ChunkRef{id, len, pos})) break;
    // Picture data is padded to an even length; speech is not.
    const uint64_t data = id == fourcc("01wb") ? len : (uint64_t(len) + 1) & ~uint64_t(1);
    // Five data bytes advance 14 for a picture, 13 for speech. Even an empty chunk advances 8, so
    // the loop ends.
    pos += 8 + data;
  }
}

std::vector<ChunkRef> walk_chunks(const ByteSource& src) {
  std::vector<ChunkRef> out;
  for_each_chunk(src, [&](const ChunkRef& c) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::optional<std::vector<IndexEntry>> read_index(const ByteSource& src) {
  const auto at = listed_movi_end(src);
  uint8_t head[8];
  // An end of exactly 2048 is accepted: an empty movi list has its index there.
  if (!at || *at < kFirstChunkOffset || !src.read(*at, head, 8) || rd32(head) != fourcc("idx1"))
    return std::nullopt;
  const uint32_t bytes = rd32(head + 4);
  // Checked before the allocation, so a damaged size cannot ask for more than the file holds.
  if (bytes % 16 != 0 || *at + 8 + bytes > src.size()) return std::nullopt;
  std::vector<uint8_t> raw(bytes);
  if (bytes && !src.read(*at + 8, raw.data(), bytes)) return std::nullopt;
  std::vector<IndexEntry> out(bytes / 16);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = raw.data() + i * 16;
    // Offsets stay relative to "movi": add 2044 to compare with ChunkRef::position.
    out[i] = IndexEntry{rd32(p), rd32(p + 4), rd32(p + 8), rd32(p + 12)};
  }
  return out;
}

std::optional<AviSummary> read_summary(std::string_view win_path) {
  return with_file(win_path, std::optional<AviSummary>{}, [](const ByteSource& s) { return read_summary(s); });
}
void for_each_chunk(std::string_view win_path, const std::function<bool(const ChunkRef&)>& visit) {
  // The 0 only gives with_file a type to return; a file that does not open yields no visits.
  with_file(win_path, 0, [&](const ByteSource& s) {
    for_each_chunk(s, visit);
    return 0;
  });
}
std::vector<ChunkRef> walk_chunks(std::string_view win_path) {
  return with_file(win_path, std::vector<ChunkRef>{}, [](const ByteSource& s) { return walk_chunks(s); });
}
std::optional<std::vector<IndexEntry>> read_index(std::string_view win_path) {
  return with_file(win_path, std::optional<std::vector<IndexEntry>>{},
                   [](const ByteSource& s) { return read_index(s); });
}

std::optional<AviSummary> read_summary(std::span<const uint8_t> bytes) { return read_summary(MemorySource(bytes)); }
std::vector<ChunkRef> walk_chunks(std::span<const uint8_t> bytes) { return walk_chunks(MemorySource(bytes)); }
std::optional<std::vector<IndexEntry>> read_index(std::span<const uint8_t> bytes) {
  return read_index(MemorySource(bytes));
}

}  // namespace aviformat
