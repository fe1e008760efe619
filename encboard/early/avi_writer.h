// The early build's AVI writer: it packs pictures into "00db"/"00dc" chunks
// in a memory buffer and hands out the pieces of the file (the 2,048-byte
// header, runs of chunks, the index) for the caller's window to write.
//
// Layout: the header image below, chunks from byte 2048 (each a 4-byte zero
// prefix before the picture, padded to an even size), "idx1" after the
// chunks. Offsets in the index count from the "movi" word (first chunk at 4).
#pragma once
#include <cstdint>
#include <vector>

namespace encboard::early {

class AviWriter {
 public:
  static constexpr uint32_t kBufferSize = 196608;
  static constexpr uint32_t kHeaderSize = 2048;
  static constexpr uint32_t kIndexGrowth = 256;  // entries
  static constexpr int kWidth = 352;
  static constexpr int kHeight = 288;

  AviWriter();

  // Prepares the header of a new file (video only) and sets the filler size.
  void prepare_header();
  // Adds the picture as frame `frame`, preceded by a filler chunk for every
  // frame number skipped since the last one written. False (nothing added)
  // when the fillers and the chunk do not fit in what is left of the buffer.
  bool add_picture(const uint8_t* picture, uint32_t length, uint32_t frame);

  // The 2,048-byte header with the current counters, or with the totals of
  // the file whose index was just delivered (once, until the next file).
  void header(uint8_t* out);
  // Moves up to `capacity` buffered chunk bytes to out; returns the count.
  // What does not fit stays buffered for the next call.
  uint32_t take_chunks(uint8_t* out, uint32_t capacity);
  uint32_t buffered() const { return buffered_; }
  // The next piece of "idx1", its byte count and the entries, up to
  // `capacity` bytes. Once all has gone, the next call empties the writer for
  // the next file and returns 0.
  uint32_t take_index(uint8_t* out, uint32_t capacity);

  // Counters (tests).
  uint32_t frames() const { return frames_; }
  uint32_t movi_size() const { return movi_size_; }
  uint32_t index_bytes() const { return static_cast<uint32_t>(index_.size() * 16); }
  uint32_t index_capacity() const { return index_capacity_; }

  // A key picture: bytes 2 and 3 both 1, or bytes 0 and 1 both 1.
  static bool is_key_picture(const uint8_t* picture, uint32_t length);

 private:
  struct Entry {
    uint32_t id, flags, offset, size;
  };
  void reset();
  void build_header(uint8_t* out) const;
  void append_chunk(uint32_t id, uint32_t flags, const uint8_t* data, uint32_t size);

  std::vector<uint8_t> buffer_;
  uint32_t buffered_ = 0;
  std::vector<Entry> index_;
  uint32_t index_capacity_ = kIndexGrowth;
  uint32_t frames_ = 0;
  uint32_t movi_size_ = 4;
  uint32_t largest_chunk_ = 0;
  uint32_t filler_size_ = 4;
  uint32_t index_sent_ = 0;       // bytes of "idx1" (head included) already handed out
  bool index_started_ = false;
  std::vector<uint8_t> final_header_;  // header of the file just ended
};

}  // namespace encboard::early
