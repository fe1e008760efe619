/*
 * Builds a container in memory, from the file head down to each sub-block, and can walk the result
 * again. generate() decides block by block what goes in, gathers pictures and sound into a
 * BlockSpec, lets the damage options alter it and hands it to ContainerWriter, which appends it to
 * the caller's string. Payloads come from groups coded beforehand, from a picture file or from a
 * number generator. The string's growing size also steers the loop, since some limits are in
 * bytes.
 */
#include "tools/mzq4gen/mzq4_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "ravplaym4/decoder/tools/test_encoder.h"

namespace mzq4gen {

using namespace mzq4;

void ContainerWriter::file_head(const PlayM4FileHead& head) { raw(&head, sizeof head); }

void ContainerWriter::raw(const void* data, size_t n) {
  out_.append(static_cast<const char*>(data), n);
}

void ContainerWriter::block(const BlockSpec& b) {
  PlayM4BlockHead h{};
  h.sync = 1;
  h.frame_number = b.frame_number;
  h.time = b.time;
  h.sound_pairing = b.sound_paired ? 1 : 0;
  h.sub_block_count = static_cast<uint32_t>(b.subs.size());
  h.block_type = b.type;
  h.frame_rate = b.frame_rate;
  h.intra_quantiser = b.quantisers[0];
  h.inter_quantiser = b.quantisers[1];
  h.bidir_quantiser = b.quantisers[2];
  bias(h);
  // The overrides come after bias(), so they reach the file exactly as given, while the ordinary
  // count is stored with the bias that laid_blocks() takes off again.
  if (b.stored_count) h.sub_block_count = *b.stored_count;
  if (b.stored_pairing) h.sound_pairing = *b.stored_pairing;
  raw(&h, sizeof h);
  for (const SubBlock& s : b.subs) {
    PlayM4SubBlockHead sh{};
    sh.type = s.type;
    // A false length changes this field only; the payload below is still written at its real size.
    sh.length = s.stored_length.value_or(static_cast<uint32_t>(s.payload.size()));
    raw(&sh, sizeof sh);
    raw(s.payload.data(), s.payload.size());
  }
}

std::vector<LaidBlock> laid_blocks(const std::string& bytes, size_t from) {
  std::vector<LaidBlock> out;
  size_t at = from;
  while (at + kBlockHeadSize <= bytes.size()) {
    LaidBlock b;
    b.offset = at;
    b.head = load<PlayM4BlockHead>(bytes.data() + at);
    size_t pos = at + kBlockHeadSize;
    bool fits = true;
    // A count far too large, such as the one --huge-count stores, ends at the bounds tests below
    // once the bytes run out.
    for (uint32_t i = 0; fits && i < b.head.sub_block_count - kBias; ++i) {
      if (pos + kSubHeadSize > bytes.size()) {
        fits = false;
        break;
      }
      auto sh = load<PlayM4SubBlockHead>(bytes.data() + pos);
      pos += kSubHeadSize;
      // Compared with the bytes that remain, which the test above keeps from going below zero. The
      // entry is still added, but the whole block is then dropped.
      if (sh.length > bytes.size() - pos) fits = false;
      b.subs.push_back({sh.type, pos, sh.length});
      pos += sh.length;
    }
    if (!fits) break;
    b.end = pos;
    out.push_back(std::move(b));
    at = pos;
  }
  return out;
}

void picture_size(const PlayM4FileHead& head, int& width, int& height) {
  int lines = head.video_standard == kStandard288 ? 288 : 240;
  width = 352;
  height = lines;
  if (head.picture_size == kSizeQuarter) {
    width = 176;
    height = lines / 2;
  } else if (head.picture_size == kSizeDouble) {
    width = 704;
    height = lines * 2;
  }
}

namespace {

// Video payloads are made by hand until a picture encoder is at hand: the
// frame number and picture kind, then bytes drawn from the picture (every
// n-th luma sample) or from a generator seeded by the frame number.
std::vector<uint8_t> video_payload(uint32_t frame, uint32_t kind, uint32_t bytes,
                                   const std::vector<uint8_t>* picture) {
  // The frame number and kind fill the first eight bytes, so no payload is shorter.
  std::vector<uint8_t> p(std::max<uint32_t>(bytes, 8));
  store(p.data(), frame);
  store(p.data() + 4, kind);
  if (picture && !picture->empty()) {
    // Spreads the samples over the whole picture, colour planes included: 152,064 bytes for a
    // payload of 1,500 give a stride of 101. The modulo matters when the payload is longer than
    // the picture.
    size_t stride = std::max<size_t>(1, picture->size() / p.size());
    for (size_t i = 8; i < p.size(); ++i) p[i] = (*picture)[(i * stride) % picture->size()];
  } else {
    uint32_t x = frame * 2654435761u + kind;
    for (size_t i = 8; i < p.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      p[i] = static_cast<uint8_t>(x >> 24);
    }
  }
  return p;
}

class SoundMaker {
 public:
  SoundMaker(const GenOptions& opt) : rate_(std::max<uint32_t>(1, opt.head.samples_per_second)) {
    if (!opt.pcm_path.empty()) {
      std::ifstream f(opt.pcm_path, std::ios::binary);
      ok_ = static_cast<bool>(f);
      std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
      // An odd last byte is dropped. A file without a whole sample leaves pcm_ empty, and next()
      // then makes the tone instead.
      pcm_.resize(bytes.size() / 2);
      std::memcpy(pcm_.data(), bytes.data(), pcm_.size() * 2);
    }
  }
  bool ok() const { return ok_; }
  SubBlock next(bool fresh) {
    // The predictor and step index start again here, and the sub-block type below tells the
    // decoder to do the same. n_ is not reset, so the tone or clip runs on without a jump.
    if (fresh) state_ = AdpcmState{};
    int16_t samples[kSoundSamplesPerSub];
    for (uint32_t i = 0; i < kSoundSamplesPerSub; ++i, ++n_) {
      if (!pcm_.empty()) {
        samples[i] = pcm_[n_ % pcm_.size()];
      } else {
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(n_) / rate_));
      }
    }
    SubBlock s;
    s.type = fresh ? kSubSoundFresh : kSubSoundCont;
    s.payload.resize(kSoundPayloadBytes);
    adpcm_encode(state_, samples, kSoundSamplesPerSub, s.payload.data());
    return s;
  }

