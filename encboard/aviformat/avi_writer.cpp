#include "encboard/aviformat/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/recording_faults.h"

namespace aviformat {

AviWriter::AviWriter() : buffer_(kWriteBufferSize) {
  index_.reserve(kIndexGrowth);
  std::memset(header_, 0, sizeof header_);
  prepare(true, false, 352, 288, 8000, true);
}

AviWriter::~AviWriter() {
  if (file_) close();
}

void AviWriter::reset_counters() {
  index_.clear();
  pictures_ = 0;
  fill_frames_ = 0;
  frames_in_index_ = 0;
  speech_bytes_ = 0;
  largest_speech_ = 0;
  next_offset_ = 4;
  bytes_written_ = 0;
  first_picture_ = true;
  fill_ = 0;
}

void AviWriter::prepare(bool video, bool speech, int width, int height, int sample_rate, bool pal) {
  video_ = video;
  speech_ = speech;
  pal_ = pal;
  sample_rate_ = sample_rate;
  width_ = video ? width : 1;
  height_ = video ? height : 1;
  reset_counters();
  if (video_) build_avi_header();
  else build_wav_header();
}

void AviWriter::build_avi_header() {
  uint8_t* h = header_;
  std::memset(h, 0, kHeaderSize);
  const bool two = speech_;
  wr4cc(h + 0, "RIFF");
  wr32(h + kRiffSize, kHeaderSize - 8);  // a file that ends after the header
  wr4cc(h + 8, "AVI ");
  wr4cc(h + 12, "LIST");
  wr32(h + kHdrlSize, two ? 294 : 192);
  wr4cc(h + 20, "hdrl");
  wr4cc(h + 24, "avih");
  wr32(h + 28, 56);
  wr32(h + 32, 40000);  // microseconds per frame, also for NTSC
  wr32(h + 44, 0x810);  // has index, trust chunk type
  wr32(h + kAvihStreams, two ? 2 : 1);
  wr32(h + kAvihWidth, uint32_t(width_));
  wr32(h + kAvihHeight, uint32_t(height_));

  wr4cc(h + 88, "LIST");
  wr32(h + 92, 116);
  wr4cc(h + 96, "strl");
  wr4cc(h + 100, "strh");
  wr32(h + 104, 56);
  wr4cc(h + 108, "vids");
  if (video_) wr4cc(h + kVidsHandler, "WPKZ");
  wr32(h + kVidsScale, pal_ ? 40 : 30);
  wr32(h + kVidsRate, pal_ ? 1000 : 900);
  wr16(h + kVidsFrame + 4, uint16_t(width_));
  wr16(h + kVidsFrame + 6, uint16_t(height_));
  wr4cc(h + 164, "strf");
  wr32(h + 168, 40);
  uint8_t* bi = h + kBitmapHeader;
  wr32(bi + 0, 40);
  wr32(bi + 4, uint32_t(width_));
  wr32(bi + 8, uint32_t(height_));
  wr16(bi + 12, 1);
  wr16(bi + 14, 16);
  wr4cc(bi + 16, "WPKZ");
  wr32(bi + 20, uint32_t(width_) * uint32_t(height_) * 2);

  if (two) {
    wr4cc(h + 212, "LIST");
    wr32(h + 216, 94);
    wr4cc(h + 220, "strl");
    wr4cc(h + 224, "strh");
    wr32(h + 228, 56);
    wr4cc(h + 232, "auds");
    wr4cc(h + 236, "729A");
    wr32(h + 252, 2);  // scale: the block alignment
    const uint32_t avg = uint32_t(sample_rate_) * 1000u / 8000u;
    wr32(h + 256, avg);
    wr32(h + 276, 2);
    wr4cc(h + 288, "strf");
    wr32(h + 292, 18);
    uint8_t* wf = h + 296;
    wr16(wf + 0, 0x729);
    wr16(wf + 2, 1);
    wr32(wf + 4, uint32_t(sample_rate_));
    wr32(wf + 8, avg);
    wr16(wf + 12, 2);
    wr16(wf + 14, 16);
    wr16(wf + 16, 0);
    wr4cc(h + 314, "JUNK");
    wr32(h + 318, 1714);
  } else {
    wr4cc(h + 212, "JUNK");
    wr32(h + 216, 1816);
  }
  wr4cc(h + kMoviListOffset, "LIST");
  wr32(h + kMoviSizeOffset, 4);
  wr4cc(h + kMoviIdOffset, "movi");
}

void AviWriter::build_wav_header() {
  uint8_t* h = header_;
  std::memset(h, 0, kHeaderSize);
  wr4cc(h + 0, "RIFF");
  wr32(h + 4, 136050);  // fixed, as the readers of these files expect
  wr4cc(h + 8, "WAVE");
  wr4cc(h + 12, "fmt ");
  wr32(h + 16, 18);
  wr16(h + 20, 1);
  wr16(h + 22, 1);
  wr32(h + 24, 8000);
  wr32(h + 28, 16000);
  wr16(h + 32, 2);
  wr16(h + 34, 16);
  wr16(h + 36, 0);
  wr4cc(h + 38, "fact");
  wr32(h + 42, 4);
  wr32(h + 46, 68000);  // fixed
  wr4cc(h + 50, "data");
  wr32(h + kWavDataSize, 0);
}

void AviWriter::set_d1_size(bool pal, bool rotated) {
  int w = 704, hgt = pal ? 576 : 480;
  if (rotated) std::swap(w, hgt);
  width_ = w;
  height_ = hgt;
  if (!video_) return;
  wr32(header_ + kAvihWidth, uint32_t(w));
  wr32(header_ + kAvihHeight, uint32_t(hgt));
  wr16(header_ + kVidsFrame + 4, uint16_t(w));
  wr16(header_ + kVidsFrame + 6, uint16_t(hgt));
  wr32(header_ + kBitmapHeader + 4, uint32_t(w));
  wr32(header_ + kBitmapHeader + 8, uint32_t(hgt));
  wr32(header_ + kBitmapHeader + 20, uint32_t(w) * uint32_t(hgt) * 2);
}

int AviWriter::open(std::string_view win_path) {
  if (file_) close();
  // Never through a link put in the name's place, nor into a file that has
  // a second name: the cut and the pictures would reach that other file.
  // The disk-space erase may look at the file between its making and its
  // lock: the lock waits for the look, and a file it removed meanwhile is
  // made again rather than written on with no name.
  std::optional<plat::File> f;
  for (int made = 0; made < 3; ++made) {
    f = plat::File::open(win_path, plat::File::Mode::CreateLog);
    if (!f) {
      plat::report_recording_loss({plat::RecordingLoss::Kind::NotMade, std::string(win_path), errno, 0});
      return 0;
    }
    f->lock_write(std::chrono::seconds(1));
    if (f->named()) break;
    f.reset();
  }
  if (!f) {
    plat::report_recording_loss({plat::RecordingLoss::Kind::NotMade, std::string(win_path), ENOENT, 0});
    return 0;
  }
  file_ = std::move(*f);
  const uint32_t n = video_ ? kHeaderSize : kWavHeaderSize;
  if (file_->write(header_, n) != int64_t(n)) {
    // No room even for the header: a file that cannot hold a picture is not
    // made (the start fails and is tried again).
    const int error = errno;
    write_errors_.fetch_add(1, std::memory_order_relaxed);
    file_->unlock();
    file_->close();
    file_.reset();
    plat::delete_file(win_path);
    plat::report_recording_loss({plat::RecordingLoss::Kind::NotMade, std::string(win_path), error, 0});
    return 0;
  }
  path_ = std::string(win_path);
  buffer_pos_ = n;
  pictures_ = 0;
  pictures_lost_ = 0;
  in_spell_ = false;
  spell_lost_ = 0;
  writing_.store(true, std::memory_order_release);
  return 1;
}

bool AviWriter::put(const void* data, uint32_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (fill_ == buffer_.size()) flush_buffer();
    const uint32_t k = std::min<uint32_t>(n, uint32_t(buffer_.size()) - fill_);
    std::memcpy(buffer_.data() + fill_, p, k);
    fill_ += k;
    p += k;
    n -= k;
  }
  return true;
}

