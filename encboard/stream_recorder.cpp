#include "encboard/stream_recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encboard/dsp_shared_block.h"
#include "encboard/logs.h"
#include "encboard/processor_record.h"
#include "platform/messages.h"

namespace encboard {

using aviformat::rd32;

namespace {

constexpr uint32_t kChunkLimit = 0x20000;
constexpr uint32_t kMaxSpeechInput = 2000;
constexpr uint32_t kMinInput = 40;
constexpr int kKeyWaitLimit = 20;
constexpr int kFailureLimit = 50;

int ms_of_day(const plat::LocalTime& t) {
  return t.hour * 3600000 + t.minute * 60000 + t.second * 1000 + t.millisecond;
}

}  // namespace

StreamRecorder::StreamRecorder(int processor)
    : processor_(processor),
      name_("AvfEvent" + std::to_string(processor)),
      wake_(plat::open_named_event(name_, true, false)),
      ring_(new (std::nothrow) uint8_t[kRecorderRingSize + 5]) {
  if (!ring_) show_box("Error:Not Enough Memory", "Err");
  // Touched once here, so that no picture stored in the first minute of a
  // channel waits for the system to map a fresh page of the ring.
  else std::memset(ring_.get(), 0, kRecorderRingSize + 5);
  writer_.set_write_batch(kRecorderWriteBatch);
  thread_ = std::jthread([this](std::stop_token st) { writer_loop(st); });
  writer_handle_ = static_cast<uint32_t>(thread_.native_handle());
  writer_id_.wait(0);
}

StreamRecorder::~StreamRecorder() {
  thread_.request_stop();
  wake_->set();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lk(file_mutex_);
  if (active_.load()) {
    active_.store(false);
    writer_.close();
  }
}

void StreamRecorder::set_callback(StreamReadCallback cb, uint32_t channel) {
  channel_.store(channel, std::memory_order_relaxed);
  callback_.store(cb, std::memory_order_release);
}

void StreamRecorder::set_key_request(std::function<void()> f) {
  std::lock_guard lk(key_request_mutex_);
  key_request_ = std::move(f);
}

void StreamRecorder::request_key() {
  std::lock_guard lk(key_request_mutex_);
  if (key_request_) key_request_();
}

void StreamRecorder::prepare_default_writer(int sample_rate) {
  std::lock_guard lk(file_mutex_);
  if (!active_.load()) writer_.prepare(true, false, 352, 288, sample_rate, false);
}

void StreamRecorder::set_d1_size(bool pal) {
  std::lock_guard lk(file_mutex_);
  writer_.set_d1_size(pal, last_rotation_ != 0);
}

bool StreamRecorder::input(const uint8_t* data, uint32_t bytes, int kind, const plat::LocalTime& arrival) {
  // A recorder without its ring stores nothing.
  if (!ring_ || data == nullptr) return false;
  if (kind == 2 && bytes > kMaxSpeechInput) return false;
  if (bytes < kMinInput || bytes >= kChunkLimit) return false;

  struct Piece {
    uint32_t pos, size;
    ChunkKind kind;
  };
  Piece pieces[kMaxRunChunks];
  int n = 0;
  if (kind == 1) {
    // Whole chunks that exactly fill the run.
    uint32_t pos = 0;
    while (pos < bytes) {
      if (n == kMaxRunChunks || pos + 8 > bytes) return false;
      const uint32_t id = rd32(data + pos);
      const uint32_t count = rd32(data + pos + 4);
      if (count >= kChunkLimit) return false;
      const uint32_t size = count + 8;
      if (size > bytes - pos) return false;
      ChunkKind k;
      if (id == aviformat::fourcc("00db")) k = ChunkKind::Key;
      else if (id == aviformat::fourcc("00dc")) k = ChunkKind::Picture;
      else return false;
      pieces[n++] = Piece{pos, size, k};
      pos += size;
    }
  } else if (kind == 2) {
    pieces[n++] = Piece{0, bytes, ChunkKind::Speech};
  } else {
    return false;
  }

  bool refused = false;
  bool wake = false;
  {
    std::lock_guard lk(ring_mutex_);
    for (int i = 0; i < n; ++i) {
      const Piece& p = pieces[i];
      if (p.kind == ChunkKind::Key) {
        std::move_backward(keys_.begin(), keys_.end() - 1, keys_.end());
        keys_[0] = KeyRef{write_slot_, next_seq_};
      }
      Entry& e = index_[size_t(write_slot_)];
      e.offset = (write_offset_ + p.pos) % kRecorderRingSize;
      e.size = p.size;
      e.seq = next_seq_++;
      e.ring_pos = ring_total_ + p.pos;
      e.time = arrival;
      e.kind = p.kind;
      write_slot_ = (write_slot_ + 1) % kRecorderIndexSize;
    }
    // Copy the run once, split where it reaches the ring's end.
    const uint32_t first = std::min(bytes, kRecorderRingSize - write_offset_);
    std::memcpy(ring_.get() + write_offset_, data, first);
    if (first < bytes) std::memcpy(ring_.get(), data + first, bytes - first);
    write_offset_ = (write_offset_ + bytes) % kRecorderRingSize;
    ring_total_ += bytes;
    refused = reset_request_;
    reset_request_ = false;
    // The writer is woken for a few inputs at a time (about a sixth of a
    // second of a channel at 25 pictures a second with speech), not for each:
    // the chunks wait in the ring meanwhile, and a cut writes what is left.
    // A writer that has fallen behind is woken at once.
    wake = ++inputs_since_wake_ >= kInputsPerWake || next_seq_ - read_seq_ >= kWakeBacklog;
    if (wake) inputs_since_wake_ = 0;
  }

  if (network_.load(std::memory_order_acquire)) {
    if (auto cb = callback_.load(std::memory_order_acquire))
      cb(channel_.load(std::memory_order_relaxed), bytes, data, 0, 1);
  }
  if (wake && active_.load(std::memory_order_acquire)) wake_->set();
  return !refused;
}

void StreamRecorder::clear_ring_locked() {
  index_.fill(Entry{});
  keys_.fill(KeyRef{});
  write_offset_ = 0;
  write_slot_ = 0;
}

void StreamRecorder::reset_locked(const std::string& log_line) {
  {
    std::lock_guard lk(ring_mutex_);
    clear_ring_locked();
    reset_request_ = true;
    read_slot_ = 0;
    read_seq_ = next_seq_;
  }
  resets_.fetch_add(1, std::memory_order_relaxed);
  append_recorder_error(name_, log_line);
}

void StreamRecorder::forget_held_stream() {
  std::lock_guard fl(file_mutex_);
  if (active_.load(std::memory_order_acquire)) return;
  std::lock_guard lk(ring_mutex_);
  clear_ring_locked();
  read_slot_ = 0;
  read_seq_ = next_seq_;
}

bool StreamRecorder::take_entry(Entry& e, std::vector<uint8_t>& out) {
  std::lock_guard lk(ring_mutex_);
  if (read_seq_ >= next_seq_) return false;
  const Entry& cur = index_[size_t(read_slot_)];
  const bool overwritten = cur.seq != read_seq_ || ring_total_ - cur.ring_pos > kRecorderRingSize;
  if (overwritten) {
    // The input has lapped the writer: what it had not written yet is gone.
    // Go on from the newest data at the next key picture.
    read_slot_ = write_slot_;
    read_seq_ = next_seq_;
    waiting_key_ = true;
    key_wait_count_ = 0;
    lapped_.fetch_add(1, std::memory_order_relaxed);
    lap_key_request_ = true;
    return false;
  }
  e = cur;
  out.resize(e.size);
  const uint32_t first = std::min(e.size, kRecorderRingSize - e.offset);
  std::memcpy(out.data(), ring_.get() + e.offset, first);
  if (first < e.size) std::memcpy(out.data() + first, ring_.get(), e.size - first);
  read_slot_ = (read_slot_ + 1) % kRecorderIndexSize;
  ++read_seq_;
  return true;
}

bool StreamRecorder::write_entry(const Entry& e, const uint8_t* data) {
  if (e.size <= 31) {
    append_recorder_error(name_, recorder_error_wsize(int(e.size), calendar_text_now()));
    return false;
  }
  // A write that failed since the last picture (the writer's flush) took
  // pictures out of the file again: those that follow cannot be shown before
  // the next key picture.
  note_write_failure();
  if (waiting_key_) {
    if (++key_wait_count_ > kKeyWaitLimit) {
      key_wait_count_ = 0;
      reset_locked(recorder_error_first_write(0, calendar_text_now()));
      request_key();
      return false;
    }
  } else {
    key_wait_count_ = 0;
  }
  bool key_found_here = false;
  if (e.kind == ChunkKind::Key && aviformat::is_key_picture(data + 8, e.size - 8)) {
    if (waiting_key_) key_found_here = true;
    waiting_key_ = false;
  }
  if (waiting_key_) {
    if (e.kind != ChunkKind::Speech) writer_.count_unwritten_picture();
    return true;
  }

  if (e.kind == ChunkKind::Speech) {
    writer_.add_speech(data + 8, e.size - 8);
    return true;
  }
  // A file without a video stream takes the speech only.
  if (!file_has_video_) return true;

  int t = ms_of_day(e.time);
  if (!timing_set_) {
    timing_base_ms_ = t;
    timing_base_hour_ = e.time.hour;
    timing_set_ = true;
  }
  if (e.time.hour < timing_base_hour_) t += 86400000;  // past midnight
  int frame = pal_timing_ ? (t - timing_base_ms_) / 40 : (t - timing_base_ms_) * 3 / 100;
  if (frame == last_frame_) ++frame;
  last_frame_ = frame;

  const uint32_t fills_before = writer_.fill_frames();
  const int ok = writer_.add_pictures(data + 4, e.size - 4, frame, 100);
  last_fill_.store(writer_.fill_frames() - fills_before, std::memory_order_relaxed);
  // A failed write leaves the file at its last whole chunk without this
  // picture; the frame timing stays, so that the pictures after the gap keep
  // their places.
  const bool write_failed = note_write_failure();
  if (ok) {
    ++last_frame_;
    picture_written_.store(true, std::memory_order_release);
    return true;
  }
  if (!write_failed && key_found_here) {
    waiting_key_ = true;
    timing_set_ = false;
    last_frame_ = 0;
  }
  if (++failures_ > kFailureLimit) {
    const int count = failures_;
    failures_ = 0;
    reset_locked(recorder_error_write(count, key_found_here ? 1 : 0, calendar_text_now()));
    return false;
  }
  return true;
}

bool StreamRecorder::note_write_failure() {
  const uint32_t errors = writer_.write_errors();
  if (errors == seen_write_errors_) return false;
  seen_write_errors_ = errors;
  append_recorder_error(name_, format("Er:WriteErr=%u,(time%s)\r\n", errors, calendar_text_now().c_str()));
  if (!waiting_key_) {
    waiting_key_ = true;
    request_key();
  }
  return true;
}

void StreamRecorder::writer_loop(std::stop_token st) {
  plat::set_thread_name(name_);
  const auto id = static_cast<uint32_t>(plat::current_thread_id());
  writer_id_.store(id != 0 ? id : 1);
  writer_id_.notify_all();
  while (!st.stop_requested()) {
    // Inputs wake the writer a few at a time, and the writer holds chunks
    // back to write them in batches: while either may be waiting (a file is
    // open, or the writer holds chunks), wake in time to write them.
    const bool timed = writer_held_.load(std::memory_order_acquire) || active_.load(std::memory_order_acquire);
    const bool woken = wake_->wait(timed ? kRecorderFlushMs : plat::kInfinite);
    if (woken) wake_->reset();
    if (st.stop_requested()) break;
    if (paused_.load(std::memory_order_acquire)) continue;
    std::lock_guard lk(file_mutex_);
    write_pending_locked();
    flush_writer_locked(/*force=*/!woken);
  }
}

void StreamRecorder::write_pending_locked() {
  Entry e;
  while (active_.load(std::memory_order_acquire) && take_entry(e, pending_)) {
    if (!write_entry(e, pending_.data())) break;
  }
  if (lap_key_request_) {
    lap_key_request_ = false;
    request_key();
  }
}

void StreamRecorder::flush_writer_locked(bool force) {
  const uint32_t held = writer_.buffered();
  if (held == 0) {
    writer_held_.store(false, std::memory_order_release);
    return;
  }
  const plat::SteadyTime now = plat::clock().monotonic();
  if (!writer_held_.load(std::memory_order_acquire)) {
    held_since_ = now;
    writer_held_.store(true, std::memory_order_release);
  }
  if (!force && now - held_since_ < std::chrono::milliseconds(kRecorderFlushMs)) return;
  writer_.flush();
  writer_held_.store(false, std::memory_order_release);
}

int StreamRecorder::start(std::string_view win_path, const RecordStart& s) {
  if (active_.load(std::memory_order_acquire)) cut();
  std::lock_guard lk(file_mutex_);
  writer_.prepare(s.video, s.speech, s.width, s.height, s.sample_rate, s.pal);
  file_has_video_ = s.video;
  writer_held_.store(false, std::memory_order_release);
  if (s.rotation != last_rotation_) {
    std::lock_guard rl(ring_mutex_);
    clear_ring_locked();
    read_seq_ = next_seq_;
    read_slot_ = write_slot_;
  }
  last_rotation_ = s.rotation;
  request_key();
  if (!writer_.open(win_path)) return -1;
  seen_write_errors_ = writer_.write_errors();
  {
    // Begin at the key picture that lies the pre-record seconds back (one
    // key per second), or at the oldest key still held when fewer are. A key
    // that arrived longer ago than that (the stream was idle before the
    // start) would begin the file with a stale picture and a gap of fill
    // frames: the file then begins at the next key picture instead.
    std::lock_guard rl(ring_mutex_);
    const int want = std::clamp(s.prerecord_seconds, 0, kMaxPrerecordKey);
    const auto too_old = [&](const Entry& e) {
      if (!s.now) return false;
      const auto age = plat::from_local(*s.now) - plat::from_local(e.time);
      return age > std::chrono::seconds(want + kStaleKeySlackSeconds);
    };
    read_slot_ = write_slot_;
    read_seq_ = next_seq_;
    for (int p = want; p >= 0; --p) {
      const KeyRef& k = keys_[size_t(p)];
      if (k.slot < 0 || k.seq == 0) continue;
      const Entry& e = index_[size_t(k.slot)];
      if (e.seq != k.seq || ring_total_ - e.ring_pos > kRecorderRingSize) continue;
      if (too_old(e)) continue;
      read_slot_ = k.slot;
      read_seq_ = k.seq;
      break;
    }
  }
  waiting_key_ = true;
  key_wait_count_ = 0;
  failures_ = 0;
  timing_set_ = false;
  last_frame_ = 0;
  pal_timing_ = s.pal;
  picture_written_.store(false, std::memory_order_release);
  active_.store(true, std::memory_order_release);
  wake_->set();
  return 0;
}

uint32_t StreamRecorder::cut() {
  if (!active_.load(std::memory_order_acquire)) return 0;
  for (int i = 0; i < 39 && !picture_written_.load(std::memory_order_acquire); ++i) plat::sleep_ms(5);
  std::lock_guard lk(file_mutex_);
  if (!active_.load(std::memory_order_acquire)) return 0;
  // What arrived before the cut still goes into the file.
  write_pending_locked();
  active_.store(false, std::memory_order_release);
  request_key();
  // Counted once the buffer is written: a write that fails takes its
  // pictures out of the file and the count.
  writer_.flush();
  const uint32_t pictures = writer_.pictures_written();
  const uint32_t fills = writer_.fill_frames();
  writer_.close();
  writer_held_.store(false, std::memory_order_release);
  addmessage("AviStreamCaptureCut,Dsp(%d),TotFirm(%u),LostFirm(%u)", processor_, pictures, fills);
  return pictures;
}

// ---- hooks for bring-up and the exports ----

namespace {

StreamRecorder* create_recorder(int processor) {
  auto* r = new (std::nothrow) StreamRecorder(processor);
  if (!r) return nullptr;
  r->set_key_request([processor] {
    if (ProcessorRecord* rec = encboard::record(processor))
      if (DspSharedBlock* b = rec->block()) comm_set(*b, KeyPictureRequest);
  });
  return r;
}
void destroy_recorder(StreamRecorder* r) { delete r; }
void prepare_writer(StreamRecorder* r, int sample_rate) {
  if (r) r->prepare_default_writer(sample_rate);
}

void set_d1(StreamRecorder* r, bool pal) {
  if (r) r->set_d1_size(pal);
}
void writer_thread(const StreamRecorder* r, uint32_t* handle, uint32_t* id) {
  *handle = r ? r->writer_thread_handle() : 0;
  *id = r ? r->writer_thread_id() : 0;
}

const bool kHooksInstalled = [] {
  RecorderHooks& h = recorder_hooks();
  h.create = create_recorder;
  h.destroy = destroy_recorder;
  h.prepare_default_writer = prepare_writer;
  h.set_d1_size = set_d1;
  h.writer_thread = writer_thread;
  return true;
}();

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(plat::clock().wall().time_since_epoch()).count();
}

}  // namespace

}  // namespace encboard

