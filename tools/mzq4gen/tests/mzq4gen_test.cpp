// The container writer and its IMA ADPCM encoder, and the mzq4gen program:
// what they write is read back by the player's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"
#include "tools/mzq4gen/ima_adpcm.h"
#include "tools/mzq4gen/mzq4_writer.h"

namespace {

using namespace mzq4gen;

// Signal-to-noise ratio in decibels; 20 means the noise has a hundredth of the signal's power.
// `got` must be at least as long as `ref`. The floor of 1.0 on the noise avoids a division by zero
// when both are equal.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    signal += double(ref[i]) * ref[i];
    noise += double(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(Mzq4Adpcm, HighNibbleFirstAndAFreshStateStartsAtZero) {
  AdpcmState st;
  const int16_t two[2] = {1000, 1000};
  uint8_t byte = 0;
  adpcm_encode(st, two, 2, &byte);
  // From predictor 0 and step 7, a rise of 1000 is the largest positive code.
  EXPECT_EQ(byte >> 4, 7);
  AdpcmState dec;
  int16_t out[2];
  adpcm_decode(dec, &byte, 2, out);
  EXPECT_EQ(out[0], 11);  // 7/8 + 7 + 7/2 + 7/4 in integer steps
  // The second code is also 7: at step 16 it adds 2 + 16 + 8 + 4 = 30, so both sides end at
  // predictor 41 and index 16.
  EXPECT_EQ(dec.predictor, st.predictor);
  EXPECT_EQ(dec.index, st.index);
}

TEST(Mzq4Adpcm, SineSurvivesTheRoundTrip) {
  std::vector<int16_t> pcm(3200);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(12000 * std::sin(i * 0.07));
  AdpcmState enc, dec;
  std::vector<uint8_t> coded(pcm.size() / 2);
  adpcm_encode(enc, pcm.data(), pcm.size(), coded.data());
  std::vector<int16_t> back(pcm.size());
  adpcm_decode(dec, coded.data(), pcm.size(), back.data());
  EXPECT_GT(snr_db(pcm, back), 20.0);
}

class Mzq4Gen : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves a test early, so port 0 is not still open when the next
  // test starts.
  void TearDown() override { Rav_PlayM4_CloseFile(0); }
  vqltest::TempRoot root_;
};

// The generator's sound, decoded sub-block by sub-block with the state reset
// at each fresh sub-block, is the tone it was made from.
TEST_F(Mzq4Gen, SoundSubBlocksCarryTheToneAndResetAtKeyBlocks) {
  GenOptions o;
  o.blocks = 50;
  o.key_interval = 10;
  o.video_bytes = 200;
  std::string bytes;
  ASSERT_TRUE(generate(o, bytes));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\tone.mzq", bytes));
  ASSERT_TRUE(Rav_PlayM4_OpenFile(0, "C:\\tone.mzq"));
  ravplay::PlayerPort& p = ravplay::port(0);
  ravplay::refill_whole_window(p);
  AdpcmState st;
  std::vector<int16_t> decoded;
  int fresh = 0;
  while (ravplay::read_block_head(p)) {
    ravplay::clear_video_subs(p);
    // The reader's count is used as it is, whereas heads from laid_blocks() still need kBias taken
    // off.
    for (uint32_t i = 0; i < p.block_head.sub_block_count; ++i) {
      mzq4::PlayM4SubBlockHead sub;
      if (ravplay::read_sub_block(p, sub) != ravplay::SubBlockRead::Sound) continue;
      // 320 samples at four bits each.
      EXPECT_EQ(sub.length, 160u);
      if (sub.type == mzq4::kSubSoundFresh) {
        // Must happen before decoding, since the encoder started this sub-block from a zero state
        // as well.
        st = AdpcmState{};
        ++fresh;
        EXPECT_EQ(p.block_head.block_type, mzq4::kBlockKey);
      }
      size_t at = decoded.size();
      decoded.resize(at + 320);
      adpcm_decode(st, p.sound_payload.data(), 320, decoded.data() + at);
    }
  }
  // 50 blocks with a key block every 10.
  EXPECT_EQ(fresh, 5);
  ASSERT_EQ(decoded.size(), 50u * 320u);
  std::vector<int16_t> tone(decoded.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 8000.0));
  }
  // The tone is one unbroken sine, but at every reset the coder starts again from step 7 and needs
  // some samples to catch up, which adds noise.
  EXPECT_GT(snr_db(tone, decoded), 15.0);
}

