#include "reeldesk/repair/avi_index.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "platform/files.h"

namespace reeldesk {

using namespace aviformat;

namespace {

bool has_fixed_avi_header(plat::File& f) {
  uint8_t head[12], movi[12];
  if (f.pread(head, 12, 0) != 12 || f.pread(movi, 12, kMoviListOffset) != 12) return false;
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0 &&
         std::memcmp(movi, "LIST", 4) == 0 && std::memcmp(movi + 8, "movi", 4) == 0;
}

bool put32(plat::File& f, uint64_t off, uint32_t v) {
  uint8_t b[4];
  wr32(b, v);
  return f.pwrite(b, 4, off) == 4;
}

bool is_picture_id(uint32_t id) { return id == fourcc("00dc") || id == fourcc("00db"); }
bool is_speech_id(uint32_t id) { return id == fourcc("01wb"); }
bool is_chunk_id(uint32_t id) { return is_picture_id(id) || is_speech_id(id); }
bool is_index_id(uint32_t id) { return id == fourcc("idx1") || id == fourcc(" idx"); }

// How a kind of recording lays out its chunks. The recorder's own files pad
// picture data to an even length and write speech unpadded; the remote
// client's files are standard AVI files, every chunk padded, with pictures
// of any size.
struct Layout {
  bool speech_padded = false;
  uint32_t min_picture = kMinChunk;      // smallest picture a writer makes (fill frames aside)
  uint32_t max_speech = kMaxSpeechChunk;  // speech chunks stay below this
  bool mp42_pictures = false;             // every picture is "00dc": key pictures are told by their data
};
constexpr Layout kRecorderLayout{false, kMinChunk, kMaxSpeechChunk, false};
constexpr Layout kStandardLayout{true, 1, kMaxChunk, true};

// The layout of a fixed-header file, told by the handler of its video stream.
Layout layout_of(plat::File& f) {
  uint8_t handler[4];
  if (f.pread(handler, 4, kVidsHandler) == 4 && std::memcmp(handler, "MP42", 4) == 0) return kStandardLayout;
  return kRecorderLayout;
}

// A chunk head as the walk sees it.
struct Head {
  uint32_t id = 0;
  uint32_t len = 0;
  // A known id with a length a chunk can have.
  bool chunk() const { return is_chunk_id(id) && len < kMaxChunk; }
  // What the file's writer makes: fill frames (no data) or pictures of at
  // least the layout's smallest size, speech below its largest. Resynchronising
  // after damage accepts only these.
  bool written_by_writer(const Layout& l) const {
    if (is_picture_id(id)) return len == 0 || (len >= l.min_picture && len < kMaxChunk);
    return is_speech_id(id) && len > 0 && len < l.max_speech;
  }
  // Where the next head stands: picture data is rounded up to an even length
  // (standard AVI); the recorder's speech is not padded.
  uint64_t next(uint64_t pos, const Layout& l) const { return pos + 8 + len + (pads(l) ? (len & 1) : 0); }
  bool pads(const Layout& l) const { return is_picture_id(id) || l.speech_padded; }
};

// Files are read in blocks of this size: a walk over a recording of small
// chunks then costs about what copying the file costs, not a read per chunk.
constexpr size_t kBlock = size_t(1) << 18;

// Reads the chunk structure of the file through one block buffer: heads one
// by one for the walk, bytes one by one when it looks for the next chunk
// after damage. A read outside the buffer fills it from that place on.
class ChunkReader {
 public:
  ChunkReader(plat::File& f, uint64_t length, const Layout& layout) : f_(f), length_(length), layout_(layout) {}
  const Layout& layout() const { return layout_; }

  // The first data byte of the chunk whose head stands at `pos`.
  std::optional<uint8_t> first_byte(uint64_t pos) {
    uint8_t b = 0;
    if (pos + 9 > length_ || !read(pos + 8, &b, 1)) return std::nullopt;
    return b;
  }

