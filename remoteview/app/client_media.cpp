// Pictures shown, sound heard and spoken, and the recording of the channel.
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "outside/ravclient/ravclient.h"
#include "platform/sound.h"
#include "remoteview/app/remote_client.h"
#include "vidhost/vidlink/video_link.h"

namespace remoteview {

using namespace vidlink;

namespace {
// Speech both ways: 8 kHz, 8 bits, mono.
constexpr plat::WaveFormat kSpeechFormat{8000, 1, 8};

// Two decimals, so 12.5 gives "12.50"; snprintf cuts at the buffer's end rather than writing past
// it.
std::string fmt2(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%2.2f", v);
  return b;
}

// What the client keeps back while it catches up: from the newest key
// picture on, at most this much (a run longer than that is dropped and the
// next key picture waited for).
constexpr size_t kKeptBackLimit = 16u << 20;
}  // namespace

// --- ShowVideoFrame -----------------------------------------------------------

void RemoteClient::video_frame(uint32_t kind, const uint8_t* data, uint32_t length) {
  packet_status("视频包:" + std::to_string(length));
  uint8_t* buf = parser_.frame_buffer();
  // The descrambling works in place, so it runs only when the data lies in the parser's own
  // writable buffer. It comes before the catch-up test, so pictures kept back are stored already
  // clear.
  if (st_.scramble && data == buf) scramble_picture(buf, length);
  const bool key = kind == kKindVideoKey;
  // Pictures between key pictures build on earlier ones. After a gap they are dropped until a key
  // picture gives the decoder a fresh start.
  if (await_key_) {
    if (!key) return;
    await_key_ = false;
  }
  if (catching_up_) {
    keep_back_picture(kind, data, length);
    return;
  }
  show_picture(kind, data, length);
}

// Appends one record to kept_back_: kind (4 bytes), length (4 bytes), then the picture data.
// finish_catch_up walks the same layout, so the two must change together.
void RemoteClient::keep_back_picture(uint32_t kind, const uint8_t* data, uint32_t length) {
  // A key picture makes every picture before it unneeded.
  if (kind == kKindVideoKey) kept_back_.clear();
  // The 8 header bytes count too: with 16777000 bytes kept, a 300-byte picture makes 16777308,
  // over the limit of 16777216. The whole run goes, because its later pictures would be useless
  // without the one left out. A key picture too big by itself ends here as well.
  if (kept_back_.size() + 8 + length > kKeptBackLimit) {
    kept_back_.clear();
    await_key_ = true;
    return;
  }
  const size_t at = kept_back_.size();
  kept_back_.resize(at + 8 + length);
  put_u32(kept_back_.data() + at, kind);
  put_u32(kept_back_.data() + at + 4, length);
  if (length) std::memcpy(kept_back_.data() + at + 8, data, length);
}

// Shows the kept pictures in the order they came. They are swapped out first because end_catch_up
// clears kept_back_.
void RemoteClient::finish_catch_up() {
  std::vector<uint8_t> run;
  run.swap(kept_back_);
  end_catch_up();
  // Pictures of 5 and 3 bytes lie at 0 and 13, and the walk ends at 24, the size of the run.
  for (size_t at = 0; at + 8 <= run.size();) {
    const uint32_t kind = get_u32(run.data() + at), length = get_u32(run.data() + at + 4);
    show_picture(kind, run.data() + at + 8, length);
    at += 8 + size_t(length);
  }
  // The buffer's room is kept for the next time.
  run.clear();
  // clear() leaves the capacity alone, so swapping the emptied vector back saves growing it again.
  kept_back_.swap(run);
}

// Leaves the catch-up state and discards whatever is still kept, without showing it.
void RemoteClient::end_catch_up() {
  catching_up_ = false;
  catch_up_ticks_ = 0;
  kept_back_.clear();
}

// Takes one picture all the way: statistics, decoding, recording, then composing for the window.
// The order matters, since the recorder and compose use what decompress has just produced.
void RemoteClient::show_picture(uint32_t kind, const uint8_t* data, uint32_t length) {
  const auto now = plat::clock().monotonic();
  auto elapsed = [&](const Stats& s, bool round) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.start).count();
    int64_t sec = ms / 1000;
    // Rounds up only in the first seconds, where a cut-off fraction would distort the rate most:
    // 2600 ms counts as 3 s, but 4600 ms stays 4 s.
    if (round && ms % 1000 > 500 && sec < 4) ++sec;
    return sec;
  };
  stats_.bytes += length;
  ++stats_.count;
  const int64_t e = elapsed(stats_, true);
  // While the elapsed time is still 0 s the old texts stand, which also avoids dividing by zero.
  std::string avg = shown_average_, rate = shown_rate_;
  if (e != 0) {
    avg = std::to_string(stats_.bytes / stats_.count);
    rate = fmt2(double(stats_.count) / double(e));
  }
  if (live_view_) {
    live_stats_.bytes += length;
    ++live_stats_.count;
    const int64_t le = elapsed(live_stats_, false);
    // The test of e matters here too: without it the brackets would be added to the old text,
    // which may already carry a pair.
    if (le != 0 && e != 0) {
      avg += "(" + std::to_string(live_stats_.bytes / live_stats_.count) + ")";
      rate += "(" + fmt2(double(live_stats_.count) / double(le)) + ")";
    }
  }
  if (avg != shown_average_) {
    shown_average_ = avg;
    model_.panels[3] = avg + (live_view_ ? "" : " B/f");
  }
  if (rate != shown_rate_) {
    shown_rate_ = rate;
    model_.panels[5] = rate + (live_view_ ? "" : " F/s");
  }
  const bool key = kind == kKindVideoKey;
  // A picture that fails to decode has been counted above but is neither recorded nor composed.
  if (!display_.decompress(key, data, length)) {
    info("解压错误！");
    return;
  }
  if (recording_on_ && recorder_.active()) {
    // The frame index: the server's frame number, or the 25-per-second time
    // line of the file.
    if (st_.frame_number_mode) {
      // A number from the server is used once. Pictures that come without a new one count on from
      // it: 100, then 101, 102.
      if (st_.new_frame_number) {
        recorder_.frame_index = st_.frame_number;
        st_.new_frame_number = false;
      } else {
        ++recorder_.frame_index;
      }
    } else if (recorder_.first_picture) {
      // The time line starts at the first decoded picture, so the wait for the connection does not
      // show up as a gap in the file.
      recorder_.first_picture = false;
      record_start_ = now;
      recorder_.frame_index = 0;
    } else {
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - record_start_).count();
      // One frame lasts 40 ms, and adding 20 rounds to the nearest: 59 ms gives frame 1, 60 ms
      // gives frame 2.
      recorder_.frame_index = uint32_t((ms + 20) / 40);
    }
    recorder_.picture(recorder_.frame_index, display_.decoded(), key);
  }
  ShownPicture pic;
  if (display_.compose(pic)) {
    // Cleared on every composed picture, so the notice goes away once the signal is back.
    model_.no_signal_text.clear();
    if (pic.no_signal) {
      const plat::LocalTime t = plat::local_time();
      char b[16];
      std::snprintf(b, sizeof b, "%d:%02d:%02d", t.hour, t.minute, t.second);
      model_.no_signal_text = std::string("无视频信号:") + b;
    }
    model_.picture = std::move(pic);
    model_.has_picture = true;
  } else {
    info("显示错误！");
  }
}