TEST_F(Mzq4Gen, ProgramWritesFilesAndStreamsThePlayerOpens) {
  const std::string dir = (root_.path() / "C").string();
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), MZQ4GEN);
    return vqltest::run_program(args);
  };
  auto r = run({"--seconds", "4", "--fps", "10", "--key-interval", "5", dir + "/a.mzq"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_TRUE(Rav_PlayM4_OpenFile(0, "C:\\a.mzq"));
  // 4 seconds at 10 pictures a second, one picture to a block.
  EXPECT_EQ(Rav_PlayM4_GetFileTotalFrames(0), 40u);
  EXPECT_EQ(Rav_PlayM4_GetFileTime(0), 3u);  // the last block is at 39 / 10 s
  Rav_PlayM4_CloseFile(0);

  r = run({"--blocks", "10", "--stream-head", dir + "/s.head", dir + "/s.blocks"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  auto head = plat::read_file("C:\\s.head", 64u << 20);
  auto blocks = plat::read_file("C:\\s.blocks", 64u << 20);
  ASSERT_TRUE(head && blocks);
  ASSERT_EQ(head->size(), 40u);
  EXPECT_EQ(head->substr(0, 4), "4MZQ");
  // The first word is a block's sync value of 1, not the file head's magic.
  EXPECT_EQ(mzq4::load_u32(blocks->data()), 1u);  // the blocks begin at once
  ASSERT_TRUE(Rav_PlayM4_OpenStream(0, head->data(), 40, 51200));
  EXPECT_TRUE(Rav_PlayM4_InputData(0, blocks->data(), uint32_t(blocks->size())));
  Rav_PlayM4_CloseStream(0);

  r = run({"--version", "20020201", dir + "/old.mzq"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Rav_PlayM4_OpenFile(0, "C:\\old.mzq"));
  EXPECT_EQ(Rav_PlayM4_GetLastError(0), uint32_t(PLAYM4_VERSION_INCORRECT));

  r = run({"--encode", "--size", "qcif", "--blocks", "4", "--key-interval", "2", "--scenes", "2",
           "--quantisers", "8,22,28:26,10,12", dir + "/q.mzq"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  auto q = plat::read_file("C:\\q.mzq", 64u << 20);
  ASSERT_TRUE(q);
  std::vector<uint32_t> intra;
  for (const LaidBlock& b : laid_blocks(*q, 40)) intra.push_back(b.head.intra_quantiser);
  // Two blocks to a group: blocks 0 and 1 take the first scene's quantisers, blocks 2 and 3 the
  // second's.
  EXPECT_EQ(intra, (std::vector<uint32_t>{8, 8, 26, 26}));
  // Two numbers are too few and 32 is above the limit of 31; both end in usage(), which exits with
  // 2. A failure inside generate(), like the missing picture file below, exits with 1.
  EXPECT_EQ(run({"--quantisers", "8,22", dir + "/x.mzq"}).exit_code, 2);
  EXPECT_EQ(run({"--quantisers", "8,22,32", dir + "/x.mzq"}).exit_code, 2);

  EXPECT_EQ(run({"--frobnicate", dir + "/x.mzq"}).exit_code, 2);
  EXPECT_EQ(run({"--yuv", dir + "/missing.yuv", dir + "/x.mzq"}).exit_code, 1);
}

TEST_F(Mzq4Gen, PicturesFromAYuvFileFeedTheVideoPayloads) {
  int w = 0, h = 0;
  GenOptions o;
  picture_size(o.head, w, h);
  std::string yuv(size_t(w) * h * 3 / 2 * 2, '\0');
  // Two pictures in one file, the first filled with 50 and the second with 200, so any sampled
  // byte tells which one was read.
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = char(i / (yuv.size() / 2) ? 200 : 50);
  const auto path = root_.path() / "C" / "in.yuv";
  ASSERT_TRUE(plat::replace_file_atomic("C:\\in.yuv", yuv));
  o.yuv_path = path.string();
  o.blocks = 4;
  o.head.content_kind = mzq4::kContentVideo;
  o.video_bytes = 64;
  std::string bytes;
  ASSERT_TRUE(generate(o, bytes));
  // Block 0 samples the first picture, block 1 the second, block 2 the first again.
  const size_t block = 48 + 20 + 64;
  // Skips the 40-byte file head, whole blocks of 132 bytes, the block and sub-block heads, and the
  // eight bytes of frame number and kind. Block 1 is read at 40 + 132 + 76 = 248.
  auto sample = [&](int b) { return uint8_t(bytes[40 + b * block + 48 + 20 + 8]); };
  EXPECT_EQ(sample(0), 50);
  EXPECT_EQ(sample(1), 200);
  EXPECT_EQ(sample(2), 50);
}

// Blocks without pictures hold one sound sub-block and mark it as paired,
// so that the container's picture count (sub-blocks >> pairing) is 0: the
// frame numbers stop, the times go on with the sound, and the player's
// key-block finder does not take their key blocks for pictures.
TEST_F(Mzq4Gen, SoundOnlyBlocksCountNoPictures) {
  GenOptions o;
  // More than will be written, because the byte limits end the file first. A picture block takes
  // 48 + 20 + 300 + 20 + 160 = 548 bytes, so the 37th brings the file to 20,316 and the pictures
  // stop there; sound-only blocks of 228 bytes follow.
  o.blocks = 1000;
  o.key_interval = 10;
  o.video_bytes = 300;
  o.video_until = 20000;
  o.sound_until = 40000;
  std::string bytes;
  ASSERT_TRUE(generate(o, bytes));
  uint32_t video_blocks = 0, video_keys = 0, sound_blocks = 0, pictures = 0;
  uint32_t last_time = 0;
  const auto blocks = laid_blocks(bytes, 40);
  ASSERT_FALSE(blocks.empty());
  // laid_blocks() stops silently at a block that does not fit, so this shows that the walk covered
  // the whole file.
  EXPECT_EQ(blocks.back().end, bytes.size());
  for (const LaidBlock& b : blocks) {
    const mzq4::PlayM4BlockHead& h = b.head;
    const uint32_t count = h.sub_block_count - mzq4::kBias;
    const uint32_t pairing = h.sound_pairing - mzq4::kBias;
    // With start_frame 0, a block's number is the count of pictures in the blocks before it.
    EXPECT_EQ(h.frame_number, pictures);
    // A picture with its sound gives 2 >> 1 = 1, a lone sound sub-block 1 >> 1 = 0.
    pictures += count >> pairing;
    const bool video = std::any_of(b.subs.begin(), b.subs.end(),
                                   [](const LaidSubBlock& s) { return mzq4::is_video_sub(s.type); });
    if (video) {
      ++video_blocks;
      video_keys += h.block_type == mzq4::kBlockKey;
      EXPECT_EQ(sound_blocks, 0u);  // the sound-only tail comes last
    } else {
      ++sound_blocks;
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(pairing, 1u);
      // Rounding down still leaves a rise of at least 2 units between such blocks.
      EXPECT_GT(h.time, last_time);  // 320 samples at 8,000 a second: 2.56 units
    }
    last_time = h.time;
  }
  ASSERT_GT(sound_blocks, 20u);
  EXPECT_EQ(pictures, video_blocks);

  std::filesystem::create_directories(root_.path() / "C");
  ASSERT_TRUE(plat::replace_file_atomic("C:\\tail.mzq", bytes));
  ASSERT_TRUE(Rav_PlayM4_OpenFile(0, "C:\\tail.mzq"));
  EXPECT_EQ(Rav_PlayM4_GetFileTotalFrames(0), video_blocks);
  ASSERT_TRUE(Rav_PlayM4_CreateRef(0));
  // Every tenth block of the sound-only tail has the key type too, so counting by type alone would
  // give a larger number.
  EXPECT_EQ(ravplay::port(0).key_index.size(), video_keys);
}

}  // namespace
