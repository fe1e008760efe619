// The program of the four-port boards' processors ("EncboardQuad.386"): one
// processor encodes four camera inputs. Every frame period it encodes a
// picture of each capturing port into the one video ring (each chunk ends in
// a four-byte trailer whose first byte is the port) at the port's frame rate
// and key interval, codes speech of its two audio inputs into rings A and B
// while port 0 asks for audio, stores raw pictures and motion grids of the
// ports that want them, shows the previewed ports in the overlay, serves
// two-wire transfers, and signals the host. A file boundary (0x10000) that
// the host sets is taken: the port's next picture is a key picture.
//
// Faults (simhw.ini [Dsp<n>], read again every second so that a running
// site can be given one): NeverAnswers, SilentAfter (the program stalls and
// ends once the host takes its block away), NoSignal, I2CError, StillScene;
// AnswersAfter is read at each start of the program.
// Replay=1 replays a clip encoded once instead of encoding.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "encboard/quad/four_port_block.h"
#include "platform/clock.h"
#include "simhw/camera.h"
#include "simhw/i2c_bus.h"
#include "simhw/motion_grid.h"
#include "simhw/mpeg4_encoder.h"
#include "simhw/processor_program.h"
#include "simhw/replay_clip.h"
#include "simhw/sim_config.h"
#include "simhw/speech_codec.h"
#include "simhw/surfaces.h"

namespace simhw {
namespace {

using namespace encboard::quad;

constexpr uint32_t kTrailerBytes = 4;
constexpr int kSpeechFrameBytes = 10;  // one G.729 Annex A frame: 10 ms
constexpr int kSpeechSamples = 80;

class QuadProgram final : public ProcessorProgram {
 public:
  int run(ProcessorContext& ctx) override;

 private:
  bool exit_asked(const ProcessorContext& ctx) const {
    return ctx.stop.stop_requested() || (mem_ && mem_->destroyed()) ||
           (b_ && int32_t(load_word(reinterpret_cast<const uint32_t&>(b_->exit_word))) == -1);
  }
  void encode_port(int port, const std::vector<uint8_t>& yuv);
  bool picture_due(int port);
  void put_video(const uint8_t* d, uint32_t n);
  void put_speech();
  void serve_i2c(const ProcessorContext& ctx, bool fails);
  void motion(int port, const std::vector<uint8_t>& yuv);
  void preview(int port, const std::vector<uint8_t>& yuv);
  int stall(ProcessorContext& ctx, const std::shared_ptr<ProcessorEvent>& msg);