// --- Sound ------------------------------------------------------------------

void RemoteClient::audio(uint32_t kind, const uint8_t* payload, uint32_t length) {
  // Sound that waited while the parse was held is as old as its pictures.
  if (catching_up_) return;
  // Decoded sound goes to the recorder whether or not the user is listening. The output is opened
  // last, so its first buffers already find this sound in the playback queue.
  const DecodedSound d = speech_.decode(kind, payload, length);
  if (!d.label.empty()) packet_status(d.label);
  if (!d.info.empty()) info(d.info);
  if (recording_on_) recorder_.sound(d.samples, d.length);
  speech_.playback.push(d.samples, d.length);
  if (listen_requested_ && !output_running_) start_listening();
}

// False means no output device; output_running_ then stays off, and audio() tries again with the
// next sound packet.
bool RemoteClient::start_listening() {
  if (plat::wave_out_devices() == 0) return false;
  if (sdk_linked_) {
    // The other server kind's library plays the sound itself.
    output_running_ = true;
    return true;
  }
  const plat::Hwnd w = window_;
  // The callback holds a window handle and a weak reference instead of this, so a buffer finishing
  // after the client is gone touches nothing of it.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  wave_out_ = plat::WaveOut::open(kSpeechFormat, [w, alive](const plat::WaveOut::Done&) {
    if (auto a = alive.lock(); a && a->load()) plat::post_message(w, WM_RV_PLAY_DONE, 0, 0);
  });
  // Must be set before the loop below, because fill_output does nothing while it is false.
  output_running_ = true;
  if (!wave_out_) return true;
  for (int i = 0; i < kOutputBuffers; ++i) fill_output();
  return true;
}

