// What a recording's chunks hold, for tests that check a written recording:
// counted in file order, speech chunks ("01wb") apart, fill frames (empty
// picture chunks, standing for pictures the board missed) apart from the
// pictures, and whether the first picture chunk is a key picture ("00db").
#pragma once
#include <cstdint>
#include <vector>

#include "encboard/aviformat/avi_reader.h"

namespace vqltest {

struct ChunkTally {
  uint32_t pictures = 0, fill = 0, speech = 0;
  bool first_key = false;
};

inline ChunkTally tally_chunks(const std::vector<aviformat::ChunkRef>& chunks) {
  ChunkTally t;
  bool first = true;
  for (const auto& c : chunks) {
    if (c.id == aviformat::fourcc("01wb")) {
      ++t.speech;
      continue;
    }
    if (first) t.first_key = c.id == aviformat::fourcc("00db");
    first = false;
    (c.size == 0 ? t.fill : t.pictures) += 1;
  }
  return t;
}

}  // namespace vqltest