  std::shared_ptr<SharedMemory> mem_;
  QuadSharedBlock* b_ = nullptr;
  std::unique_ptr<Camera> cameras_[4];
  Mpeg4Encoder encoders_[4];
  SpeechCodec speech_[2];
  uint32_t video_pos_ = 0;
  // Bytes of the ring the host may not have taken yet. The host takes the
  // ring up to the write position it read and then clears the ready word;
  // what was written after the position it read stays for its next turn.
  // Which position it read is not told, only that it read one at least as
  // far as the first one published after the last clear seen here: what was
  // written after that one is still counted.
  uint32_t pending_ = 0;
  uint32_t after_first_publish_ = 0;
  bool published_since_taken_ = false;
  uint32_t audio_pos_ = 0;
  uint64_t speech_samples_ = 0;
  SimConfig cfg_;
  std::shared_ptr<const ReplayClip> clip_;
  size_t clip_pos_[4] = {};
  bool clip_key_[4] = {true, true, true, true};
  int rate_acc_[4] = {};
  std::vector<uint8_t> prev_luma_[4];
};

// Whether the port codes a picture in this frame period: its frame rate
// (bits 6-10 of its encoder word; 0 = every period) out of 25.
bool QuadProgram::picture_due(int port) {
  const int fps = int((load_word(b_->ports[port].encoder_word) >> 6) & 0x1F);
  if (fps <= 0 || fps >= 25) return true;
  rate_acc_[port] += fps;
  if (rate_acc_[port] < 25) return false;
  rate_acc_[port] -= 25;
  return true;
}

// A two-wire transfer asked for through the processor-wide words. The
// board's alarm chip sits on the card's bus, which the processor manager
// numbers four processors to a card: this processor's card is card n.
void QuadProgram::serve_i2c(const ProcessorContext& ctx, bool fails) {
  if (!(load_word(b_->i2c_request) & kQuadI2cRequest)) return;
  const uint32_t w = load_word(b_->i2c_word);
  const bool read = (w & 0x1000000u) != 0;
  std::optional<uint8_t> r;
  if (!fails)
    r = i2c_transfer(ctx.processor * kProcessorsPerCard, read, uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w));
  for (auto& port : b_->ports) {
    if (r) clear_bits(port.status, kPortI2cError);
    else set_bits(port.status, kPortI2cError);
  }
  if (r && read) store_word(b_->i2c_word, (w & 0xFFFFFF00u) | *r);
  clear_bits(b_->i2c_request, kQuadI2cRequest);
}

void QuadProgram::motion(int port, const std::vector<uint8_t>& yuv) {
  uint8_t grid[kQuadGridBytes] = {};
  const size_t luma = 352u * 288u;
  if (prev_luma_[port].size() == luma)
    compute_motion_grid(yuv.data(), prev_luma_[port].data(), 352, 288,
                        int(load_word(reinterpret_cast<const uint32_t&>(b_->motion_precision))), grid,
                        kQuadGridBytes);
  // Word by word, as the host reads it while the processor writes.
  for (size_t i = 0; i + 4 <= kQuadGridBytes; i += 4) {
    uint32_t w;
    std::memcpy(&w, grid + i, 4);
    store_word(*reinterpret_cast<uint32_t*>(b_->ports[port].motion_grid + i), w);
  }
  prev_luma_[port].assign(yuv.data(), yuv.data() + luma);
}

// The port's picture into its rectangle of the overlay, while the host
// previews it and has given an overlay.
void QuadProgram::preview(int port, const std::vector<uint8_t>& yuv) {
  const PortBlock& p = b_->ports[port];
  const uint32_t phys = load_word(b_->overlay_address);
  const int w = int(load_word(reinterpret_cast<const uint32_t&>(p.preview_width)));
  const int h = int(load_word(reinterpret_cast<const uint32_t&>(p.preview_height)));
  if (phys == 0 || w <= 0 || h <= 0) return;
  blit_preview(phys, load_word(p.preview_offset), int(load_word(b_->overlay_pitch)), PixelFormat::Unknown, yuv.data(),
               352, 288, Rect{0, 0, w, h});
}

// A processor that does not answer: it only waits to be stopped, or for the
// host to take its block away (the first step of a restart).
int QuadProgram::stall(ProcessorContext& ctx, const std::shared_ptr<ProcessorEvent>& msg) {
  while (!exit_asked(ctx)) msg->wait(1000);
  return 0;
}

void QuadProgram::put_video(const uint8_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) b_->video_ring[(video_pos_ + i) % kQuadVideoRingSize] = d[i];
  video_pos_ = (video_pos_ + n) % kQuadVideoRingSize;
  pending_ += n;
  if (published_since_taken_) after_first_publish_ += n;
}