 private:
  uint32_t rate_;
  bool ok_ = true;
  std::vector<int16_t> pcm_;
  uint64_t n_ = 0;
  AdpcmState state_;
};

// The intra, inter and bidirectional quantisers of a scene's blocks.
const std::array<uint32_t, 3>& scene_quantisers(const GenOptions& opt, size_t scene) {
  static const std::array<uint32_t, 3> kDefault{15, 15, 20};
  return opt.quantisers.empty() ? kDefault : opt.quantisers[scene % opt.quantisers.size()];
}

// One group of pictures per scene, coded by the test encoder: payloads by
// block of the group, then by sub-block.
using Group = std::vector<std::vector<std::vector<uint8_t>>>;

std::vector<Group> encode_groups(const GenOptions& opt, int width, int height) {
  std::vector<Group> groups;
  const uint32_t interval = std::max<uint32_t>(1, opt.key_interval);
  for (uint32_t scene = 0; scene < std::max<uint32_t>(1, opt.scenes); ++scene) {
    testenc::Settings st;
    st.width = width;
    st.height = height;
    st.quarter_pel = opt.head.picture_size == kSizeQuarter && opt.head.version == kLowestVersion;
    const auto& q = scene_quantisers(opt, scene);
    st.intra_q = static_cast<int>(q[0]);
    st.inter_q = static_cast<int>(q[1]);
    st.bidir_q = static_cast<int>(q[2]);
    st.search_range = 2;
    st.subpel_search = false;
    st.seed = scene + 1;
    // A new encoder for each scene, whose first block is intra, lets generate() repeat and
    // alternate the finished groups.
    testenc::TestEncoder enc(st);
    Group g;
    int t = 0;
    for (uint32_t b = 0; b < interval; ++b) {
      testenc::Encoded e;
      if (b == 0) {
        e = enc.intra(testenc::synthetic_frame(width, height, t++, scene + 1));
      } else if (opt.bidirectional) {
        // The two bidirectional pictures take the earlier times and the predicted one the last:
        // after the key picture at 0, the first such block holds 1, 2 and 3.
        auto b1 = testenc::synthetic_frame(width, height, t++, scene + 1);
        auto b2 = testenc::synthetic_frame(width, height, t++, scene + 1);
        auto pf = testenc::synthetic_frame(width, height, t++, scene + 1);
        e = enc.predicted_b(pf, b1, b2);
      } else {
        e = enc.predicted(testenc::synthetic_frame(width, height, t++, scene + 1));
      }
      g.push_back(std::move(e.payloads));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace

bool generate(const GenOptions& opt, std::string& out, std::string* error) {
  auto failed = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const bool video = content_has_video(opt.head.content_kind);
  const bool sound = content_has_sound(opt.head.content_kind);
  const uint32_t fps = std::max<uint32_t>(1, opt.fps);
  int width = 0, height = 0;
  picture_size(opt.head, width, height);
  const size_t picture_bytes = size_t(width) * height * 3 / 2;

  std::ifstream yuv;
  if (!opt.yuv_path.empty()) {
    yuv.open(opt.yuv_path, std::ios::binary);
    if (!yuv) return failed("cannot read " + opt.yuv_path);
  }
  SoundMaker sounds(opt);
  if (!sounds.ok()) return failed("cannot read " + opt.pcm_path);
  std::vector<uint8_t> picture;
  auto next_picture = [&]() -> const std::vector<uint8_t>* {
    if (!yuv.is_open()) return nullptr;
    picture.resize(picture_bytes);
    if (!yuv.read(reinterpret_cast<char*>(picture.data()), picture_bytes)) {
      // The failed read leaves the stream in an error state in which seekg() would do nothing. An
      // incomplete picture at the end is overwritten by the first one; a file shorter than one
      // picture gives null, and video_payload() falls back to its generator.
      yuv.clear();
      yuv.seekg(0);  // a short clip repeats
      if (!yuv.read(reinterpret_cast<char*>(picture.data()), picture_bytes)) return nullptr;
    }
    return &picture;
  };

  std::vector<Group> groups;
  if (opt.encode && video) groups = encode_groups(opt, width, height);
  const uint32_t interval = std::max<uint32_t>(1, opt.key_interval);

  // The writer appends, so anything already in `out` would stay in front and count towards the
  // byte limits.
  ContainerWriter w(out);
  if (opt.write_head) w.file_head(opt.head);
  uint64_t frame = opt.start_frame;
  uint64_t sound_only_samples = 0;  // sound of the blocks without pictures so far
  const uint32_t rate = std::max<uint32_t>(1, opt.head.samples_per_second);
  bool video_phase = true;
  for (uint32_t i = 0;; ++i) {
    // The switch goes one way and is tested between blocks, so the file may pass the mark by part
    // of a block. From then on sound_until, not the block count, ends the loop. Content with sound
    // alone stays in the first phase and still writes opt.blocks blocks.
    if (video_phase && opt.video_until && w.size() >= opt.video_until) video_phase = false;
    if (video_phase && i >= opt.blocks) break;
    if (!video_phase && w.size() >= opt.sound_until) break;

    BlockSpec b;
    // The first test also keeps an interval of 0 from reaching the modulo; every block is then a
    // key block.
    const bool key = opt.key_interval <= 1 || i % opt.key_interval == 0;
    b.type = key ? kBlockKey : (opt.bidirectional ? kBlockBidir : kBlockPredicted);
    // A block without pictures holds one sound sub-block and is marked as
    // sound-paired, so that its picture count (sub-blocks >> pairing) is 0;
    // its time goes on with the sound it holds.
    const bool with_video = video_phase && video;
    const uint32_t pictures = with_video ? video_sub_blocks_needed(b.type) : 0;
    b.frame_number = static_cast<uint32_t>(frame);
    // Worked out from running totals, so that rounding does not add up: three sound-only blocks of
    // 320 samples at 8,000 a second give 960 * 64 / 8000 = 7, where adding a rounded 2 each time
    // would give 6.
    b.time = static_cast<uint32_t>(opt.start_time + (frame - opt.start_frame) * 64 / fps +
                                   sound_only_samples * 64 / rate);
    b.frame_rate = fps;
    b.sound_paired = sound;
    if (!with_video && !sound) break;  // nothing to put in the block
    if (!groups.empty() && with_video) {
      // The same scene index as for the payloads below, so the head names the quantisers its
      // pictures were coded with.
      const auto& q = scene_quantisers(opt, (i / interval) % groups.size());
      std::copy(q.begin(), q.end(), b.quantisers);
    }
    if (!with_video) {
      b.subs.push_back(sounds.next(key));
      sound_only_samples += kSoundSamplesPerSub;
    }
    for (uint32_t k = 0; k < pictures; ++k) {
      {
        SubBlock v;
        v.type = key ? kSubVideoA : (k == 0 ? kSubVideoB : kSubVideoC);
        if (!groups.empty()) {
          // With an interval of 25 and two scenes, block 30 takes block 5 of group 1, and block 50
          // starts group 0 again.
          const Group& g = groups[(i / interval) % groups.size()];
          v.payload = g[i % interval][std::min<size_t>(k, g[i % interval].size() - 1)];
        } else {
          v.payload = video_payload(static_cast<uint32_t>(frame + k), b.type, opt.video_bytes,
                                    next_picture());
        }
        b.subs.push_back(std::move(v));
      }
      // One sound sub-block follows each picture, which makes the pairs the head announces: three
      // pictures give 6 sub-blocks, and 6 >> 1 is 3. Only the first of a key block is fresh.
      if (sound) b.subs.push_back(sounds.next(key && k == 0));
    }
    // An option left empty equals no block number, so this and the damage tests below are then
    // skipped.
    if (opt.extra_video_block == i) {
      for (int k = 0; k < 4; ++k) {
        SubBlock v;
        v.type = kSubVideoB;
        v.payload = video_payload(static_cast<uint32_t>(frame), 0xE, opt.video_bytes, nullptr);
        b.subs.push_back(std::move(v));
      }
    }
    if (opt.long_sound_block == i) {
      SubBlock s;
      s.type = kSubSoundCont;
      s.payload.assign(1024, 0x88);
      // Goes in at the front before the wrong-length step, so if both options name the same block,
      // the false length lands on this sub-block. Its bytes bypass SoundMaker, whose state does
      // not follow them.
      b.subs.insert(b.subs.begin(), std::move(s));
    }
    if (opt.wrong_length_block == i && !b.subs.empty()) {
      b.subs.front().stored_length = static_cast<uint32_t>(b.subs.front().payload.size() + 1000);
    }
    if (opt.huge_count_block == i) b.stored_count = 0xFFFFFFFFu;
    w.block(b);
    // Counts pictures, not blocks, so sound-only blocks leave the number where it is.
    frame += pictures;
    if (opt.garbage_every && opt.garbage_bytes && (i + 1) % opt.garbage_every == 0) {
      std::vector<uint8_t> junk(opt.garbage_bytes);
      // Seeded by the block number, so the same options give the same garbage.
      uint32_t x = i * 747796405u + 1;
      for (auto& c : junk) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<uint8_t>(x >> 24);
      }
      w.raw(junk.data(), junk.size());
    }
  }
  // Done last, so the cut may fall inside a block or its garbage. A limit at or above the size
  // changes nothing.
  if (opt.truncate_at >= 0 && static_cast<uint64_t>(opt.truncate_at) < out.size()) {
    out.resize(static_cast<size_t>(opt.truncate_at));
  }
  return true;
}

}  // namespace mzq4gen
