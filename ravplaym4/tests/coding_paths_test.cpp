// Playing coded files through the exported functions: bidirectional blocks
// in their output order and with every ThrowBFrameNum count, quarter-sample
// refinement, quantisers other than the decoder's starting ones, and seeks
// whose far blocks skip their bidirectional pictures. Every picture shown is
// compared with the reference decoder's picture of the same frame number.
#include <map>
#include <vector>

#include "ravplaym4/decoder/tools/reference_decoder.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;

using playtest::hash_bytes;

// The reference decoder's pictures of a whole file, by frame number (the
// block's frame number + the picture's place in the block), converted to the
// port's display format and hashed.
std::map<uint32_t, uint64_t> reference_pictures(const std::string& file, int b_mode,
                                                int32_t format) {
  mzq4::PlayM4FileHead head = mzq4::load<mzq4::PlayM4FileHead>(file.data());
  int w = 0, h = 0;
  mzq4gen::picture_size(head, w, h);
  const bool qpel = head.picture_size == mzq4::kSizeQuarter && head.version == mzq4::kLowestVersion;
  refdec::ReferenceDecoder dec(w, h, qpel, false);
  dec.set_b_mode(b_mode);
  std::map<uint32_t, uint64_t> out;
  std::vector<uint8_t> shown(size_t(w) * h * 4);
  for (const mzq4gen::LaidBlock& b : mzq4gen::laid_blocks(file, mzq4::kFileHeadSize)) {
    const mzq4::PlayM4BlockHead& bh = b.head;
    std::vector<std::vector<uint8_t>> video;
    for (const auto& sub : b.subs) {
      if (mzq4::is_video_sub(sub.type)) {
        video.emplace_back(file.data() + sub.payload, file.data() + sub.payload + sub.length);
      }
    }
    if (video.empty()) continue;
    dec.set_quantisers(int(bh.intra_quantiser), int(bh.inter_quantiser), int(bh.bidir_quantiser));
    const auto pictures = dec.decode_block(video, int(bh.block_type));
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (format == ravplay::kFormatRgb32) {
        ravplay::yv12_to_rgb32(pictures[i].data(), w, h, shown.data());
        out[bh.frame_number + uint32_t(i)] = hash_bytes(shown.data(), size_t(w) * h * 4);
      } else {
        ravplay::yv12_to_uyvy(pictures[i].data(), w, h, shown.data());
        out[bh.frame_number + uint32_t(i)] = hash_bytes(shown.data(), size_t(w) * h * 2);
      }
    }
  }
  return out;
}

class PlayerCodingPaths : public PlayerRig {
 protected:
  std::string file_bytes(const std::string& name) {
    auto b = plat::read_file(name, 64u << 20);
    return b ? *b : std::string();
  }
  // Shows one picture and checks it against the reference; its frame number.
  uint32_t show_next(int n, const std::map<uint32_t, uint64_t>& expected) {
    EXPECT_TRUE(wait_for([&] { return port(n).ready_queue.count() > 0; }));
    const uint64_t before = presented();
    timer_.load()->fire();
    EXPECT_EQ(presented(), before + 1);
    const uint32_t frame = Rav_PlayM4_GetCurrentFrameNum(n);
    auto it = expected.find(frame);
    EXPECT_NE(it, expected.end()) << "frame " << frame;
    if (it != expected.end()) EXPECT_EQ(shown_hash(), it->second) << "frame " << frame;
    return frame;
  }
  // Plays the open port to the end of its file; the frame numbers shown.
  std::vector<uint32_t> play_all(int n, const std::map<uint32_t, uint64_t>& expected) {
    std::vector<uint32_t> frames;
    EXPECT_TRUE(Rav_PlayM4_Play(n, 1));
    ravplay::PlayerPort& p = port(n);
    for (;;) {
      EXPECT_TRUE(wait_for([&] { return p.ready_queue.count() > 0 || p.end_reported; }));
      if (p.ready_queue.count() == 0) break;
      frames.push_back(show_next(n, expected));
      if (::testing::Test::HasFailure()) break;
    }
    return frames;
  }
  static std::vector<uint32_t> keys(const std::map<uint32_t, uint64_t>& m) {
    std::vector<uint32_t> k;
    for (const auto& [frame, hash] : m) k.push_back(frame);
    return k;
  }
  static mzq4gen::GenOptions bidirectional(uint32_t blocks, uint32_t key_interval) {
    mzq4gen::GenOptions o = coded(blocks);
    o.bidirectional = true;
    o.key_interval = key_interval;
    return o;
  }
};