using namespace encboard;

extern "C" int32_t AviStreamCaptureStart(int32_t handle, const char* file_name) {
  (void)kHooksInstalled;
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (!rec || !rec->recorder || file_name == nullptr) return -19;
  DspSharedBlock* b = rec->block();
  addmessage("AviStreamCaptureStart,Dsp(%d)", rec->DspIndex);
  const bool ntsc = b && (word_load(b->RegStatu) & reg_statu::kStandardMask) == reg_statu::kStandardNtsc;
  RecordStart s;
  s.now = plat::local_time();
  {
    std::lock_guard lk(rec->settings_mutex);
    rec->stream_message = library().notify_message.load();
    const bool hd = rec->record_mode ||
                    (rec->high_definition != 0 && now_seconds() - rec->high_definition_cut_time < 50);
    if (hd) {
      s.width = 704;
      s.height = ntsc ? 480 : 576;
      s.prerecord_seconds = 0;
    } else {
      s.width = 352;
      s.height = ntsc ? 240 : 288;
      s.prerecord_seconds = rec->prerecord_seconds;
    }
    s.rotation = rec->rotation;
    if (s.rotation == 90 || s.rotation == 270) std::swap(s.width, s.height);
    s.video = rec->video_on != 0;
    s.speech = rec->audio_on != 0;
    s.pal = !ntsc;
    s.sample_rate = library().sample_rate.load() ? library().sample_rate.load() : 8000;
    rec->high_definition = rec->record_mode ? 1 : 0;
  }
  if (rec->recorder->start(file_name, s) != 0) return -1;
  if (b) {
    const uint32_t before = word_fetch_or(b->CommFlag, kEncodeBits | PreviewOn);
    if (!(before & PreviewOn)) comm_clear(*b, PreviewOn);
  }
  std::lock_guard lk(rec->settings_mutex);
  rec->stream_armed = true;
  rec->record_to_file = true;
  return 0;
}

extern "C" int32_t AviStreamCaptureCut(int32_t handle) {
  // A processor that is being restarted still has its recorder and its open
  // file: the cut closes that file with the pictures it holds, so that the
  // caller names it by its true count and no picture of the restarted
  // processor lands in a file that was already named.
  ProcessorRecord* rec = record_of_handle(handle);
  if (!rec || !rec->up.load(std::memory_order_acquire) || !rec->recorder) return 0;
  {
    std::lock_guard lk(rec->settings_mutex);
    if (rec->high_definition) rec->high_definition_cut_time = now_seconds();
  }
  return int32_t(rec->recorder->cut());
}

extern "C" int32_t SetPrepRecodeTime(int32_t handle, int32_t seconds) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (!rec) return -19;
  addmessage("Dsp(%d):SetPrepRecodeTime(value%d)\r\n", rec->DspIndex, seconds);
  std::lock_guard lk(rec->settings_mutex);
  rec->prerecord_seconds = seconds;
  rec->stream_message = library().notify_message.load();
  rec->stream_armed = true;
  return 0;
}