void AviWriter::set_write_batch(uint32_t bytes) {
  batch_ = bytes;
  // Room for a batch and the largest call after it.
  const size_t want = std::max<size_t>(kWriteBufferSize, size_t(bytes) + kWriteBufferSize);
  if (buffer_.size() < want && fill_ == 0) buffer_.resize(want);
}

void AviWriter::write_out(uint32_t n) {
  if (n == 0) return;
  if (writing_.load(std::memory_order_acquire) && file_) {
    const int64_t w = file_->write(buffer_.data(), n);
    if (w != int64_t(n)) {
      const int error = errno;
      write_errors_.fetch_add(1, std::memory_order_relaxed);
      drop_unwritten(error);
      return;
    }
    bytes_written_ += n;
    if (in_spell_) end_spell(plat::RecordingLoss::Kind::Resumed);
  }
  buffer_pos_ += n;
  if (n < fill_) std::memmove(buffer_.data(), buffer_.data() + n, fill_ - n);
  fill_ -= n;
}

// A write failed or was cut: the file keeps its whole chunks only. The
// chunks that are not wholly before the write are taken out of the index
// and the counts, the buffer is dropped, and the file is cut back to the end
// of its last whole chunk, where the next chunk is written.
void AviWriter::drop_unwritten(int error) {
  const uint64_t durable = buffer_pos_;  // everything before this write is on the disk
  uint32_t lost = 0;
  uint64_t cut = durable;
  if (video_) {
    // Pictures are padded to an even length, speech is not.
    const auto chunk_end = [](const IndexEntry& e) {
      const uint32_t body = e.id == fourcc("01wb") ? e.size : ((e.size + 1) & ~1u);
      return kMoviIdOffset + uint64_t(e.offset) + 8 + body;
    };
    while (!index_.empty()) {
      const IndexEntry& e = index_.back();
      if (chunk_end(e) <= durable) break;
      if (e.id == fourcc("01wb")) {
        speech_bytes_ -= std::min(speech_bytes_, e.size);
      } else {
        --frames_in_index_;
        if (e.size == 0 && e.id == fourcc("00dc")) {
          --fill_frames_;
        } else {
          --pictures_;
          ++lost;
        }
      }
      index_.pop_back();
    }
    cut = kMoviIdOffset + 4;
    if (!index_.empty()) cut = chunk_end(index_.back());
    next_offset_ = uint32_t(cut - kMoviIdOffset);
    if (frames_in_index_ == 0) first_picture_ = true;
  } else {
    cut = durable & ~uint64_t(1);  // whole 16-bit samples
    if (cut < kWavHeaderSize) cut = kWavHeaderSize;
    speech_bytes_ = uint32_t(cut - kWavHeaderSize);
  }
  file_->truncate(cut);
  file_->seek(cut);
  buffer_pos_ = cut;
  bytes_written_ = cut - (video_ ? kHeaderSize : kWavHeaderSize);
  fill_ = 0;
  pictures_lost_ += lost;
  spell_lost_ += lost;
  if (!in_spell_) {
    in_spell_ = true;
    spell_error_ = error;
    plat::report_recording_loss({plat::RecordingLoss::Kind::Failed, path_, error, spell_lost_});
    spell_lost_ = 0;
  }
}