// Queues one more buffer, never going beyond kOutputBuffers waiting at once.
void RemoteClient::fill_output() {
  if (!wave_out_ || !output_running_) return;
  if (wave_out_->queued() >= size_t(kOutputBuffers)) return;
  std::vector<uint8_t> chunk(kOutputBufferSize);
  const uint32_t n = speech_.playback.pull(chunk.data(), kOutputBufferSize);
  model_.gauge = int(std::min<uint32_t>(n, 4096));
  // The silence is 800 bytes, 100 ms at 8000 samples a second; 0x80 is the middle level of
  // unsigned 8-bit sound.
  if (n == 0) {
    // Nothing queued: a short silence keeps the output asking.
    chunk.assign(800, 0x80);
    wave_out_->write(chunk, 0);
    return;
  }
  // Cut to what was pulled: the zero bytes left at the end would play as the lowest level, not as
  // silence.
  chunk.resize(n);
  wave_out_->write(chunk, 0);
}

void RemoteClient::stop_listening() {
  if (!output_running_) return;
  wave_out_.reset();
  output_running_ = false;
}

// Switching on only notes the wish and, if needed, asks the server to send sound; audio() opens
// the output when sound arrives. Switching off leaves the server sending.
void RemoteClient::listen_command() {
  if (listen_requested_) {
    item(item::kListen).caption = "开始监听";
    listen_requested_ = false;
    stop_listening();
    return;
  }
  // The server item's caption holds its state: with "关闭" in it, sending is already on, and another
  // call would switch it off.
  if (item(item::kServerSound).caption.find("关闭") == std::string::npos) server_sound_command();
  item(item::kListen).caption = "停止监听";
  listen_requested_ = true;
  // Sound left in the queue from earlier would otherwise be heard first.
  if (!output_running_) speech_.playback.reset();
}

void RemoteClient::server_sound_command() {
  if (!require_connection()) return;
  MenuState& it = item(item::kServerSound);
  if (it.caption.find("关闭") == std::string::npos) {
    send_message(MsgAudioSend, 1);
    it.caption = "关闭服务器音频发送";
  } else {
    send_message(MsgAudioSend, 0);
    it.caption = "开启服务器音频发送";
  }
}

// Starting only sends the request and sets talk_requested; the microphone is opened separately by
// start_talk_input. Stopping takes effect here at once.
void RemoteClient::talk_command() {
  if (!video_open_) {
    log("TCP未连接中!");
    if (talking_) {
      stop_talk_input();
      item(item::kTalk).caption = "发话";
      model_.status_red = false;
    }
    return;
  }
  if (talking_) {
    send_message(MsgTalkStop);
    stop_talk_input();
    item(item::kTalk).caption = "发话";
    model_.status_red = false;
  } else if (send_message(MsgTalkStart)) {
    st_.talk_requested = true;
  }
}