// 0x1005 blocks give their bidirectional pictures first, then the predicted
// one, numbered from the block's frame number on; ThrowBFrameNum(n) keeps
// 2 - n of the bidirectional pictures.
TEST_F(PlayerCodingPaths, BidirectionalBlocksInOutputOrderForEachThrowCount) {
  const std::string name = make(bidirectional(24, 12));
  const std::string bytes = file_bytes(name);
  for (uint32_t thrown : {0u, 1u, 2u}) {
    SCOPED_TRACE(thrown);
    const int n = 1;
    ASSERT_TRUE(Rav_PlayM4_OpenFile(n, name.c_str()));
    ASSERT_TRUE(Rav_PlayM4_ThrowBFrameNum(n, thrown));
    const auto expected = reference_pictures(bytes, 2 - int(thrown), port(n).picture_format);
    const auto frames = play_all(n, expected);
    EXPECT_EQ(frames, keys(expected));
    // Two key blocks of one picture, 22 blocks of 3 - thrown pictures.
    EXPECT_EQ(frames.size(), 2 + 22 * (3 - thrown));
    EXPECT_EQ(Rav_PlayM4_GetPlayedFrames(n), frames.size());
    if (thrown == 0) {
      // Block 1 is frames 1 (first bidirectional), 2 (second), 3 (predicted).
      EXPECT_EQ(std::vector<uint32_t>(frames.begin(), frames.begin() + 5),
                (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    } else if (thrown == 1) {
      EXPECT_EQ(std::vector<uint32_t>(frames.begin(), frames.begin() + 5),
                (std::vector<uint32_t>{0, 1, 2, 4, 5}));
    } else {
      EXPECT_EQ(std::vector<uint32_t>(frames.begin(), frames.begin() + 5),
                (std::vector<uint32_t>{0, 1, 4, 7, 10}));
    }
    EXPECT_TRUE(Rav_PlayM4_CloseFile(n));
  }
  EXPECT_FALSE(Rav_PlayM4_ThrowBFrameNum(1, 3));
  EXPECT_EQ(Rav_PlayM4_GetLastError(1), uint32_t(PLAYM4_PARA_OVER));
}

// A head of version 0x20020202 with the quarter picture size: every inter
// macroblock carries a quarter-sample refinement.
TEST_F(PlayerCodingPaths, QuarterSampleFilePlaysAsTheReferenceDecodesIt) {
  for (bool bidir : {false, true}) {
    SCOPED_TRACE(bidir);
    auto o = bidir ? bidirectional(12, 6) : coded(30);
    o.head.version = mzq4::kLowestVersion;
    const std::string name = make(o);
    const int n = 2;
    ASSERT_TRUE(Rav_PlayM4_OpenFile(n, name.c_str()));
    EXPECT_TRUE(port(n).quarter_pel);
    const auto expected = reference_pictures(file_bytes(name), 2, port(n).picture_format);
    EXPECT_EQ(play_all(n, expected), keys(expected));
    EXPECT_TRUE(Rav_PlayM4_CloseFile(n));
  }
  // The same coding under a later version is read without the refinement:
  // its pictures differ from the reference's quarter-sample ones.
  auto o = coded(30);
  o.head.version = mzq4::kLowestVersion;
  std::string later = file_bytes(make(o));
  const auto quarter = reference_pictures(later, 2, ravplay::kFormatRgb32);
  mzq4::PlayM4FileHead head = mzq4::load<mzq4::PlayM4FileHead>(later.data());
  head.version = mzq4::kLowestVersion + 1;
  std::memcpy(later.data(), &head, sizeof head);
  ASSERT_TRUE(plat::replace_file_atomic("C:\\later.mzq", later));
  ASSERT_TRUE(Rav_PlayM4_OpenFile(2, "C:\\later.mzq"));
  EXPECT_FALSE(port(2).quarter_pel);
  EXPECT_NE(reference_pictures(later, 2, ravplay::kFormatRgb32), quarter);
  EXPECT_TRUE(Rav_PlayM4_CloseFile(2));
}

// Each block head's quantisers reach the decoder before its block: the
// scenes here alternate between two sets, neither the decoder's 15, 15, 20.
TEST_F(PlayerCodingPaths, PerBlockQuantisersOtherThanTheDefaults) {
  for (bool bidir : {false, true}) {
    SCOPED_TRACE(bidir);
    auto o = bidir ? bidirectional(16, 4) : coded(32);
    o.key_interval = bidir ? 4 : 8;
    o.quantisers = {{8, 22, 28}, {26, 10, 12}};
    o.scenes = 2;
    const std::string name = make(o);
    const std::string bytes = file_bytes(name);
    auto first = mzq4::load<mzq4::PlayM4BlockHead>(bytes.data() + mzq4::kFileHeadSize);
    ASSERT_EQ(first.intra_quantiser, 8u);
    const int n = 3;
    ASSERT_TRUE(Rav_PlayM4_OpenFile(n, name.c_str()));
    const auto expected = reference_pictures(bytes, 2, port(n).picture_format);
    EXPECT_EQ(play_all(n, expected), keys(expected));
    EXPECT_TRUE(Rav_PlayM4_CloseFile(n));
  }
}

// Seeking forward decodes the blocks far before the goal without their
// bidirectional pictures (mode 0) and the near ones with both: the goal is
// the reference's picture whether it is a bidirectional or a predicted one,
// also when the port itself throws all bidirectional pictures away; playing
// goes on in the port's own mode.
TEST_F(PlayerCodingPaths, SeeksDecodeFarBlocksInModeZeroAndShowTheGoal) {
  // Key blocks at frames 0 and 58 (blocks 0 and 20); bidirectional blocks
  // between begin at 1, 4, ..., 55.
  const std::string name = make(bidirectional(40, 20));
  const std::string bytes = file_bytes(name);
  const int n = 4;
  for (uint32_t thrown : {0u, 2u}) {
    SCOPED_TRACE(thrown);
    ASSERT_TRUE(Rav_PlayM4_OpenFile(n, name.c_str()));
    const int32_t format = port(n).picture_format;
    const auto full = reference_pictures(bytes, 2, format);
    const auto own = reference_pictures(bytes, 2 - int(thrown), format);
    ASSERT_TRUE(Rav_PlayM4_ThrowBFrameNum(n, thrown));
    ASSERT_TRUE(Rav_PlayM4_Play(n, 1));
    ASSERT_TRUE(Rav_PlayM4_CreateRef(n));
    for (uint32_t goal : {50u, 51u, 52u, 32u, 56u, 57u}) {
      SCOPED_TRACE(goal);
      ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(n, goal));
      EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(n), goal);
      EXPECT_EQ(shown_hash(), full.at(goal));
      EXPECT_EQ(port(n).b_picture_mode, 2 - int32_t(thrown));
    }
    // The goal 57 was the last picture of its block; the next key block
    // and the blocks after it come in the port's own mode.
    EXPECT_EQ(show_next(n, own), 58u);
    EXPECT_EQ(show_next(n, own), 59u);
    EXPECT_EQ(show_next(n, own), thrown == 0 ? 60u : 62u);

    // A time goal shows the first picture of the first block at or after it.
    ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(n, 1000));  // 64 units: the block of frame 25
    EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(n), 25u);
    EXPECT_EQ(shown_hash(), full.at(25));
    EXPECT_EQ(show_next(n, full), 26u);
    EXPECT_EQ(show_next(n, full), 27u);
    EXPECT_EQ(show_next(n, own), 28u);
    EXPECT_TRUE(Rav_PlayM4_CloseFile(n));
  }
}

}  // namespace