  std::optional<Head> head(uint64_t pos) {
    uint8_t b[8];
    if (pos + 8 > length_ || !read(pos, b, 8)) return std::nullopt;
    return Head{rd32(b), rd32(b + 4)};
  }

  // The first position at or after `from` where the recorder's chunks go on:
  // a head the recorder writes whose successor is a chunk head too, an index,
  // or the end of the file; or an index head. nullopt when there is none.
  std::optional<uint64_t> resync(uint64_t from) {
    for (uint64_t q = from; q + 8 <= length_; ++q) {
      uint8_t id[4];
      if (!read(q, id, 4)) return std::nullopt;
      const uint32_t v = rd32(id);
      if (!is_chunk_id(v) && !is_index_id(v)) continue;
      auto h = head(q);
      if (!h) return std::nullopt;
      if (is_index_id(v)) {
        if (h->len % 16 == 0) return q;
        continue;
      }
      if (!h->written_by_writer(layout_)) continue;
      const uint64_t n = h->next(q, layout_);
      if (n > length_ + (h->pads(layout_) ? 1 : 0)) continue;  // the cut may take a pad byte
      if (n + 8 > length_) return q;
      auto nh = head(n);
      if (nh && (nh->chunk() || is_index_id(nh->id))) return q;
    }
    return std::nullopt;
  }

 private:
  bool read(uint64_t pos, uint8_t* out, size_t n) {
    if (pos < buf_pos_ || pos + n > buf_pos_ + buf_.size()) {
      buf_.resize(kBlock);
      const int64_t got = f_.pread(buf_.data(), kBlock, pos);
      if (got < 0) {
        buf_.clear();
        return false;
      }
      buf_.resize(size_t(got));
      buf_pos_ = pos;
      if (pos + n > buf_pos_ + buf_.size()) return false;
    }
    std::memcpy(out, buf_.data() + (pos - buf_pos_), n);
    return true;
  }

  plat::File& f_;
  uint64_t length_;
  Layout layout_;
  std::vector<uint8_t> buf_;
  uint64_t buf_pos_ = 0;
};

// True when the 8 bytes at `pos` look like a head that was damaged in place
// (zeroed, a known id with a broken length, or a broken id whose length still
// leads to `resumed`), so that the chunk before it keeps its length.
bool damaged_head(const Head& h, uint64_t pos, uint64_t resumed) {
  if (h.id == 0 && h.len == 0) return true;
  if (is_chunk_id(h.id)) return true;
  const uint64_t plain = pos + 8 + h.len;
  return plain == resumed || plain + (h.len & 1) == resumed;
}

// The entries of the index being built, kept small: a chunk that follows the
// one before it (nearly all of them) takes 4 bytes, its kind, key flag and
// length (below kMaxChunk); one at another place (after damage) keeps its
// offset aside too.
// The idx1 chunk is made from them a block at a time while it is written,
// so no image of the whole index is held in memory.
class IndexEntries {
 public:
  // Room for a chunk per KiB of a file of `length` bytes, so that the list
  // hardly ever moves: the pages of room that are never written are never
  // touched.
  IndexEntries(uint64_t length, const Layout& layout) : speech_padded_(layout.speech_padded) {
    words_.reserve(size_t(std::min<uint64_t>(length, 1ull << 32) >> 10));
  }
  void push_back(const IndexEntry& e) {
    const uint32_t kind = e.id == fourcc("00dc") ? 0 : e.id == fourcc("00db") ? 1 : 2;
    const bool jump = words_.empty() || e.offset != next_offset_;
    if (jump) jumps_.push_back({words_.size(), e.offset});
    words_.push_back(kind << 30 | (e.flags == kIndexKeyFlag ? 1u << 29 : 0) | e.size);
    next_offset_ = following(e.offset, kind, e.size);
  }
  size_t size() const { return words_.size(); }
  // The bytes of the idx1 chunk, its head included.
  uint64_t chunk_bytes() const { return 8 + 16 * uint64_t(words_.size()); }
  // Writes bytes [from, to) of the idx1 chunk to the file, byte 0 of the
  // chunk standing at `at`. False when a write fails.
  bool write(plat::File& f, uint64_t at, uint64_t from, uint64_t to) {
    block_.resize(kBlock);
    uint64_t block_at = 0;  // chunk position of block[0]
    size_t fill = 0;
    auto flush = [&] {
      const uint64_t a = std::max(from, block_at), b = std::min(to, block_at + fill);
      const bool ok = a >= b || f.pwrite(block_.data() + (a - block_at), size_t(b - a), at + a) == int64_t(b - a);
      block_at += fill;
      fill = 0;
      return ok;
    };
    std::memcpy(block_.data(), "idx1", 4);
    wr32(block_.data() + 4, uint32_t(16 * words_.size()));
    fill = 8;
    uint32_t offset = 0;
    size_t jump = 0;
    for (size_t i = 0; i < words_.size() && block_at < to; ++i) {
      if (jump < jumps_.size() && jumps_[jump].first == i) offset = jumps_[jump++].second;
      const uint32_t w = words_[i], kind = w >> 30, len = w & ((1u << 29) - 1);
      if (fill + 16 > block_.size() && !flush()) return false;
      uint8_t* e = block_.data() + fill;
      wr32(e, kind == 0 ? fourcc("00dc") : kind == 1 ? fourcc("00db") : fourcc("01wb"));
      wr32(e + 4, w & (1u << 29) ? kIndexKeyFlag : 0);
      wr32(e + 8, offset);
      wr32(e + 12, len);
      fill += 16;
      offset = following(offset, kind, len);
    }
    return flush();
  }