// Returns 0 when the input runs or was already running, -1 without an input device, -2 when it
// cannot be opened or started.
int RemoteClient::start_talk_input() {
  if (plat::wave_in_devices() == 0) return -1;
  if (talking_) return 0;
  const plat::Hwnd w = window_;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  const size_t size = size_t(std::clamp(opts_.audio_in_buf, 255, int(kTalkSlotSize)));
  // The callback only queues a copy of the samples and posts a message; encoding and sending are
  // left to on_talk_buffer. It checks the alive flag before touching any member.
  wave_in_ = plat::WaveIn::open(kSpeechFormat, size, [this, w, alive](std::span<const uint8_t> pcm) {
    auto a = alive.lock();
    if (!a || !a->load()) return;
    {
      std::lock_guard lk(talk_mu_);
      talk_pending_.emplace_back(pcm.begin(), pcm.end());
    }
    plat::post_message(w, WM_RV_TALK_BUFFER, 0, 0);
  });
  if (!wave_in_ || !wave_in_->start()) {
    wave_in_.reset();
    return -2;
  }
  talking_ = true;
  speech_.talk.start();
  return 0;
}

void RemoteClient::stop_talk_input() {
  if (!talking_) return;
  // Cleared first, so a talk message still waiting in the window's queue sends nothing.
  talking_ = false;
  if (wave_in_) wave_in_->stop();
  wave_in_.reset();
  // The lock is taken only after the input has stopped: holding it earlier could block a callback
  // that stop may be waiting for. Clearing last also catches blocks added until then.
  std::lock_guard lk(talk_mu_);
  talk_pending_.clear();
}

void RemoteClient::on_talk_buffer() {
  std::deque<std::vector<uint8_t>> buffers;
  {
    std::lock_guard lk(talk_mu_);
    // One call takes all waiting blocks, so later messages for them find an empty queue. The lock
    // is not held while encoding and sending.
    buffers.swap(talk_pending_);
  }
  for (auto& b : buffers) {
    if (!talking_) return;
    speech_.talk.put(b.data(), uint32_t(b.size()));
    // With no way to send, the samples stay in the talk buffer and the loop goes on to the next
    // block.
    if (!(video_open_ || st_.link_timer_on || sdk_linked_) || !speech_.talk.pending()) continue;
    std::vector<uint8_t> samples;
    speech_.talk.gather(samples);
    uint32_t kind = 0x70000000u;
    if (talk_compress_) kind = speech_.encode(talk_codec_, samples);
    AudioHead h;
    h.speech_kind = uint8_t(kind & 3);
    // Read after encoding, so the length matches the bytes copied behind the 8-byte head; 160
    // bytes of sound make a 168-byte packet.
    h.payload_length = uint32_t(samples.size());
    std::vector<uint8_t> packet(8 + samples.size());
    const auto head = h.build();
    std::memcpy(packet.data(), head.data(), 8);
    if (!samples.empty()) std::memcpy(packet.data() + 8, samples.data(), samples.size());
    if (send_bytes(packet.data(), packet.size())) {
      info("发送对讲包:" + std::to_string(speech_.talk.read_slot()) + "<->" + std::to_string(speech_.talk.write_slot()));
      // Only a successful send marks the samples as sent.
      speech_.talk.mark_sent();
    }
  }
}

// Codec 3 selects G729, 1 the DSP item, and any other value the Zip item, sent as 2. While one is
// active the choices are disabled and a further call is ignored, so changing codec means stopping
// first.
void RemoteClient::talk_compress_command(int codec) {
  const char* id = codec == 3 ? item::kCompressG729 : codec == 1 ? item::kCompressDsp : item::kCompressZip;
  if (!video_open_) {
    log("TCP未连接中!");
    talk_compress_ = false;
    for (const char* i : {item::kCompressG729, item::kCompressDsp, item::kCompressZip})
      set_item(i, true, std::nullopt, std::nullopt, false);
    set_item(item::kCompressStop, false);
    return;
  }
  if (talk_compress_) return;
  send_message(MsgAudioCompress, 1, uint8_t(codec == 3 ? 3 : codec == 1 ? 1 : 2));
  talk_compress_ = true;
  talk_codec_ = codec;
  for (const char* i : {item::kCompressG729, item::kCompressDsp, item::kCompressZip})
    set_item(i, false, std::nullopt, std::nullopt, std::string(i) == id);
  set_item(item::kCompressStop, true);
}

