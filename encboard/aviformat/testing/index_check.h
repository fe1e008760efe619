// Checks a finished recording the way a player reaches its pictures: every
// idx1 entry must point at a chunk head of its own id and byte count, the
// header's frame count must be the index's, and the chunks must run whole
// from byte 2048 to the index.
#pragma once
#include <string>
#include <string_view>

#include "encboard/aviformat/avi_reader.h"

namespace vqltest {

struct IndexCheck {
  bool ok = false;
  std::string problem;     // what is wrong, for the test's message
  uint32_t pictures = 0;   // picture chunks (not fill frames) in the index
  uint32_t entries = 0;
  uint32_t total_frames = 0;  // the header's
};

inline IndexCheck check_index(std::string_view win_path) {
  IndexCheck r;
  const auto summary = aviformat::read_summary(win_path);
  const auto index = aviformat::read_index(win_path);
  const auto chunks = aviformat::walk_chunks(win_path);
  if (!summary) return r.problem = "no AVI header", r;
  if (!index) return r.problem = "no index", r;
  r.total_frames = summary->total_frames;
  r.entries = uint32_t(index->size());
  if (index->size() != chunks.size())
    return r.problem = "index entries " + std::to_string(index->size()) + ", chunks " +
                       std::to_string(chunks.size()), r;
  uint32_t frames = 0;
  for (size_t i = 0; i < index->size(); ++i) {
    const aviformat::IndexEntry& e = (*index)[i];
    const aviformat::ChunkRef& c = chunks[i];
    if (aviformat::kMoviIdOffset + uint64_t(e.offset) != c.position || e.id != c.id || e.size != c.size)
      return r.problem = "entry " + std::to_string(i) + " points at no chunk of its id and size", r;
    if (e.id != aviformat::fourcc("01wb")) {
      ++frames;
      if (e.size != 0) ++r.pictures;
    }
  }
  if (frames != summary->total_frames)
    return r.problem = "header counts " + std::to_string(summary->total_frames) + " frames, index " +
                       std::to_string(frames), r;
  r.ok = true;
  return r;
}

}  // namespace vqltest