 private:
  // Where the chunk after one at `offset` stands: pictures are padded to an
  // even length, speech as the layout says.
  uint32_t following(uint32_t offset, uint32_t kind, uint32_t len) const {
    return offset + 8 + len + (kind < 2 || speech_padded_ ? (len & 1) : 0);
  }
  bool speech_padded_ = false;
  std::vector<uint32_t> words_;
  std::vector<std::pair<size_t, uint32_t>> jumps_;  // entry number, offset
  std::vector<uint8_t> block_;                       // what write() makes, a block at a time
  uint32_t next_offset_ = 0;
};

// The walk: chunk after chunk from byte 2048. A chunk counts when the head
// after it is a chunk head, an index, or the end of the file. Where the
// chain breaks (a zeroed block, a damaged id or length) the walk goes on at
// the next place where the writer's chunks follow each other again.
// keep(at, head) is called for every chunk that counts, drop(from, to) for
// every stretch passed over; the result is where the walk stopped (where an
// index goes). `beyond_reach` gets the bytes past the 4 GB reach of an index.
template <class Keep, class Drop>
uint64_t walk_chunks(ChunkReader& reader, uint64_t length, Keep keep, Drop drop, uint64_t& beyond_reach) {
  uint64_t pos = kFirstChunkOffset;  // where the next chunk head stands
  while (pos + 8 <= length) {
    auto h = reader.head(pos);
    if (!h) break;
    if (is_index_id(h->id)) break;  // an old or partial index: the new one replaces it
    if (!h->chunk()) {
      // Damage where a head should stand: go on at the next chunk, or stop
      // when none follows (the tail is then cut).
      auto q = reader.resync(pos + 1);
      if (!q) break;
      drop(pos, *q);
      pos = *q;
      continue;
    }
    const uint64_t end = pos + 8 + h->len;
    // Index offsets are 32-bit: a chunk beyond their reach ends the walk.
    if (end + 1 - kMoviIdOffset > 0xFFFFFFFFull) {
      beyond_reach = length - pos;
      break;
    }
    const uint64_t next = h->next(pos, reader.layout());
    if (end > length) {
      // A chunk the end of the file cut: the index takes its place, unless
      // its length is what is damaged and whole chunks follow.
      auto q = reader.resync(pos + 8);
      if (!q) break;
      drop(pos, *q);
      pos = *q;
      continue;
    }
    if (next + 8 > length) {  // the last chunk (a pad byte the cut took off is written back)
      keep(pos, *h);
      pos = next;
      break;
    }
    auto nh = reader.head(next);
    if (nh && (nh->chunk() || is_index_id(nh->id))) {
      keep(pos, *h);
      pos = next;
      continue;
    }
    // The chain breaks after this chunk: either its own length is damaged
    // or the head after it is.
    auto q = reader.resync(pos + 8);
    if (!q) {  // nothing whole follows: this is the last chunk
      keep(pos, *h);
      pos = next;
      continue;
    }
    if (*q >= next && nh && damaged_head(*nh, next, *q)) {
      keep(pos, *h);
      drop(next, *q);
    } else {
      drop(pos, *q);
    }
    pos = *q;
  }
  return std::min(pos, length + 1);
}

}  // namespace

AviChunkCount count_avi_chunks(std::string_view path) {
  AviChunkCount c;
  auto f = plat::File::open(path, plat::File::Mode::Read);
  if (!f || !has_fixed_avi_header(*f)) return c;
  c.walked = true;
  const uint64_t length = uint64_t(std::max<int64_t>(0, f->size()));
  ChunkReader reader(*f, length, layout_of(*f));
  uint64_t beyond = 0;
  walk_chunks(
      reader, length,
      [&](uint64_t, const Head& h) {
        ++c.entries;
        if (!is_picture_id(h.id)) return;
        ++c.frames;
        if (h.len > 0) ++c.pictures;
      },
      [](uint64_t, uint64_t) {}, beyond);
  return c;
}

bool AviIndexMissing(std::string_view path) {
  auto f = plat::File::open(path, plat::File::Mode::Read);
  if (!f) return false;
  const int64_t size = f->size();
  if (size <= int64_t(kHeaderSize)) return false;
  uint8_t list[8];
  if (f->pread(list, 8, kMoviListOffset) != 8 || std::memcmp(list, "LIST", 4) != 0) return false;
  const uint64_t pos = uint64_t(kMoviIdOffset) + rd32(list + 4);
  if (pos < kHeaderSize) return false;
  uint8_t tag[8] = {};
  // A read beyond the end leaves no "idx1": the index is missing.
  if (f->pread(tag, 8, pos) != 8) return true;
  if (std::memcmp(tag, "idx1", 4) != 0) return true;
  // An index that runs past the end of the file, or whose entries point at
  // chunks beyond it, is no index to play by: it is rebuilt.
  const uint64_t bytes = rd32(tag + 4);
  if (bytes % 16 != 0 || pos + 8 + bytes > uint64_t(size)) return true;
  // The entries are read a block at a time (a block holds whole entries).
  std::vector<uint8_t> idx(static_cast<size_t>(std::min<uint64_t>(bytes, kBlock)));
  for (uint64_t at = 0; at < bytes; at += idx.size()) {
    const size_t n = size_t(std::min<uint64_t>(bytes - at, idx.size()));
    if (f->pread(idx.data(), n, pos + 8 + at) != int64_t(n)) return true;
    for (size_t i = 0; i < n; i += 16) {
      const uint64_t end = uint64_t(kMoviIdOffset) + rd32(&idx[i + 8]) + 8 + rd32(&idx[i + 12]);
      if (end > pos) return true;
    }
  }
  return false;
}

AviIndexCheck check_avi_index(std::string_view path) {
  AviIndexCheck c;
  if (AviIndexMissing(path)) return c;
  auto f = plat::File::open(path, plat::File::Mode::Read);
  if (!f || !has_fixed_avi_header(*f)) return c;
  const uint64_t length = uint64_t(std::max<int64_t>(0, f->size()));
  uint8_t list[8];
  if (f->pread(list, 8, kMoviListOffset) != 8) return c;
  const uint64_t pos = uint64_t(kMoviIdOffset) + rd32(list + 4);
  uint8_t tag[8] = {};
  if (f->pread(tag, 8, pos) != 8 || std::memcmp(tag, "idx1", 4) != 0) return c;
  c.indexed = true;
  const uint64_t bytes = rd32(tag + 4);
  // The index is read a block at a time; the heads it points at through the
  // walk's block reader, since entries follow the chunks in file order.
  ChunkReader chunks(*f, length, layout_of(*f));
  std::vector<uint8_t> idx(static_cast<size_t>(std::min<uint64_t>(bytes, kBlock)));
  for (uint64_t at = 0; at < bytes; at += idx.size()) {
    const size_t n = size_t(std::min<uint64_t>(bytes - at, idx.size()));
    if (f->pread(idx.data(), n, pos + 8 + at) != int64_t(n)) {
      c.indexed = false;
      return c;
    }
    for (size_t i = 0; i < n; i += 16) {
      ++c.entries;
      const uint64_t head_at = uint64_t(kMoviIdOffset) + rd32(&idx[i + 8]);
      const auto h = chunks.head(head_at);
      if (h && h->id == rd32(&idx[i]) && h->len == rd32(&idx[i + 12])) continue;
      if (c.damaged++ == 0) c.first_damaged = head_at;
    }
  }
  return c;
}

AviRebuildReport rebuild_avi_index(std::string_view path) {
  using R = AviRebuildReport::Result;
  AviRebuildReport rep;
  if (!plat::file_exists(path)) return rep;
  // The recorder holds a write lock on the file it is writing.
  if (plat::is_write_locked(path)) {
    rep.result = R::InUse;
    return rep;
  }
  auto f = plat::File::open(path, plat::File::Mode::ReadWrite);
  if (!f) return rep;
  if (!f->lock_write()) {
    rep.result = R::InUse;
    return rep;
  }
  const uint64_t length = uint64_t(f->size());
  rep.file_size = length;
  if (length <= kHeaderSize + 9) {
    rep.result = R::TooShort;
    return rep;
  }
  if (!has_fixed_avi_header(*f)) {
    rep.result = R::NotAvi;
    return rep;
  }

  // The walk: chunk after chunk from byte 2048. A chunk counts when the head
  // after it is a chunk head, an index, or the end of the file. Where the
  // chain breaks (a zeroed block, a damaged id or length) the walk goes on at
  // the next place where the recorder's chunks follow each other again, and
  // notes the bytes it passed over.
  const Layout layout = layout_of(*f);
  ChunkReader reader(*f, length, layout);
  IndexEntries entries(length, layout);
  // Frames are every picture chunk, the empty fill frames that hold the
  // place of a frame the card skipped included: the header counts them, as
  // the recorder's does. Pictures are the chunks that hold one: what the
  // recorder counts in a file's name.
  uint32_t frames = 0, pictures = 0, fill_frames = 0, speech_bytes = 0, largest_picture = 0, largest_speech = 0;
  auto drop = [&](uint64_t from, uint64_t to) {
    if (!rep.dropped.empty() && rep.dropped.back().end == from) rep.dropped.back().end = to;
    else rep.dropped.push_back({from, to});
  };
  // A key picture is "00db" in the recorder's files; the remote client's
  // files name every picture "00dc", and an MP42 picture is a key picture
  // when its first two bits (the picture type) are zero.
  auto key = [&](uint64_t at, const Head& h) {
    if (h.id != fourcc("00dc")) return true;
    if (!layout.mp42_pictures || h.len == 0) return false;
    const auto b = reader.first_byte(at);
    return b && (*b >> 6) == 0;
  };
  auto keep = [&](uint64_t at, const Head& h) {
    entries.push_back({h.id, key(at, h) ? kIndexKeyFlag : 0u, uint32_t(at - kMoviIdOffset), h.len});
    if (is_picture_id(h.id)) {
      ++frames;
      ++(h.len > 0 ? pictures : fill_frames);
      largest_picture = std::max(largest_picture, h.len);
    } else {
      speech_bytes += h.len;
      largest_speech = std::max(largest_speech, h.len);
    }
  };
  uint64_t pos = walk_chunks(reader, length, keep, drop, rep.beyond_reach_bytes);
  // Where the walk stopped the index goes; whatever stood there is cut.
  rep.cut_bytes = length > pos ? length - pos : 0;
  for (const auto& d : rep.dropped) rep.dropped_bytes += d.end - d.begin;

  const uint64_t index_bytes = entries.chunk_bytes();
  const uint64_t end = pos + index_bytes;
  const uint32_t largest = std::max(largest_picture, largest_speech);
  const std::pair<uint32_t, uint32_t> fields[] = {
      // The RIFF size counts what follows the RIFF head, as both writers
      // write it.
      {kRiffSize, uint32_t(end - 8)},
      {kAvihTotalFrames, frames},
      {kAvihSuggestedBuffer, largest},
      {kVidsLength, frames},
      {kVidsSuggestedBuffer, largest_picture},
      {kAudsLength, speech_bytes},
      {kAudsSuggestedBuffer, largest_speech},
      {kMoviSizeOffset, uint32_t(pos - kMoviIdOffset)},
  };

  // The file changes only as a whole. What the new index and header fields
  // overwrite is kept first; the part of the index beyond the old end is
  // written before anything inside the file changes, and the old tail is cut
  // last, so a write that fails (disk full, file-size limit) restores the
  // old bytes and length and leaves the file as it was.
  const uint64_t inside = pos < length ? std::min(end, length) - pos : 0;
  std::vector<uint8_t> old_tail(static_cast<size_t>(inside));
  std::vector<uint8_t> old_fields(std::size(fields) * 4);
  bool saved = inside == 0 || f->pread(old_tail.data(), old_tail.size(), pos) == int64_t(old_tail.size());
  for (size_t i = 0; saved && i < std::size(fields); ++i)
    saved = f->pread(&old_fields[i * 4], 4, fields[i].first) == 4;
  bool ok = saved;
  bool touched = false;
  if (ok && end > length) ok = entries.write(*f, pos, inside, index_bytes);
  if (ok && inside) {
    touched = true;
    ok = entries.write(*f, pos, 0, inside);
  }
  for (size_t i = 0; ok && i < std::size(fields); ++i) {
    touched = true;
    ok = put32(*f, fields[i].first, fields[i].second);
  }
  if (ok) ok = f->flush();
  if (ok && end < length) ok = f->truncate(end);
  if (!ok && saved) {
    if (touched) {
      if (inside) f->pwrite(old_tail.data(), old_tail.size(), pos);
      for (size_t i = 0; i < std::size(fields); ++i) f->pwrite(&old_fields[i * 4], 4, fields[i].first);
    }
    f->truncate(length);
    f->flush();
  }
  f->unlock();
  rep.entries = uint32_t(entries.size());
  rep.pictures = pictures;
  rep.fill_frames = fill_frames;
  rep.speech_bytes = speech_bytes;
  rep.file_size = ok ? end : length;
  rep.result = ok ? R::Rebuilt : R::WriteFailed;
  return rep;
}

bool RebuildAviIndex(std::string_view path) {
  return rebuild_avi_index(path).result == AviRebuildReport::Result::Rebuilt;
}

const char* describe(AviRebuildReport::Result r) {
  using R = AviRebuildReport::Result;
  switch (r) {
    case R::Rebuilt: return "index rebuilt";
    case R::TooShort: return "too short to hold a chunk, left unchanged";
    case R::NotAvi: return "not a recording of the recorder, left unchanged";
    case R::InUse: return "being written by another program, left unchanged";
    case R::CannotOpen: return "cannot be opened for writing";
    case R::WriteFailed: return "writing the index failed, left unchanged";
  }
  return "";
}

}  // namespace reeldesk

namespace reeldesk {
bool IsFixedHeaderAvi(std::string_view path) {
  auto f = plat::File::open(path, plat::File::Mode::Read);
  return f && has_fixed_avi_header(*f);
}
}  // namespace reeldesk
