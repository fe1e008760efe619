// The program of the four-port boards' processors ("EncboardQuad.386"): one
// processor encodes four camera inputs. Every frame period it encodes a
// picture of each capturing port into the one video ring (each chunk ends in
// a four-byte trailer whose first byte is the port), codes speech of its two
// audio inputs into rings A and B while port 0 asks for audio, stores raw
// pictures of the ports that want them, and signals the host.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "encboard/quad/four_port_block.h"
#include "platform/clock.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
#include "simhw/processor_program.h"
#include "simhw/speech_codec.h"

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
  void put_video(const uint8_t* d, uint32_t n);
  void put_speech();

  std::shared_ptr<SharedMemory> mem_;
  QuadSharedBlock* b_ = nullptr;
  std::unique_ptr<Camera> cameras_[4];
  Mpeg4Encoder encoders_[4];
  SpeechCodec speech_[2];
  uint32_t video_pos_ = 0;
  uint32_t pending_ = 0;  // bytes written since the host last took the ring
  uint32_t audio_pos_ = 0;
  uint64_t speech_samples_ = 0;
};

void QuadProgram::put_video(const uint8_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) b_->video_ring[(video_pos_ + i) % kQuadVideoRingSize] = d[i];
  video_pos_ = (video_pos_ + n) % kQuadVideoRingSize;
  pending_ += n;
}

void QuadProgram::encode_port(int port, const std::vector<uint8_t>& yuv) {
  std::vector<uint8_t> pic;
  bool key = false;
  if (!encoders_[port].encode(yuv.data(), false, pic, &key)) return;
  const uint32_t length = uint32_t(pic.size()) + kTrailerBytes;
  // A picture that the host has no room for is dropped; the port's next
  // picture is a key picture so that its recording can go on from there.
  if (pending_ + 8 + length >= kQuadVideoRingSize - 1) {
    encoders_[port].back_off();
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
  const plat::LocalTime lt = plat::local_time();
  for (int p = 0; p < 4; ++p) {
    CameraConfig cc;
    cc.channel = n * 4 + p + 1;
    cc.clock_start = lt.hour * 3600 + lt.minute * 60 + lt.second;
    cameras_[p] = std::make_unique<Camera>(cc);
    encoders_[p].open(Mpeg4Params{});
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
  auto next = plat::clock().monotonic();
  for (uint64_t frame = 0; !exit_asked(ctx); ++frame) {
    // One frame period on the processor's clock; a stop wakes the wait.
    next += std::chrono::milliseconds(40);
    while (!exit_asked(ctx) && plat::clock().monotonic() < next) msg->wait_until(next);
    if (exit_asked(ctx)) break;
    // The host resets the ring when it refused a span; follow it.
    if (load_word(b_->video_write_pos) == 0 && video_pos_ != 0) video_pos_ = 0;
    if (load_word(b_->video_ready) == 0) pending_ = 0;
    bool wrote = false;
    for (int p = 0; p < 4; ++p) {
      PortBlock& port = b_->ports[p];
      const uint32_t cmd = load_word(port.command);
      clear_bits(port.status, kPortNoSignal);
      const bool capture = (cmd & PortCaptureOn) != 0;
      const bool raw = (cmd & PortRawPicturesWanted) && load_word(port.picture_flag) == 0;
      if (!capture && !raw) continue;
      cameras_[p]->render(frame, 352, 288, yuv.data());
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
    }
    if (load_word(b_->ports[0].command) & PortAudioOn) put_speech();
    msg->signal();
  }
  return 0;
}

}  // namespace

std::unique_ptr<ProcessorProgram> make_encboard_quad_program() { return std::make_unique<QuadProgram>(); }

}  // namespace simhw