void QuadProgram::encode_port(int port, const std::vector<uint8_t>& yuv) {
  std::vector<uint8_t> pic;
  bool key = false;
  // A recording file begins or ends: the port's next picture is a key
  // picture, so that a new file starts at once.
  const bool boundary = (load_word(b_->ports[port].command) & PortFileBoundary) != 0;
  if (boundary) {
    clear_bits(b_->ports[port].command, PortFileBoundary);
    clip_key_[port] = true;
  }
  if (cfg_.replay) {
    if (!clip_) clip_ = replay_clip(352, 288, 25, 25, 500000, cfg_.source);
    if (clip_->pictures.empty()) return;
    size_t i = clip_pos_[port] % clip_->pictures.size();
    if (clip_key_[port])
      while (!clip_->pictures[i].key) i = (i + 1) % clip_->pictures.size();
    clip_key_[port] = false;
    pic = clip_->pictures[i].data;
    key = clip_->pictures[i].key;
    clip_pos_[port] = i + 1;
  } else {
    const uint32_t word = load_word(b_->ports[port].encoder_word);
    const int key_interval = int((word >> 11) & 0xFF);
    encoders_[port].set_rate(25, key_interval > 0 ? key_interval : 25, int(load_word(b_->ports[port].bit_rate)),
                             int((word >> 20) & 0x1F));
    if (!encoders_[port].encode(yuv.data(), boundary, pic, &key)) return;
  }
  const uint32_t length = uint32_t(pic.size()) + kTrailerBytes;
  // A picture that the host has no room for is dropped; the port's next
  // picture is a key picture so that its recording can go on from there.
  if (pending_ + 8 + length >= kQuadVideoRingSize - 1) {
    encoders_[port].back_off();
    clip_key_[port] = true;
    return;
  }
  uint8_t head[8];
  std::memcpy(head, key ? "00db" : "00dc", 4);
  std::memcpy(head + 4, &length, 4);
  const uint8_t trailer[kTrailerBytes] = {uint8_t(port), 0, 0, 0};
  put_video(head, 8);
  put_video(pic.data(), uint32_t(pic.size()));
  put_video(trailer, kTrailerBytes);
}

// 40 ms of speech on both inputs: a tone of 440 Hz on A, 660 Hz on B.
void QuadProgram::put_speech() {
  for (int f = 0; f < 4; ++f) {
    uint8_t frames[2][kSpeechFrameBytes];
    for (int in = 0; in < 2; ++in) {
      int16_t pcm[kSpeechSamples], decoded[kSpeechSamples];
      for (int i = 0; i < kSpeechSamples; ++i)
        pcm[i] = int16_t(6000 * std::sin(2 * M_PI * (in ? 660 : 440) * double(speech_samples_ + i) / 8000.0));
      speech_[in].code(pcm, frames[in], decoded);
    }
    speech_samples_ += kSpeechSamples;
    for (int i = 0; i < kSpeechFrameBytes; ++i) {
      b_->audio_ring_a[(audio_pos_ + i) % kQuadAudioRingSize] = frames[0][i];
      b_->audio_ring_b[(audio_pos_ + i) % kQuadAudioRingSize] = frames[1][i];
    }
    audio_pos_ = (audio_pos_ + kSpeechFrameBytes) % kQuadAudioRingSize;
  }
  store_word(b_->audio_write_pos, audio_pos_);
}