void AviWriter::end_spell(plat::RecordingLoss::Kind kind) {
  in_spell_ = false;
  plat::report_recording_loss({kind, path_, spell_error_, spell_lost_});
  spell_lost_ = 0;
}

void AviWriter::flush_buffer() { write_out(fill_); }

void AviWriter::end_of_call() {
  if (fill_ < batch_ || fill_ == 0) return;
  if (batch_ == 0) {
    flush_buffer();
    return;
  }
  // A batch ends at a 64 KB boundary of the file, so that every batched write
  // covers whole aligned blocks, which the kernel's page cache takes in large
  // pieces; what lies past the boundary waits for the next batch.
  const uint64_t aligned_end = (buffer_pos_ + fill_) & ~uint64_t(kWriteAlign - 1);
  if (aligned_end > buffer_pos_) write_out(uint32_t(aligned_end - buffer_pos_));
  else flush_buffer();
}

void AviWriter::add_entry(uint32_t id, uint32_t flags, uint32_t offset, uint32_t size) {
  index_.push_back(IndexEntry{id, flags, offset, size});
}

namespace {
// Clears a flag when the scope ends, whatever the path.
struct BusyScope {
  std::atomic<bool>& f;
  explicit BusyScope(std::atomic<bool>& flag) : f(flag) { f.store(true, std::memory_order_release); }
  ~BusyScope() { f.store(false, std::memory_order_release); }
};
}  // namespace

