/*
 * Answers host signals with camera pictures through one shared block. run() first shakes hands
 * over the event until a large enough block exists; then, after a signal, it waits for the frame
 * time, renders a picture, passes it to capture(), preview() or both as the command word asks,
 * writes the time words and signals back. The block's words are read and written atomically
 * because the host uses them too. The signal comes last, as it tells the host that the answer is
 * complete.
 */
#include "simhw/early_program.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
#include "simhw/sim_config.h"
#include "simhw/surfaces.h"

namespace simhw {

namespace {

// Words of the block the program reads and writes (byte offsets).
constexpr uint32_t kBlockSize = 59904;
constexpr uint32_t kCommand = 4;
constexpr uint32_t kExit = 8;
constexpr uint32_t kZoom = 176;
constexpr uint32_t kTimeSecond = 192;
constexpr uint32_t kTimeFirst = 196;
constexpr uint32_t kOverlayAddress = 204;
constexpr uint32_t kOverlayPitch = 208;
constexpr uint32_t kPictureLength = 220;
constexpr uint32_t kPreviewOffset = 224;
constexpr uint32_t kPreviewWidth = 228;
constexpr uint32_t kPreviewHeight = 232;
constexpr uint32_t kPictureData = 1028;
constexpr uint32_t kPreviewBit = 0x8;
constexpr uint32_t kCaptureBit = 0x10;
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr auto kPeriod = std::chrono::milliseconds(40);

std::array<std::atomic<uint64_t>, 64> g_pictures{};

class EarlyProgram : public ProcessorProgram {
 public:
  int run(ProcessorContext& ctx) override;

 private:
  // The offset must be a multiple of 4, as atomic_ref needs an aligned word, and b_ must be set.
  uint32_t word(uint32_t at) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(b_ + at)).load();
  }
  void set_word(uint32_t at, uint32_t v) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(b_ + at)).store(v);
  }
  // The order matters: the exit word is read only if the memory has not been marked as destroyed.
  bool ended(const ProcessorContext& ctx) const {
    return ctx.stop.stop_requested() || (mem_ && mem_->destroyed()) ||
           (b_ != nullptr && word(kExit) == 0xFFFFFFFFu);
  }
  void capture(uint32_t processor, const std::vector<uint8_t>& yuv, bool first);
  void preview(const std::vector<uint8_t>& yuv);

  std::shared_ptr<SharedMemory> mem_;
  uint8_t* b_ = nullptr;
  Mpeg4Encoder enc_;
  std::vector<uint8_t> coded_;
  int leading_ = 0;       // predicted pictures still to send before the first key picture
  bool key_due_ = false;  // the leading ones have gone: the next picture is a key picture
};


void EarlyProgram::capture(uint32_t processor, const std::vector<uint8_t>& yuv, bool first) {
  if (first) {
    leading_ = sim_config().faults_of(static_cast<int>(processor)).leading_delta_pictures;
    // With 3 leading pictures the key interval becomes at least 5. The cap on leading_ keeps the
    // addition within an int.
    Mpeg4Params p;
    // No key picture of the encoder's own interval among the leading ones.
    if (leading_ > 0) p.key_interval = std::max(p.key_interval, std::min(leading_, 1 << 29) + 2);
    if (!enc_.is_open() || !(enc_.params() == p)) enc_.open(p);
  }
  bool key = false;
  bool encoded;
  if (first && leading_ > 0) {
    // The key picture the encoder begins with is not sent: the capture
    // begins with the predicted picture after it.
    encoded = enc_.encode(yuv.data(), true, coded_, &key) &&
              enc_.encode(yuv.data(), false, coded_, &key);
  } else {
    encoded = enc_.encode(yuv.data(), first || key_due_, coded_, &key);
    key_due_ = false;
  }
  // Starting fresh with leading_ at 2, the first two pictures sent are predicted and the third is
  // forced to be a key picture. The flag is cleared before this line, or the request made here
  // would be lost.
  if (encoded && !key && leading_ > 0 && --leading_ == 0) key_due_ = true;
  if (!encoded) {
    set_word(kPictureLength, 0);
    return;
  }
  // This board's key pictures begin with the video-object start code 00 00 01 01
  // and carry the layer start code 00 00 01 21.
  if (key) to_early_start_codes(coded_);
  // At most 59904 - 1028 = 58876 bytes fit, and a longer picture is cut. The length is stored
  // after the data, so it does not announce bytes that are not there yet.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(coded_.size(), kBlockSize - kPictureData));
  std::memcpy(b_ + kPictureData, coded_.data(), n);
  set_word(kPictureLength, n);
  if (processor < g_pictures.size()) g_pictures[processor].fetch_add(1);
}