int QuadProgram::run(ProcessorContext& ctx) {
  const int n = int(ctx.processor);
  const std::string msg_name = ctx.args.size() > 1 ? ctx.args[1] : "Message" + std::to_string(n);
  const std::string mem_name = ctx.args.size() > 3 ? ctx.args[3] : "Memory" + std::to_string(n);
  auto msg = ctx.open_event(msg_name);
  cfg_ = sim_config();
  const plat::LocalTime lt = plat::local_time();
  for (int p = 0; p < 4; ++p) {
    CameraConfig cc;
    cc.channel = n * 4 + p + 1;
    cc.source = cfg_.source;
    cc.clock_start = lt.hour * 3600 + lt.minute * 60 + lt.second;
    cameras_[p] = std::make_unique<Camera>(cc);
    if (!cfg_.replay) encoders_[p].open(Mpeg4Params{});
  }
  const auto first_load = first_load_time(n);
  ProcessorFaults faults = live_faults(n);
  if (faults.never_answers) return stall(ctx, msg);
  // A processor slow to come up runs its program but signals nothing until
  // its time since the first load has passed.
  if (faults.answers_after_s > 0) {
    const auto until = first_load + std::chrono::seconds(faults.answers_after_s);
    while (!ctx.stop.stop_requested() && plat::clock().monotonic() < until) msg->wait_until(until);
    if (ctx.stop.stop_requested()) return 0;
  }

  // Bring-up: signal once running; the host creates the block and signals;
  // answer again once the block is found.
  msg->signal();
  while (!ctx.stop.stop_requested()) {
    msg->wait(1000);
    mem_ = ctx.find_shared_memory(mem_name);
    if (mem_ && mem_->size() >= kQuadSharedBlockSize) break;
    mem_.reset();
  }
  if (!mem_) return 0;
  b_ = reinterpret_cast<QuadSharedBlock*>(mem_->data());
  for (auto& port : b_->ports) set_bits(port.encoder_word, 1);  // PAL
  video_pos_ = load_word(b_->video_write_pos);
  audio_pos_ = load_word(b_->audio_write_pos);
  msg->signal();

  std::vector<uint8_t> yuv(i420_size(352, 288));
  const auto start = plat::clock().monotonic();
  auto next = start;
  for (uint64_t frame = 0; !exit_asked(ctx); ++frame) {
    // One frame period on the processor's clock; a stop wakes the wait.
    // Two-wire transfers are served on every wake.
    next += std::chrono::milliseconds(40);
    while (!exit_asked(ctx) && plat::clock().monotonic() < next) {
      serve_i2c(ctx, faults.i2c_error);
      msg->wait_until(next);
    }
    if (exit_asked(ctx)) break;
    serve_i2c(ctx, faults.i2c_error);
    if (frame % 25 == 0) {
      // The faults of the running site: the ones given in the process, or
      // those its simhw.ini names now.
      faults = live_faults(n);
      const ProcessorFaults file = sim_config().faults_of(n);
      if (file.silent_after_s > 0 && (faults.silent_after_s == 0 || file.silent_after_s < faults.silent_after_s))
        faults.silent_after_s = file.silent_after_s;
      faults.never_answers = faults.never_answers || file.never_answers;
      faults.no_signal = faults.no_signal || file.no_signal;
      faults.still_scene = faults.still_scene || file.still_scene;
      faults.i2c_error = faults.i2c_error || file.i2c_error;
    }
    if (faults.never_answers ||
        (faults.silent_after_s > 0 && plat::clock().monotonic() - start >= std::chrono::seconds(faults.silent_after_s)))
      return stall(ctx, msg);
    // The host resets the ring when it refused a span; follow it.
    if (load_word(b_->video_write_pos) == 0 && video_pos_ != 0) video_pos_ = 0;
    if (load_word(b_->video_ready) == 0 && published_since_taken_) {
      pending_ = after_first_publish_;
      after_first_publish_ = 0;
      published_since_taken_ = false;
    }
    bool wrote = false;
    for (int p = 0; p < 4; ++p) {
      PortBlock& port = b_->ports[p];
      const uint32_t cmd = load_word(port.command);
      if (faults.no_signal) set_bits(port.status, kPortNoSignal);
      else clear_bits(port.status, kPortNoSignal);
      cameras_[p]->set_no_signal(faults.no_signal);
      cameras_[p]->set_still(faults.still_scene);
      const bool capture = (cmd & PortCaptureOn) != 0 && picture_due(p);
      const bool raw = (cmd & PortRawPicturesWanted) && load_word(port.picture_flag) == 0;
      const bool watch = (cmd & PortMotionOn) != 0;
      const bool show = (cmd & PortPreviewOn) != 0;
      if (!watch) prev_luma_[p].clear();
      if (!capture && !raw && !watch && !show) continue;
      if (!cfg_.replay || raw || watch || show) cameras_[p]->render(frame, 352, 288, yuv.data());
      if (watch) motion(p, yuv);
      if (show) preview(p, yuv);
      if (capture) {
        encode_port(p, yuv);
        wrote = true;
      }
      if (raw) {
        std::memcpy(b_->raw_frames[p], yuv.data(), kQuadRawFrameSize);
        store_word(port.picture_flag, 1);
      }
    }
    if (wrote) {
      store_word(b_->video_write_pos, video_pos_);
      store_word(b_->video_ready, 1);
      if (!published_since_taken_) {
        published_since_taken_ = true;
        after_first_publish_ = 0;
      }
    }
    if (load_word(b_->ports[0].command) & PortAudioOn) put_speech();
    msg->signal();
  }
  return 0;
}

}  // namespace

std::unique_ptr<ProcessorProgram> make_encboard_quad_program() { return std::make_unique<QuadProgram>(); }

}  // namespace simhw