int AviWriter::add_pictures(const uint8_t* run, uint32_t bytes, int frame_number, int /*quality*/) {
  if (!video_ || !writing_.load(std::memory_order_acquire) || run == nullptr) return 0;
  BusyScope busy(busy_);

  // Walk the run first: every chunk must be whole and of an allowed size,
  // else nothing of it is written.
  struct Piece {
    const uint8_t* data;
    uint32_t len;
  };
  Piece pieces[32];
  uint32_t count = 0;
  uint64_t pos = 0;
  while (pos + 4 <= bytes) {
    const uint32_t len = rd32(run + pos);
    if (len > kMaxChunk || len < min_picture_) return 0;
    if (pos + 4 + len > bytes) return 0;  // the chunk runs past the end of the run
    if (count == std::size(pieces)) return 0;
    pieces[count++] = Piece{run + pos + 4, len};
    pos += 4 + uint64_t(len);
    if (pos + 8 <= bytes) pos += 4;  // the next chunk's id
    else break;
  }
  if (count == 0) return 0;

  // The call's chunks go into the buffer whole: room is made first, so that
  // no write happens half way through a chunk. A write that fails here or at
  // the end of the call drops this call's chunks with it: refused.
  const uint32_t errors_before = write_errors_.load(std::memory_order_relaxed);
  uint64_t need = uint64_t(kMaxFillPerCall) * 8;
  for (uint32_t i = 0; i < count; ++i) need += 8 + ((uint64_t(pieces[i].len) + 1) & ~uint64_t(1));
  make_room(need);
  if (write_errors_.load(std::memory_order_relaxed) != errors_before) return 0;

  // Fill frames for the frames missing before this picture.
  int64_t n = frame_number == 0 ? 0 : int64_t(frame_number) - 1;
  n -= int64_t(count) - 1;
  if (!first_picture_) {
    uint32_t added = 0;
    while (int64_t(frames_in_index_) < n && added < kMaxFillPerCall) {
      uint8_t head[8];
      wr4cc(head, "00dc");
      wr32(head + 4, 0);
      put(head, 8);
      add_entry(fourcc("00dc"), 0, next_offset_, 0);
      next_offset_ += 8;
      ++fill_frames_;
      ++frames_in_index_;
      ++added;
    }
  }

  static const uint8_t kPad[1] = {0};
  for (uint32_t i = 0; i < count; ++i) {
    const Piece& pc = pieces[i];
    const bool key = is_key_picture(pc.data, pc.len);
    const uint32_t id = key ? fourcc("00db") : fourcc("00dc");
    add_entry(id, key ? kIndexKeyFlag : 0, next_offset_, pc.len);
    uint8_t head[8];
    wr32(head, id);
    wr32(head + 4, pc.len);
    put(head, 8);
    put(pc.data, pc.len);
    const uint32_t rounded = (pc.len + 1) & ~1u;
    if (rounded != pc.len) put(kPad, 1);
    ++pictures_;
    ++frames_in_index_;
    next_offset_ += rounded + 8;
  }
  first_picture_ = false;
  end_of_call();
  return write_errors_.load(std::memory_order_relaxed) == errors_before ? 1 : 0;
}

void AviWriter::make_room(uint64_t need) {
  if (fill_ + need <= buffer_.size()) return;
  flush_buffer();
  if (need > buffer_.size()) buffer_.resize(size_t(need));
}

int AviWriter::add_speech(const uint8_t* data, uint32_t len) {
  if (len >= kMaxSpeechChunk || data == nullptr) return 0;
  if (!speech_ || !writing_.load(std::memory_order_acquire)) return 0;
  BusyScope busy(busy_);
  const uint32_t errors_before = write_errors_.load(std::memory_order_relaxed);
  make_room(uint64_t(len) + 8);
  if (write_errors_.load(std::memory_order_relaxed) != errors_before) return 0;
  if (video_) {
    add_entry(fourcc("01wb"), kIndexKeyFlag, next_offset_, len);
    uint8_t head[8];
    wr4cc(head, "01wb");
    wr32(head + 4, len);
    put(head, 8);
    put(data, len);
    largest_speech_ = std::max(largest_speech_, len + 8);
    next_offset_ += len + 8;
  } else {
    put(data, len);
  }
  speech_bytes_ += len;
  end_of_call();
  return write_errors_.load(std::memory_order_relaxed) == errors_before ? 1 : 0;
}