void EarlyProgram::preview(const std::vector<uint8_t>& yuv) {
  const int pw = static_cast<int>(word(kPreviewWidth)), ph = static_cast<int>(word(kPreviewHeight));
  if (pw <= 0 || ph <= 0) return;
  const int l = static_cast<int>(word(kZoom)), t = static_cast<int>(word(kZoom + 4));
  const int r = static_cast<int>(word(kZoom + 8)), bt = static_cast<int>(word(kZoom + 12));
  Rect src{0, 0, kWidth, kHeight};
  // Without a usable zoom the whole picture is the source. That includes a rectangle emptied by
  // clamping: 400 to 500 across becomes 352 to 352.
  if (r > l && bt > t) {
    Rect z{std::clamp(l, 0, kWidth), std::clamp(t, 0, kHeight), std::clamp(r, 0, kWidth),
           std::clamp(bt, 0, kHeight)};
    if (!z.empty()) src = z;
  }
  blit_preview(word(kOverlayAddress), word(kPreviewOffset), static_cast<int>(word(kOverlayPitch)),
               PixelFormat::Unknown, yuv.data(), kWidth, kHeight, Rect{0, 0, pw, ph}, &src);
}

int EarlyProgram::run(ProcessorContext& ctx) {
  auto ev = ctx.open_event("Message");
  CameraConfig cc;
  cc.channel = static_cast<int>(ctx.processor) + 1;
  cc.source = sim_config().source;
  const plat::LocalTime lt = plat::local_time();
  cc.clock_start = lt.hour * 3600 + lt.minute * 60 + lt.second;
  Camera camera(cc);

  // Bring-up: signal once running; the host signals and creates the block;
  // answer again once the block is found.
  ev->signal();
  while (!ctx.stop.stop_requested()) {
    ev->wait(1000);
    mem_ = ctx.find_shared_memory("Memory");
    if (mem_ && mem_->size() >= kBlockSize) break;
    // A block that is too small is let go, so a null mem_ after the loop means that the stop came
    // first.
    mem_.reset();
  }
  if (!mem_) return 0;
  b_ = mem_->data();
  ev->signal();

  std::vector<uint8_t> yuv(i420_size(kWidth, kHeight));
  const auto start = plat::clock().monotonic();
  uint64_t frame = 0;
  bool first_capture = true;
  while (!ended(ctx)) {
    // The host asks for the next picture.
    if (!ev->wait(1000)) continue;
    if (ended(ctx)) break;
    // Frame times are counted from start, so small delays do not add up.
    auto due = start + kPeriod * (frame + 1);
    const auto now = plat::clock().monotonic();
    // Up to 400 ms late, the missed pictures are still made, one per signal and without waiting.
    // Beyond that the count jumps: with frame at 10 and 2000 ms gone it becomes 50, and the next
    // picture is 51.
    if (now - due > 10 * kPeriod) {
      frame = static_cast<uint64_t>((now - start) / kPeriod);  // fell far behind: skip
      due = now;
    }
    while (plat::clock().monotonic() < due && !ended(ctx)) ev->wait_until(due);
    if (ended(ctx)) break;
    ++frame;
    const uint32_t cmd = word(kCommand);
    camera.render(frame, kWidth, kHeight, yuv.data());
    if (cmd & kCaptureBit) {
      capture(ctx.processor, yuv, first_capture);
      first_capture = false;
    } else {
      // After a pause in capture, the next picture begins a new run and capture() reads its
      // settings again.
      first_capture = true;
    }
    if (cmd & kPreviewBit) preview(yuv);
    set_word(kTimeFirst, static_cast<uint32_t>(frame));
    // Picture time in milliseconds: frame 25 gives 1000.
    set_word(kTimeSecond, static_cast<uint32_t>(frame * kPeriod.count()));
    ev->signal();
  }
  return 0;
}

[[maybe_unused]] const bool g_registered = [] {
  register_processor_program("Tm1300TS.out", [] { return make_early_program(); });
  return true;
}();

}  // namespace

std::unique_ptr<ProcessorProgram> make_early_program() { return std::make_unique<EarlyProgram>(); }

// Handles one unit at a time, from a 00 00 01 prefix to just before the next one, and drops,
// patches or copies it. Bytes before the first prefix are copied unchanged.
void to_early_start_codes(std::vector<uint8_t>& p) {
  std::vector<uint8_t> out;
  out.reserve(p.size());
  size_t i = 0;
  while (i < p.size()) {
    size_t next = i + 3;
    while (next + 3 < p.size() && !(p[next] == 0 && p[next + 1] == 0 && p[next + 2] == 1)) ++next;
    // A prefix counts only if its code byte follows; otherwise the rest of the picture belongs to
    // this unit.
    if (next + 3 >= p.size()) next = p.size();
    const bool code = i + 3 < p.size() && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1;
    const uint8_t c = code ? p[i + 3] : 0;
    if (code && (c == 0xB0 || c == 0xB1 || c == 0xB2 || c == 0xB5)) {
      i = next;  // headers the early board does not send
      continue;
    }
    const size_t at = out.size();
    out.insert(out.end(), p.begin() + static_cast<long>(i), p.begin() + static_cast<long>(next));
    if (code && c <= 0x1F) out[at + 3] = 0x01;
    if (code && c >= 0x20 && c <= 0x2F) out[at + 3] = 0x21;
    if (code && c == 0xB6) {  // the rest is the VOP's own data
      out.insert(out.end(), p.begin() + static_cast<long>(next), p.end());
      break;
    }
    i = next;
  }
  p.swap(out);
}

// Processors numbered 64 and up have no counter and read as 0.
uint64_t early_pictures(uint32_t processor) {
  return processor < g_pictures.size() ? g_pictures[processor].load() : 0;
}

}  // namespace simhw
