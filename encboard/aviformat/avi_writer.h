// Writes one recording file: the fixed 2,048-byte header (placeholder counts
// at open, final counts at close), the pictures and speech as chunks, and the
// idx1 index with a 62-byte counter trailer at the close (an empty index when
// the file holds no chunk). Without video it
// writes a WAV file of the speech instead.
//
// One writer belongs to one channel's stream recorder; the recorder serialises
// its calls. add_pictures may run on the recorder's writer thread while close
// runs on the caller's thread: the busy flag lets close wait for a chunk that
// is being added.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "platform/files.h"
#include "platform/recording_faults.h"

namespace aviformat {

class AviWriter {
 public:
  AviWriter();
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Builds the header image with zero counts and resets every counter.
  // Without video the picture size becomes 1 x 1 and the handler 0.
  void prepare(bool video, bool speech, int width, int height, int sample_rate, bool pal);
  // Creates the file (replacing one of the same name) and writes the header
  // image. 1, or 0 when the file cannot be created.
  int open(std::string_view win_path);
  // Adds a run of picture chunks. run points at the first chunk's byte count
  // (its id is not read); bytes counts from there to the end of the run; the
  // chunks after the first carry their id. frame_number places the picture:
  // missing frames before it become fill frames (at most 26 per call).
  // 1, or 0 when refused (no video, a count outside the smallest picture
  // size (32)..0x20000, a chunk
  // running past the end of the run).
  int add_pictures(const uint8_t* run, uint32_t bytes, int frame_number, int quality = 100);
  // The smallest picture chunk add_pictures takes (32 unless set; the
  // four-port boards' pictures may be shorter and are kept). At least 1.
  void set_min_picture_bytes(uint32_t n) { min_picture_ = n == 0 ? 1 : n; }
  // Adds one speech chunk. 1, or 0 when refused.
  int add_speech(const uint8_t* data, uint32_t len);
  // Writes the index and the final header and closes the file. 1, or 0 when
  // no file is open.
  int close();
  // Rewrites the picture size of the header image for D1 (704 x 576 PAL,
  // 704 x 480 NTSC; exchanged when rotated). While a file is open the new
  // size goes into the file with the final header at the close.
  void set_d1_size(bool pal, bool rotated);

  // Write batching. With 0 (the default) every add_pictures and add_speech
  // writes its chunks before it returns. With n > 0 the chunks collect in the
  // write buffer and go to the file once n bytes or more are waiting, at
  // flush() and at the close: fewer, larger writes for a writer that takes
  // many small chunks. The owner bounds how long data may wait by calling
  // flush().
  void set_write_batch(uint32_t bytes);
  // Writes what the buffer holds.
  void flush() { flush_buffer(); }
  uint32_t buffered() const { return fill_; }

  bool is_open() const { return file_.has_value(); }
  bool writing() const { return writing_.load(std::memory_order_acquire); }
  // Counters of the current file.
  uint32_t pictures_written() const { return pictures_; }
  uint32_t fill_frames() const { return fill_frames_; }
  uint32_t frames_in_index() const { return frames_in_index_; }
  uint32_t index_entries() const { return uint32_t(index_.size()); }
  // Entries the index storage holds without growing.
  size_t index_capacity() const { return index_.capacity(); }
  uint32_t speech_bytes() const { return speech_bytes_; }
  // Writes that failed since the writer was made; the recorder logs them.
  uint32_t write_errors() const { return write_errors_.load(std::memory_order_relaxed); }
  // Pictures of the current file that a failed or cut write took out again,
  // and those its owner counted as not written during a spell of failures.
  uint32_t pictures_lost() const { return pictures_lost_; }
  // The owner passed over a picture while its writes fail (one that waits
  // for a key picture after the loss): counted with the spell's loss.
  void count_unwritten_picture() {
    if (!in_spell_) return;
    ++pictures_lost_;
    ++spell_lost_;
  }
  const uint8_t* header_image() const { return header_; }

 private:
  void reset_counters();
  void build_avi_header();
  void build_wav_header();
  void fill_counts();
  bool put(const void* data, uint32_t n);  // into the write buffer
  void flush_buffer();
  void make_room(uint64_t need);  // writes the buffer first when need would not fit
  void write_out(uint32_t n);  // the first n bytes of the buffer; the rest moves to its front
  void end_of_call();  // writes the buffer unless batching holds it
  bool write_index(uint32_t file_end);
  void drop_unwritten(int error);
  void end_spell(plat::RecordingLoss::Kind kind);
  void add_entry(uint32_t id, uint32_t flags, uint32_t offset, uint32_t size);

  std::optional<plat::File> file_;
  std::atomic<bool> writing_{false};
  std::atomic<bool> busy_{false};
  uint8_t header_[kHeaderSize];
  std::vector<uint8_t> buffer_;
  uint32_t fill_ = 0;
  uint32_t batch_ = 0;
  uint64_t buffer_pos_ = 0;  // file offset where the buffer's first byte goes
  // Grows geometrically and keeps its storage from file to file, so that the
  // cost per chunk stays flat however long a file gets.
  std::vector<IndexEntry> index_;

  uint32_t pictures_ = 0;         // "TotFirm"
  uint32_t fill_frames_ = 0;      // "LostFirm"
  uint32_t frames_in_index_ = 0;
  uint32_t speech_bytes_ = 0;
  uint32_t largest_speech_ = 0;   // head included
  uint32_t next_offset_ = 4;      // of the next chunk head, from "movi"
  uint64_t bytes_written_ = 0;    // after the header
  bool first_picture_ = true;
  uint32_t min_picture_ = kMinChunk;
  std::atomic<uint32_t> write_errors_{0};
  // The file's name for the loss reports, and the spell of failed writes.
  std::string path_;
  uint32_t pictures_lost_ = 0;
  bool in_spell_ = false;
  int spell_error_ = 0;
  uint32_t spell_lost_ = 0;  // since the spell's last report

  bool video_ = true, speech_ = false, pal_ = true;
  int width_ = 352, height_ = 288, sample_rate_ = 8000;
};

}  // namespace aviformat
