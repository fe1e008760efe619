// Reading side of the recording file: the header fields, the chunks in file
// order, and the idx1 index. The playback program and the frame extractor use
// it; tests use it to check what the writer wrote. Files of both layouts are
// read: video alone (one stream, JUNK from byte 212) and video with speech
// (the speech stream list at byte 212).
//
// Every reader comes in two forms: by file name, and over bytes in memory
// (a whole file image), which is what the fuzz target feeds.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "encboard/aviformat/avi_layout.h"

namespace aviformat {

struct AviSummary {
  uint32_t riff_size = 0;
  uint32_t streams = 0;         // as the main header says
  bool has_speech_stream = false;  // a speech stream list stands at byte 212
  uint32_t total_frames = 0;
  uint32_t width = 0, height = 0;
  uint32_t scale = 0, rate = 0;
  uint32_t video_length = 0;
  uint32_t speech_length = 0;   // 0 without a speech stream
  uint32_t movi_size = 0;
  uint64_t file_size = 0;
};

struct ChunkRef {
  uint32_t id;
  uint32_t size;       // data bytes from the chunk head
  uint64_t position;   // file offset of the chunk head
};

// Random access to the bytes of a file: read(offset, buffer, n) is true when
// all n bytes were there.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  virtual bool read(uint64_t offset, void* buf, size_t n) const = 0;
};

// Reads the fixed header; nullopt when the file is shorter than 2,048 bytes or
// is not a RIFF "AVI " file.
std::optional<AviSummary> read_summary(std::string_view win_path);
std::optional<AviSummary> read_summary(const ByteSource& src);
std::optional<AviSummary> read_summary(std::span<const uint8_t> bytes);
// Walks the chunks from offset 2048 by their heads up to the movi list's end
// (or the file's end, or the first head that is not a picture or speech).
std::vector<ChunkRef> walk_chunks(std::string_view win_path);
std::vector<ChunkRef> walk_chunks(const ByteSource& src);
// The same walk, chunk by chunk, until `visit` answers false: for a reader
// that needs only the first chunks of a large file.
void for_each_chunk(std::string_view win_path, const std::function<bool(const ChunkRef&)>& visit);
void for_each_chunk(const ByteSource& src, const std::function<bool(const ChunkRef&)>& visit);
std::vector<ChunkRef> walk_chunks(std::span<const uint8_t> bytes);
// The idx1 entries; nullopt when the file has no index after the movi list.
std::optional<std::vector<IndexEntry>> read_index(std::string_view win_path);
std::optional<std::vector<IndexEntry>> read_index(const ByteSource& src);
std::optional<std::vector<IndexEntry>> read_index(std::span<const uint8_t> bytes);

}  // namespace aviformat
