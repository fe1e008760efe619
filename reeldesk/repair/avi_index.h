// Rebuilding the idx1 index of a recording that a power loss cut off or that
// damage reached: the header of the recorder's AVI file never moves, so its
// chunks can be walked from byte 2048 and indexed again. Damaged stretches
// are passed over and the walk goes on at the next whole chunk. The remote
// client's recordings ("MP42" video, every chunk padded to an even length)
// have the same fixed header and are walked by their own padding.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reeldesk {

// True when the file is a fixed-header AVI whose movi list is not followed by
// "idx1" (a recording that was never closed), or whose index runs past the
// end of the file or points at chunks beyond the movi list.
bool AviIndexMissing(std::string_view path);

// What the chunks an intact index lists hold: an index can be whole while
// damage reached the chunks it points at. `indexed` is false when the file
// has no index that AviIndexMissing would take (none, or one it rebuilds).
struct AviIndexCheck {
  bool indexed = false;
  uint32_t entries = 0;    // entries in the index
  uint32_t damaged = 0;    // entries whose chunk head is not the one they name
  uint64_t first_damaged = 0;  // file offset of the first such chunk
};
AviIndexCheck check_avi_index(std::string_view path);

// What a rebuild found and did.
struct AviRebuildReport {
  enum class Result {
    Rebuilt,      // the index and the header counts were written
    TooShort,     // 2,057 bytes or fewer: left unchanged
    NotAvi,       // not a fixed-header AVI recording: left unchanged
    InUse,        // another process holds the recording's write lock
    CannotOpen,   // missing, or not writable
    WriteFailed,  // the index could not be written
  };
  Result result = Result::CannotOpen;
  uint32_t entries = 0;           // chunks indexed
  uint32_t pictures = 0;          // picture chunks that hold a picture (a file's name counts these)
  uint32_t fill_frames = 0;       // empty picture chunks standing for skipped frames
  uint32_t speech_bytes = 0;
  uint64_t cut_bytes = 0;         // bytes after the last whole chunk that the index replaced
  // Damaged stretches inside the recording that the walk passed over to go
  // on at the next whole chunk: [begin, end) in the file.
  struct Stretch {
    uint64_t begin = 0, end = 0;
  };
  std::vector<Stretch> dropped;
  uint64_t dropped_bytes = 0;
  uint64_t beyond_reach_bytes = 0;  // chunks past the 4 GB reach of the index, not indexed
  uint64_t file_size = 0;         // after the rebuild
};

// What the walk of the rebuild finds in a recording, read without changing
// it: the chunks an index would list.
struct AviChunkCount {
  bool walked = false;    // a fixed-header AVI
  uint32_t entries = 0;   // chunks of either kind
  uint32_t frames = 0;    // picture chunks, empty fill frames included
  uint32_t pictures = 0;  // picture chunks that hold a picture
};
AviChunkCount count_avi_chunks(std::string_view path);

// Walks the chunks, writes a fresh index where the last whole chunk ends,
// rewrites the header counts and cuts the file after the index. True when the
// file was rewritten; when a write fails the file is left as it was.
bool RebuildAviIndex(std::string_view path);
AviRebuildReport rebuild_avi_index(std::string_view path);

const char* describe(AviRebuildReport::Result r);

}  // namespace reeldesk

namespace reeldesk {
// A RIFF "AVI " file with the recorder's fixed header (movi list at 2036).
bool IsFixedHeaderAvi(std::string_view path);
}  // namespace reeldesk