// The local state and menu are reset even without a connection; only the message to the server
// depends on it.
void RemoteClient::stop_talk_compress() {
  if (video_open_)
    send_message(MsgAudioCompress, 0);
  else
    log("TCP未连接中!");
  talk_compress_ = false;
  for (const char* i : {item::kCompressG729, item::kCompressDsp, item::kCompressZip})
    set_item(i, true, std::nullopt, std::nullopt, false);
  set_item(item::kCompressStop, false);
}

// --- Recording ------------------------------------------------------------------

void RemoteClient::start_recording() {
  // The connection is made anew with recording_on_ already set, so the recording sees the stream
  // from its start. The menus that could change the source or picture size are locked meanwhile.
  disconnect_server();
  record_start_ = plat::clock().monotonic();
  recording_on_ = true;
  for (const char* id : {item::kRecordStart, item::kServer, item::kCameraMenu, item::kSizeMenu, item::kCompress})
    item(id).enabled = false;
  item(item::kRecordStop).enabled = true;
  connect_server();
}

void RemoteClient::stop_recording() {
  // Cleared first, so no further picture or sound goes to the recorder while its file is being
  // closed.
  recording_on_ = false;
  for (const char* id : {item::kRecordStart, item::kServer, item::kCameraMenu, item::kSizeMenu, item::kCompress})
    item(id).enabled = true;
  item(item::kRecordStop).enabled = false;
  if (sdk_capture_) {
    MP4_ClientStopCapture(sdk_handle_);
    sdk_capture_ = false;
  }
  const std::string name = recorder_.stop(plat::local_time());
  if (!name.empty()) log(name);
  record_start_ = plat::clock().monotonic();
}

void RemoteClient::create_recording() {
  const std::string server = st_.server_name.empty() ? st_.server_address : st_.server_name;
  std::string missing_folder;
  const std::string path = new_record_file(opts_.record_disk, server, st_.camera_name, st_.camera, launch_.record_folder,
                                           plat::local_time(), &missing_folder);
  std::string error;
  bool sound_ok = true;
  // The file takes its picture size from the display, which must therefore know it before this
  // call.
  if (!recorder_.create(path, display_.width(), display_.height(), display_.depth(), error, sound_ok)) {
    log(error);
    info(error);
    // Failure undoes what start_recording set, leaving the connection itself running.
    recording_on_ = false;
    for (const char* id : {item::kRecordStart, item::kServer, item::kCameraMenu, item::kSizeMenu, item::kCompress})
      item(id).enabled = true;
    item(item::kRecordStop).enabled = false;
    // The log lies under the pictures and the detail panel may be hidden:
    // a box says it, once the packet at hand is handled (a box opened here
    // would hold the parse).
    record_error_ = missing_folder.empty() ? error : error + "\n" + missing_folder;
    plat::post_message(window_, WM_RV_RECORD_FAILED, 0, 0);
    return;
  }
  // Counts the recording time from the file's creation rather than from the command.
  record_start_ = plat::clock().monotonic();
}

void RemoteClient::say_record_failed() {
  if (record_error_.empty()) return;
  const std::string text = std::move(record_error_);
  // Emptied before the box opens, so a second message arriving meanwhile returns at once. The
  // explicit clear is needed because a moved-from string has no guaranteed content.
  record_error_.clear();
  plat::message_box(text, "", 0);
}

// Starts a new file after record_time full minutes; zero or less turns this off. With 30, 1799999
// ms still gives 29 and 1800000 ms triggers it. The change goes through start_recording, so it
// also reconnects.
void RemoteClient::rotation_check() {
  if (!recording_on_ || opts_.record_time <= 0) return;
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(plat::clock().monotonic() - record_start_).count();
  if (ms / 60000 >= opts_.record_time) {
    stop_recording();
    record_start_ = plat::clock().monotonic();
    start_recording();
  }
}

}  // namespace remoteview
