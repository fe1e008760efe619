#include "reeldesk/repair/avi_index.h"

#include <cstring>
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

}  // namespace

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
  return std::memcmp(tag, "idx1", 4) != 0;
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

  std::vector<IndexEntry> entries;
  uint32_t pictures = 0, speech_bytes = 0, largest_picture = 0, largest_speech = 0;
  uint64_t pos = kFirstChunkOffset;  // where the next chunk head stands
  while (pos + 8 <= length) {
    uint8_t head[8];
    if (f->pread(head, 8, pos) != 8) break;
    const uint32_t id = rd32(head);
    const uint32_t len = rd32(head + 4);
    const bool picture = id == fourcc("00dc") || id == fourcc("00db");
    const bool speech = id == fourcc("01wb");
    if (!picture && !speech) break;  // "idx1", an old index, or anything unknown
    if (len >= kMaxChunk) break;
    // A chunk whose data the cut left incomplete is not indexed; the index
    // takes its place.
    if (pos + 8 + len > length) break;
    // Index offsets are 32-bit: a chunk beyond their reach ends the walk.
    if (pos + 8 + len + 1 - kMoviIdOffset > 0xFFFFFFFFull) break;
    entries.push_back({id, id == fourcc("00dc") ? 0u : kIndexKeyFlag, uint32_t(pos - kMoviIdOffset), len});
    if (picture) {
      ++pictures;
      if (len > largest_picture) largest_picture = len;
    } else {
      speech_bytes += len;
      if (len > largest_speech) largest_speech = len;
    }
    // The recorder rounds picture data up to an even length (standard AVI).
    pos += 8 + len + (picture ? (len & 1) : 0);
  }
  // A pad byte the cut took off is written back as part of the movi data.
  rep.cut_bytes = length > pos ? length - pos : 0;

  std::vector<uint8_t> index(8 + entries.size() * 16);
  std::memcpy(index.data(), "idx1", 4);
  wr32(index.data() + 4, uint32_t(entries.size() * 16));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = index.data() + 8 + i * 16;
    wr32(e, entries[i].id);
    wr32(e + 4, entries[i].flags);
    wr32(e + 8, entries[i].offset);
    wr32(e + 12, entries[i].size);
  }
  const uint64_t end = pos + index.size();
  const uint32_t largest = largest_picture > largest_speech ? largest_picture : largest_speech;
  bool ok = f->pwrite(index.data(), index.size(), pos) == int64_t(index.size()) && f->truncate(end) &&
            put32(*f, kRiffSize, uint32_t(end)) && put32(*f, kAvihTotalFrames, pictures) &&
            put32(*f, kAvihSuggestedBuffer, largest) && put32(*f, kVidsLength, pictures) &&
            put32(*f, kVidsSuggestedBuffer, largest_picture) && put32(*f, kAudsLength, speech_bytes) &&
            put32(*f, kAudsSuggestedBuffer, largest_speech) &&
            put32(*f, kMoviSizeOffset, uint32_t(pos - kMoviIdOffset)) && f->flush();
  f->unlock();
  rep.entries = uint32_t(entries.size());
  rep.pictures = pictures;
  rep.speech_bytes = speech_bytes;
  rep.file_size = end;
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
    case R::WriteFailed: return "writing the index failed";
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