void AviWriter::fill_counts() {
  uint8_t* h = header_;
  if (!video_) {
    wr32(h + kWavDataSize, speech_bytes_);
    return;
  }
  wr32(h + kAvihTotalFrames, frames_in_index_);
  wr32(h + kVidsLength, frames_in_index_);
  wr32(h + kAvihSuggestedBuffer, largest_speech_);
  if (speech_) {
    wr32(h + kAudsLength, speech_bytes_);
    wr32(h + kAudsSuggestedBuffer, largest_speech_);
  }
}

// The index in passes of at most 0x20000 bytes, built in the write buffer:
// "idx1" and its size open the first pass, and the 62 counter bytes follow the
// last pass when it has room for them.
bool AviWriter::write_index(uint32_t file_end) {
  plat::File& f = *file_;
  bool ok = true;
  const uint32_t entries = uint32_t(index_.size());
  uint8_t* out = buffer_.data();
  uint32_t n = 0;
  auto write_out = [&] {
    if (ok && f.write(out, n) != int64_t(n)) {
      write_errors_.fetch_add(1, std::memory_order_relaxed);
      ok = false;
    }
    n = 0;
  };
  wr4cc(out, "idx1");
  wr32(out + 4, entries * 16);
  n = 8;
  for (const IndexEntry& ie : index_) {
    if (n + 16 > kIndexPass) write_out();
    uint8_t* b = out + n;
    wr32(b, ie.id);
    wr32(b + 4, ie.flags);
    wr32(b + 8, ie.offset);
    wr32(b + 12, ie.size);
    n += 16;
  }
  if (n + kTrailerSize <= kIndexPass) {
    const uint32_t words[15] = {pictures_,
                                entries,
                                frames_in_index_,
                                0,
                                speech_bytes_,
                                largest_speech_,
                                pictures_ ? 100u : 0u,
                                fill_frames_,
                                next_offset_,
                                file_end - kMoviIdOffset,
                                n,  // index bytes of the last pass
                                0,
                                kHeaderSize,
                                0,
                                0};
    uint8_t* t = out + n;
    std::memset(t, 0, kTrailerSize);
    for (int i = 0; i < 15; ++i) wr32(t + 4 * i, words[i]);
    n += kTrailerSize;
  }
  write_out();
  return ok;
}

int AviWriter::close() {
  if (!file_) return 0;
  for (int i = 0; i < 200 && busy_.load(std::memory_order_acquire); ++i) plat::sleep_ms(1);
  flush_buffer();
  plat::File& f = *file_;
  const int64_t end = f.tell();
  const uint32_t e = end < 0 ? kFirstChunkOffset : uint32_t(end);

  // Every AVI file is closed with its index, an empty one when the file was
  // cut before its first chunk: the file is then a whole AVI that players
  // open and that the repair check does not take for one a power loss cut.
  uint32_t index_bytes = 0;
  bool indexed = true;
  if (video_) {
    index_bytes = 8 + uint32_t(index_.size()) * 16;
    indexed = write_index(e);
    if (!indexed && !in_spell_) {
      in_spell_ = true;
      spell_error_ = errno;
      plat::report_recording_loss({plat::RecordingLoss::Kind::Failed, path_, spell_error_, 0});
    }
  }
  if (in_spell_) end_spell(plat::RecordingLoss::Kind::Closed);

  writing_.store(false, std::memory_order_release);
  if (!indexed) {
    // No room for the index: the file ends at its last chunk, with the
    // header of an open file (zero counts), as a power loss leaves it; the
    // repair rebuilds the index from the chunks, which are all whole.
    f.truncate(e);
  } else if (video_) {
    // The standard RIFF size (the file up to the end of the index, less the
    // RIFF head) so that every reader finds the index; the trailer is after it.
    wr32(header_ + kRiffSize, e + index_bytes - 8);
    wr32(header_ + kMoviSizeOffset, e - kMoviIdOffset);
  }
  if (indexed) fill_counts();
  const uint32_t n = video_ ? kHeaderSize : kWavHeaderSize;
  if (f.pwrite(header_, n, 0) != int64_t(n)) write_errors_.fetch_add(1, std::memory_order_relaxed);
  // No sync to the disk here: the close costs what the index costs, not what
  // the page cache still holds of an hour-long file.
  f.unlock();
  f.close();
  file_.reset();
  // The next file starts from a clean header image.
  if (video_) build_avi_header();
  else build_wav_header();
  const int w = width_, hgt = height_;
  reset_counters();
  width_ = w;
  height_ = hgt;
  return 1;
}

}  // namespace aviformat
