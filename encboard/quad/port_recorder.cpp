#include "encboard/quad/port_recorder.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/logs.h"
#include "encboard/quad/four_port.h"
#include "platform/files.h"

namespace encboard::quad {
namespace {

int ms_of_day(const plat::LocalTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

std::string recorder_name(int processor) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "AvfEvent%d", processor);
  return buf;
}

}  // namespace

PortRecorder::PortRecorder(int processor) : processor_(processor), name_(recorder_name(processor)) {}

bool PortRecorder::start(int port, std::string_view win_path, const PortRecordingSetup& setup) {
  std::lock_guard lk(mutex_);
  Port& p = ports_.at(port);
  if (p.recording) {
    p.writer.close();
    p.recording = false;
  }
  // This build's audio stream is always 8,000 samples a second, and its
  // pictures are kept however short they are.
  p.writer.prepare(setup.video, setup.audio, setup.width, setup.height, 8000, setup.pal);
  p.writer.set_min_picture_bytes(1);
  if (p.writer.open(win_path) != 1) return false;
  p.recording = true;
  p.waiting_key = true;
  p.frame_written.store(false, std::memory_order_release);
  p.timing_set = false;
  p.base_ms = p.base_hour = p.last_frame = 0;
  p.pal = setup.pal;
  return true;
}

uint32_t PortRecorder::cut(int port) {
  Port& p = ports_.at(port);
  // A recording that has not written its first picture yet gets a moment
  // for it (39 times 5 ms).
  for (int i = 0; i < 39 && !p.frame_written.load(std::memory_order_acquire); ++i) {
    {
      std::lock_guard lk(mutex_);
      if (!p.recording) break;
    }
    plat::sleep_ms(5);
  }
  std::lock_guard lk(mutex_);
  // Counted once the buffer is written: a write that fails takes its
  // pictures out of the file and the count.
  if (p.recording) p.writer.flush();
  const uint32_t pictures = p.writer.pictures_written();
  if (p.recording) {
    p.recording = false;
    p.writer.close();
  }
  return pictures;
}

bool PortRecorder::recording(int port) const {
  std::lock_guard lk(const_cast<std::mutex&>(mutex_));
  return ports_.at(port).recording;
}

bool PortRecorder::write_chunk(const PortChunk& c, const plat::LocalTime& wake) {
  Port& p = ports_[c.port];
  if (!p.recording) return true;
  const uint8_t* data = c.bytes + 8;
  const uint32_t length = c.size - 8;
  bool key_found_here = false;
  if (c.key && aviformat::is_key_picture(data, length)) {
    key_found_here = p.waiting_key;
    p.waiting_key = false;
  }
  if (p.waiting_key) {
    p.writer.count_unwritten_picture();
    return true;
  }

  int t = ms_of_day(wake);
  if (!p.timing_set) {
    p.base_ms = t;
    p.base_hour = wake.hour;
    p.timing_set = true;
  }
  if (wake.hour < p.base_hour) t += 86400000;  // past midnight
  int frame = p.pal ? (t - p.base_ms) / 40 : (t - p.base_ms) * 3 / 100;
  if (frame == p.last_frame) ++frame;
  p.last_frame = frame;
  const uint32_t errors_before = p.writer.write_errors();
  if (p.writer.add_pictures(c.bytes + 4, c.size - 4, frame, 100) == 1) {
    ++p.last_frame;
    p.frame_written.store(true, std::memory_order_release);
    return true;
  }
  if (p.writer.write_errors() != errors_before) {
    // The write failed: the file ends at its last whole chunk without this
    // picture. The frame timing stays; the pictures that follow wait for
    // the next key picture, which they need to be shown.
    p.waiting_key = true;
  } else if (key_found_here) {
    p.waiting_key = true;
    p.timing_set = false;
    p.last_frame = 0;
  }
  if (++write_failures_ > kQuadWriteFailureLimit) {
    write_failures_ = 0;
    write_failed_ = true;
    char line[96];
    std::snprintf(line, sizeof line, "%d,(time%s)\r\n", key_found_here ? 1 : 0, calendar_text_now().c_str());
    append_recorder_error(name_, line);
  }
  return true;
}

void PortRecorder::deliver(int port, uint32_t bytes, const uint8_t* block) const {
  if (bytes == 0 || !delivering(port)) return;
  if (StreamReadCallback cb = callback_.load(std::memory_order_acquire))
    cb(uint32_t(callback_number(processor_, port)), bytes, block, 0, 1);
}

bool PortRecorder::hand_video(const uint8_t* block, uint32_t bytes, const plat::LocalTime& wake) {
  SplitResult r;
  for (auto& out : outgoing_) out.clear();
  {
    std::lock_guard lk(mutex_);
    r = split_video_block(block, bytes, bad_, [&](const PortChunk& c) {
      write_chunk(c, wake);
      if (delivering(c.port)) outgoing_[size_t(c.port)].insert(outgoing_[size_t(c.port)].end(), c.bytes, c.bytes + c.size);
    });
  }
  // A chunk with a port byte above 3 is written down, always.
  if (r.bad_port >= 0) plat::append_file("errc.txt", std::to_string(r.bad_port) + "\r\n");
  // Each port's pictures go to the network as that port's own chunk block:
  // the block in hand holds the pictures of all four cameras.
  if (r.ok)
    for (int port = 0; port < kPortsPerProcessor; ++port)
      deliver(port, uint32_t(outgoing_[size_t(port)].size()), outgoing_[size_t(port)].data());
  std::lock_guard lk(mutex_);
  if (write_failed_) {
    write_failed_ = false;
    return false;
  }
  return r.ok;
}

bool PortRecorder::hand_audio(const uint8_t* block, uint32_t bytes, int port) {
  if (block == nullptr || bytes > kMaxAudioBlock || bytes < kMinBlock || port < 0 || port >= kPortsPerProcessor)
    return false;
  {
    std::lock_guard lk(mutex_);
    Port& p = ports_[port];
    // Speech waits with the pictures for the port's first key picture.
    if (p.recording && !p.waiting_key) p.writer.add_speech(block + 8, bytes - 8);
  }
  deliver(port, bytes, block);
  return true;
}

}  // namespace encboard::quad
