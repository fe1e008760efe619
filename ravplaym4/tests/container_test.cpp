// The container's head check, the open scan, the block reader and the
// capture copy, on files written by the container writer.
#include <gtest/gtest.h>

#include <optional>

#include <cstring>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "ravplaym4/file_functions.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"
#include "ravplaym4/services.h"
#include "tools/mzq4gen/mzq4_writer.h"

using namespace mzq4;
using mzq4gen::BlockSpec;
using mzq4gen::ContainerWriter;
using mzq4gen::GenOptions;
using mzq4gen::SubBlock;

namespace {

// Writes container bytes to files, opens them on ports, and then checks either the answers of the
// exported calls or the fields of the port itself. Many tests also take the place of the playing
// thread: they fill the reading window, read a block head, clear the collected video, and read as
// many sub-blocks as the head counts. That order matters, because the sub-block reader works on
// the block whose head was read last. The ports sit in a table outside the fixture, so what one
// test leaves open or set there would meet the next test.
class PlayerContainer : public ::testing::Test {
 protected:
  void TearDown() override {
    // Closes the whole table, since a failed ASSERT can leave a test before its own close. Closing
    // a closed port is harmless. This runs before the members are destroyed, so the files are
    // closed before the temporary root goes.
    for (int i = 0; i < ravplay::kPortCount; ++i) Rav_PlayM4_CloseFile(i);
  }
  // Writes the bytes to a file under drive C and returns its Windows path.
  std::string put(const std::string& bytes) {
    // The counter gives each file its own name (clip0, clip1 and so on), so a test can write a
    // second file without replacing the one a port still has open.
    std::string name = "C:\\clip" + std::to_string(files_++) + ".mzq";
    EXPECT_TRUE(plat::replace_file_atomic(name, bytes));
    return name;
  }
  // Uses EXPECT because ASSERT needs a function that returns void. If generating fails, the test
  // is marked failed and whatever was produced is still written.
  std::string make(const GenOptions& opt) {
    std::string out;
    EXPECT_TRUE(mzq4gen::generate(opt, out));
    return put(out);
  }
  // Reads every block of an open port as the playing thread does and
  // returns the number read.
  int read_all(ravplay::PlayerPort& p, bool capture = false) {
    ravplay::refill_whole_window(p);
    int n = 0;
    // Counts accepted heads, so a block whose sub-blocks are then abandoned still counts. The
    // failing call that ends the loop leaves the last good head in the port, and tests look at it
    // afterwards.
    while (ravplay::read_block_head(p)) {
      ++n;
      std::optional<ravplay::CaptureScope> scope;
      // The scope is made after the head has been read and ends with this pass of the loop, so
      // each block has its own. The optional leaves it out when no capture is wanted.
      if (capture) scope.emplace(p);
      // The count and bytes of collected video add up over sub-blocks, so they are cleared for
      // each block. Without this the next block's pictures would be added to the last one's.
      ravplay::clear_video_subs(p);
      bool whole = true;
      for (uint32_t i = 0; i < p.block_head.sub_block_count; ++i) {
        PlayM4SubBlockHead sub;
        auto r = ravplay::read_sub_block(p, sub);
        // Only Failed marks the block as not whole. Abandon also ends the block, but leaves the
        // mark as it was.
        if (r == ravplay::SubBlockRead::Failed) whole = false;
        if (r == ravplay::SubBlockRead::Abandon || r == ravplay::SubBlockRead::Failed) break;
      }
      // Has to be set before the closing brace below, where the scope is destroyed.
      if (scope) scope->whole = whole;
    }
    return n;
  }

  // The port opened last, its reading window filled from the file's start.
  static ravplay::PlayerPort& filled(int port) {
    ravplay::PlayerPort& p = ravplay::port(port);
    ravplay::refill_whole_window(p);
    return p;
  }

  // gtest builds a new fixture for each test, so each test starts with its own root and its file
  // numbers start again at 0.
  vqltest::TempRoot root_;
  int files_ = 0;
};

// A file written by hand: the standard file head, then the blocks a test
// writes with `w`.
struct HandWritten {
  // Declared before `w`, because members are built in declaration order and the writer is bound to
  // this string. Each later write through `w` makes the string longer.
  std::string bytes;
  ContainerWriter w{bytes};
  HandWritten() { w.file_head(standard_file_head()); }
};

// A key block of one sub-block of `size` bytes of `fill`.
BlockSpec one_sub_block(uint32_t type, size_t size, uint8_t fill) {
  // Takes 48 + 20 + size bytes in the file: block head, sub-block head, data. Fields not set here
  // keep the defaults of BlockSpec, and tests change them on the returned copy.
  BlockSpec b;
  b.subs.push_back(SubBlock{type, std::vector<uint8_t>(size, fill)});
  return b;
}

// With 400 video bytes a block takes 648 bytes, so even 20 blocks make 40 + 12960 = 13000 bytes,
// well above the 4096 that an open refuses. Key blocks fall at 0, 10, 20 and so on.
GenOptions short_clip(uint32_t blocks = 50) {
  GenOptions o;
  o.blocks = blocks;
  o.key_interval = 10;
  o.video_bytes = 400;
  return o;
}

// Copies the struct as it lies in memory, which is the form a stream open takes its head in. The
// string may hold zero bytes, so callers pass a length instead of relying on a terminator.
std::string head_bytes(const PlayM4FileHead& h) {
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// The two files differ by a single zero byte, so the refusal can come from nothing but the size.
// The blocks themselves are well formed.
TEST_F(PlayerContainer, FileOfExactly4096BytesIsRefusedAndOneByteMoreOpens) {
  HandWritten f;
  const BlockSpec b = one_sub_block(kSubVideoA, 100, 7);
  while (f.bytes.size() + 48 + 120 <= 4096) f.w.block(b);
  // Each block takes 168 bytes, so the loop stops after 24 of them at 40 + 4032 = 4072 bytes. The
  // resize adds 24 zero bytes and cuts no block.
  f.bytes.resize(4096, '\0');
  EXPECT_FALSE(Rav_PlayM4_OpenFile(1, put(f.bytes).c_str()));
  EXPECT_EQ(Rav_PlayM4_GetLastError(1), uint32_t(PLAYM4_OPEN_FILE_ERROR));
  EXPECT_FALSE(ravplay::port(1).open);

  // The refused open left port 1 closed, so the same port can be used again without a close.
  f.bytes.push_back('\0');
  EXPECT_TRUE(Rav_PlayM4_OpenFile(1, put(f.bytes).c_str()));
}

// Three refusals with three different codes. The first two leave the port closed, which is why the
// valid open that follows succeeds on the same port.
TEST_F(PlayerContainer, MissingFileAndNullNameAndSecondOpen) {
  EXPECT_FALSE(Rav_PlayM4_OpenFile(2, "C:\\nothing-here.mzq"));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_OPEN_FILE_ERROR));
  EXPECT_FALSE(Rav_PlayM4_OpenFile(2, nullptr));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_PARA_OVER));
  std::string name = make(short_clip());
  ASSERT_TRUE(Rav_PlayM4_OpenFile(2, name.c_str()));
  EXPECT_FALSE(Rav_PlayM4_OpenFile(2, name.c_str()));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_TRUE(ravplay::port(2).open);  // the refused second open left the first alone
}

// The head check: magic, version, and the picture size from the video
// standard and the picture-size field.
TEST_F(PlayerContainer, HeadCheckTable) {
  // In these rows standard 0x1001 gives heights of 144, 288 and 576, while 0x1002 and the unknown
  // 0x1234 both give 240 lines at the 352 width. The two 176 x 144 rows differ only in version,
  // which shows that 0x20020202 turns quarter_pel on and 0x20020203 does not.
  struct Case {
    const char* magic;
    uint32_t version;
    uint16_t standard;
    uint32_t size;
    int32_t error;  // 0: opens
    int32_t width, height;
    bool quarter_pel;
  } cases[] = {
      {"4MZQ", 0x20020204, 0x1001, 0x1001, 0, 352, 288, false},
      {"4MZQ", 0x20020204, 0x1002, 0x1001, 0, 352, 240, false},
      {"4MZQ", 0x20020204, 0x1234, 0x0000, 0, 352, 240, false},
      {"4MZQ", 0x20020202, 0x1001, 0x1002, 0, 176, 144, true},
      {"4MZQ", 0x20020203, 0x1001, 0x1002, 0, 176, 144, false},
      {"4MZQ", 0x20020204, 0x1002, 0x1003, 0, 704, 480, false},
      {"4MZQ", 0x20020204, 0x1001, 0x1003, 0, 704, 576, false},
      // 176 x 120 is no size the decoder takes.
      {"4MZQ", 0x20020204, 0x1002, 0x1002, PLAYM4_INIT_DECODER_ERROR, 0, 0, false},
      {"4MZQ", 0x20020201, 0x1001, 0x1001, PLAYM4_VERSION_INCORRECT, 0, 0, false},
      {"4MZQ", 0x00000000, 0x1001, 0x1001, PLAYM4_VERSION_INCORRECT, 0, 0, false},
      {"4MZR", 0x20020204, 0x1001, 0x1001, PLAYM4_FILEHEADER_UNKNOWN, 0, 0, false},
      // The magic is tested before the version.
      {"RIFF", 0x20020201, 0x1001, 0x1001, PLAYM4_FILEHEADER_UNKNOWN, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.magic << " " << std::hex << c.version << " "
                                      << c.standard << " " << c.size);
    GenOptions o = short_clip(20);
    // Copies four bytes, leaving out the literal's terminator, because the magic is followed
    // directly by other head fields.
    std::memcpy(o.head.magic, c.magic, 4);
    o.head.version = c.version;
    o.head.video_standard = c.standard;
    o.head.picture_size = c.size;
    std::string name = make(o);
    // Taken anew for each row, so the checks below measure this open alone: one holder more while
    // the port is open, and the same number again after a close or a refusal.
    const int holders = ravplay::timer_service_holders();
    if (c.error == 0) {
      ASSERT_TRUE(Rav_PlayM4_OpenFile(4, name.c_str()));
      int32_t w = 0, h = 0;
      ASSERT_TRUE(Rav_PlayM4_GetPictureSize(4, &w, &h));
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
      EXPECT_EQ(ravplay::port(4).quarter_pel, c.quarter_pel);
      EXPECT_EQ(ravplay::timer_service_holders(), holders + 1);
      Rav_PlayM4_CloseFile(4);
    } else {
      EXPECT_FALSE(Rav_PlayM4_OpenFile(4, name.c_str()));
      EXPECT_EQ(Rav_PlayM4_GetLastError(4), uint32_t(c.error));
      EXPECT_FALSE(ravplay::port(4).open);
      // A row can fail as late as the decoder's own start, so a refused open also has to leave no
      // decoder behind on the port.
      EXPECT_FALSE(ravplay::port(4).decoder);
    }
    EXPECT_EQ(ravplay::timer_service_holders(), holders);
  }
}

// The derived fields follow from the first three: 1 channel x 16 bits / 8 = 2 bytes a sample, and
// 8000 samples x 2 = 16000 bytes a second.
TEST_F(PlayerContainer, WaveFormatFromTheHead) {
  GenOptions o = short_clip(20);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(0, make(o).c_str()));
  const ravplay::WaveFormat& wf = ravplay::port(0).wave;
  EXPECT_EQ(wf.channels, 1);
  EXPECT_EQ(wf.samples_per_second, 8000u);
  EXPECT_EQ(wf.bits_per_sample, 16);
  EXPECT_EQ(wf.block_align, 2);
  EXPECT_EQ(wf.bytes_per_second, 16000u);
  EXPECT_TRUE(ravplay::port(0).wave_ok);
  Rav_PlayM4_CloseFile(0);

  // Sound fields that describe no sound: the file still opens (its video
  // plays), but its sound is kept from the sound output.
  o.head.sound_channels = 0x1000;
  // A sample of 0 bits gives no usable block size. The port marks this through wave_ok and does
  // not refuse the open.
  o.head.bits_per_sample = 0;
  ASSERT_TRUE(Rav_PlayM4_OpenFile(0, make(o).c_str()));
  EXPECT_FALSE(ravplay::port(0).wave_ok);
}

// Time runs in 64ths of a second and is cut to whole seconds: 637 / 64 = 9.95 gives 9, and 640 /
// 64 gives 10. The frame count is last - first + 1, so 249 - 0 + 1 = 250. The second row moves
// both starting values and has to give the same answers as the first.
TEST_F(PlayerContainer, DurationAndFrameCountAreRelativeToTheFirstBlock) {
  struct Case {
    uint32_t blocks, start_frame, start_time;
    bool bidir;
    uint32_t seconds, frames;
  } cases[] = {
      {250, 0, 0, false, 9, 250},            // last block at 249 * 64 / 25 = 637 units
      {250, 100000, 640000, false, 9, 250},
      {251, 0, 0, false, 10, 251},           // 640 units
      {100, 0, 0, true, 11, 280},            // ten key blocks, 90 of three pictures
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    GenOptions o = short_clip(c.blocks);
    o.start_frame = c.start_frame;
    o.start_time = c.start_time;
    // With three pictures in each block that is not a key block, 10 + 90 x 3 = 280 pictures, which
    // at 25 a second is 11.2 seconds.
    o.bidirectional = c.bidir;
    ASSERT_TRUE(Rav_PlayM4_OpenFile(5, make(o).c_str()));
    EXPECT_EQ(Rav_PlayM4_GetFileTime(5), c.seconds);
    EXPECT_EQ(Rav_PlayM4_GetFileTotalFrames(5), c.frames);
    Rav_PlayM4_CloseFile(5);
  }
}

// The later blocks lie before the first one. In unsigned 32-bit arithmetic 10 - 100000 would wrap
// to 4294867306, or about 67 million seconds, so both queries have to answer 0.
TEST_F(PlayerContainer, TimesBeforeTheBaseGiveNoDurationInsteadOfAHugeOne) {
  HandWritten f;
  BlockSpec b = one_sub_block(kSubVideoA, 500, 1);
  b.time = 100000;
  b.frame_number = 5000;
  f.w.block(b);
  b.time = 10;
  b.frame_number = 3;
  // The repeats also bring the file over the size limit: 21 blocks of 568 bytes and the head make
  // 11968 bytes, while two blocks would be refused as too small.
  for (int i = 0; i < 20; ++i) f.w.block(b);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(6, put(f.bytes).c_str()));
  EXPECT_EQ(Rav_PlayM4_GetFileTime(6), 0u);
  EXPECT_EQ(Rav_PlayM4_GetFileTotalFrames(6), 0u);
}

// The open needs a last video block as well as a first one. Here the video stops at 500000 and
// sound alone goes on for another 1100000, so the scan from the end meets no video. The head is
// valid, hence the check-file code and not a head error.
TEST_F(PlayerContainer, VideoOnlyInTheFirstMegabyteThenSoundIsRefused) {
  GenOptions o = short_clip(100000);
  o.video_bytes = 4000;
  o.video_until = 500000;
  o.sound_until = 500000 + 1100000;
  std::string name = make(o);
  EXPECT_FALSE(Rav_PlayM4_OpenFile(7, name.c_str()));
  EXPECT_EQ(Rav_PlayM4_GetLastError(7), uint32_t(PLAYM4_CHECK_FILE_ERROR));
  EXPECT_FALSE(ravplay::port(7).open);

  // With less sound after it, the last video block is within reach.
  o.sound_until = 500000 + 300000;
  EXPECT_TRUE(Rav_PlayM4_OpenFile(7, make(o).c_str()));
}

// Good blocks do follow the zero bytes, so the refusal comes from how far the first block lies
// from the head and not from a lack of blocks.
TEST_F(PlayerContainer, NoBlockInTheFirstMegabyteIsRefused) {
  std::string bytes = head_bytes(standard_file_head());
  bytes.append(1024000, '\0');
  GenOptions o = short_clip(50);
  // The head has already been placed in front of the zero bytes, so the generator is asked for
  // blocks alone.
  o.write_head = false;
  std::string blocks;
  ASSERT_TRUE(mzq4gen::generate(o, blocks));
  bytes += blocks;
  EXPECT_FALSE(Rav_PlayM4_OpenFile(8, put(bytes).c_str()));
  EXPECT_EQ(Rav_PlayM4_GetLastError(8), uint32_t(PLAYM4_CHECK_FILE_ERROR));
}

// A word of 1 whose sound-pairing field is not valid is passed by one byte,
// so a block that begins right after it is still found by the scan. A step
// over the whole 48 bytes would land inside that block's head, and a damaged
// file's last pictures would drop out of its frame count and duration.
TEST_F(PlayerContainer, FalseSyncWordInTheScanCostsOneByte) {
  // The false word takes 8 bytes, so a step of 48 from it would land 40 bytes into the head of
  // block 99. The scan would then end on block 29 and the count would be 30.
  HandWritten f;
  BlockSpec b = one_sub_block(kSubVideoA, 300, 9);
  for (uint32_t i = 0; i < 30; ++i) {
    b.frame_number = i;
    f.w.block(b);
  }
  // The first four bytes are a little-endian 1, like the start of a real block. The other four
  // stand in the sound-pairing field and are not a valid value for it.
  const uint8_t fake[8] = {1, 0, 0, 0, 0x55, 0x55, 0x55, 0x55};
  f.w.raw(fake, sizeof fake);
  b.frame_number = 99;
  f.w.block(b);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(9, put(f.bytes).c_str()));
  // The count comes from the frame numbers, 99 - 0 + 1, and not from the 31 blocks in the file.
  EXPECT_EQ(Rav_PlayM4_GetFileTotalFrames(9), 100u);
}

TEST_F(PlayerContainer, ThreeGarbageBytesBetweenBlocksAreCountedAndSkipped) {
  HandWritten f;
  // The 2000 bytes are there for the size: two blocks of 2068 bytes, the head and the 3 bytes
  // between them make 4179, just above the limit.
  BlockSpec b = one_sub_block(kSubVideoA, 2000, 3);
  b.frame_number = 0;
  f.w.block(b);
  // These bytes begin like the word 1, but the fourth byte is the next block's 01, which makes
  // 0x01000001. The reader has to move on one byte at a time to find the real start.
  const uint8_t junk[3] = {0x01, 0x00, 0x00};
  f.w.raw(junk, 3);
  b.frame_number = 1;
  b.type = kBlockPredicted;
  f.w.block(b);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(10, put(f.bytes).c_str()));
  ravplay::PlayerPort& p = ravplay::port(10);
  EXPECT_EQ(read_all(p), 2);
  // One run of skipped bytes counts as one resync however long it is. The bytes are added up
  // separately.
  EXPECT_EQ(p.resync_count, 1u);
  EXPECT_EQ(p.resync_bytes, 3u);
  EXPECT_EQ(p.block_head.frame_number, 1u);
  EXPECT_EQ(p.block_head.block_type, kBlockPredicted);
}

// Stored fields such as the pairing, the sub-block count and the rate carry 0x1000 on top, so a
// rate of 12 is stored as 0x100C. Frame number and time are given relative to the first block, so
// 40 and 1000 both become 0.
TEST_F(PlayerContainer, BlockHeadFieldsAreReadWithoutTheirBias) {
  GenOptions o = short_clip(30);
  o.fps = 12;
  o.start_frame = 40;
  o.start_time = 1000;
  ASSERT_TRUE(Rav_PlayM4_OpenFile(3, make(o).c_str()));
  ravplay::PlayerPort& p = filled(3);
  ASSERT_TRUE(ravplay::read_block_head(p));
  EXPECT_EQ(p.block_head.frame_number, 0u);
  EXPECT_EQ(p.block_head.time, 0u);
  EXPECT_EQ(p.block_head.sound_pairing, 1u);
  EXPECT_EQ(p.block_head.sub_block_count, 2u);
  EXPECT_EQ(p.block_head.frame_rate, 12u);
  EXPECT_EQ(p.block_frame_rate, 12u);
  EXPECT_EQ(p.block_head.block_type, kBlockKey);
  EXPECT_EQ(p.block_head.intra_quantiser, 15u);
  EXPECT_EQ(p.block_head.bidir_quantiser, 20u);
}

// Damaged files are read to their end: every block that is whole is found
// again, and nothing is read past a buffer (the sanitizers watch).
TEST_F(PlayerContainer, DamagedFilesAreReadToTheirEnd) {
  struct Case {
    const char* what;
    GenOptions opt;
    int min_blocks;
  };
  // Builds each row from the same 60-block clip with one kind of damage, so that a failing row
  // points to that damage alone.
  auto with = [](auto change) {
    GenOptions o = short_clip(60);
    change(o);
    return o;
  };
  Case cases[] = {
      {"garbage", with([](GenOptions& o) { o.garbage_bytes = 37, o.garbage_every = 3; }), 60},
      {"wrong length", with([](GenOptions& o) { o.wrong_length_block = 5; }), 58},
      {"huge count", with([](GenOptions& o) { o.huge_count_block = 7; }), 59},
      {"extra video", with([](GenOptions& o) { o.extra_video_block = 8; }), 60},
      {"long sound", with([](GenOptions& o) { o.long_sound_block = 9; }), 60},
      {"truncated in a head", with([](GenOptions& o) { o.truncate_at = 40 + 20 * 1008 + 30; }), 20},
  };
  // The minimum is a floor: garbage, extra video and long sound may cost no block, a huge count
  // may cost one and a wrong length two.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Rav_PlayM4_OpenFile(11, make(c.opt).c_str()));
    ravplay::PlayerPort& p = ravplay::port(11);
    EXPECT_GE(read_all(p), c.min_blocks);
    // Looks at the state the last block left: the collected video must not be longer than its
    // buffer, even when the file held more video than one block needs.
    EXPECT_LE(p.video_subs_bytes, p.video_subs_size);
    Rav_PlayM4_CloseFile(11);
  }
}

// Five full-size video sub-blocks stand in one block of one picture. The first is kept and the
// other four are read past, so the reader still ends exactly at the next block's head.
TEST_F(PlayerContainer, VideoBeyondWhatTheBlockNeedsGoesToScratchButIsCounted) {
  HandWritten f;
  BlockSpec b;
  for (int i = 0; i < 5; ++i) {
    // 102400 bytes is the longest video sub-block accepted, as one byte more makes the reader
    // abandon the block. The fill is the index, which shows later whose data was kept.
    b.subs.push_back(SubBlock{kSubVideoB, std::vector<uint8_t>(102400, uint8_t(i))});
  }
  f.w.block(b);
  b.subs.resize(1);
  f.w.block(b);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(12, put(f.bytes).c_str()));
  ravplay::PlayerPort& p = filled(12);
  ASSERT_TRUE(ravplay::read_block_head(p));
  ravplay::clear_video_subs(p);
  std::vector<ravplay::SubBlockRead> got;
  for (uint32_t i = 0; i < p.block_head.sub_block_count; ++i) {
    PlayM4SubBlockHead sub;
    got.push_back(ravplay::read_sub_block(p, sub));
  }
  using R = ravplay::SubBlockRead;
  EXPECT_EQ(got, (std::vector<R>{R::Video, R::Passed, R::Passed, R::Passed, R::Passed}));
  EXPECT_EQ(p.video_subs_count, 5u);
  // Sub-block heads are stored with their data, 20 bytes before the 102400. So byte 20 is the
  // first data byte, and its 0 is the fill of the first sub-block. A later one written over it
  // would show 1 to 4.
  EXPECT_EQ(p.video_subs_bytes, 20u + 102400u);
  EXPECT_EQ(p.video_subs[20], 0);
  // The next block is found right after.
  ASSERT_TRUE(ravplay::read_block_head(p));
  EXPECT_EQ(p.resync_count, 0u);
}

// Three blocks are abandoned for different reasons: a sound length of 1024, a video length one
// byte too long, and the unknown type 0x2000. The fourth is valid and shows that reading goes on
// normally.
TEST_F(PlayerContainer, LengthsBeyondTheLimitsAbandonTheBlock) {
  HandWritten f;
  BlockSpec b = one_sub_block(kSubSoundCont, 1024, 0x11);
  b.subs.push_back(SubBlock{kSubVideoA, std::vector<uint8_t>(1000, 0x22)});
  b.sound_paired = true;
  f.w.block(b);
  b.frame_number = 1;
  b.subs = {SubBlock{kSubVideoA, std::vector<uint8_t>(102401, 0x33)}};
  f.w.block(b);
  b.frame_number = 2;
  b.subs = {SubBlock{0x2000, std::vector<uint8_t>(10, 0x44)}};
  f.w.block(b);
  b.frame_number = 3;
  b.subs = {SubBlock{kSubVideoA, std::vector<uint8_t>(6000, 0x55)}};
  f.w.block(b);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(13, put(f.bytes).c_str()));
  ravplay::PlayerPort& p = filled(13);
  std::vector<uint32_t> frames;
  // Reads one sub-block of each block and then asks for the next head. After an abandoned block
  // the reader has to search through the rest of its data, where the repeated fill bytes cannot be
  // taken for the word 1.
  while (ravplay::read_block_head(p)) {
    frames.push_back(p.block_head.frame_number);
    ravplay::clear_video_subs(p);
    PlayM4SubBlockHead sub;
    auto r = ravplay::read_sub_block(p, sub);
    if (p.block_head.frame_number < 3) {
      EXPECT_EQ(r, ravplay::SubBlockRead::Abandon);
    } else {
      EXPECT_EQ(r, ravplay::SubBlockRead::Video);
    }
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 2, 3}));
}

// Reading has passed blocks 0 to 2 when the copy is asked for. Block 3 is no key block and could
// not be decoded alone, so the copy waits for block 10.
TEST_F(PlayerContainer, CaptureCopyStartsAtTheNextKeyBlockWithStoredFields) {
  GenOptions o = short_clip(40);
  o.key_interval = 10;
  std::string source;
  ASSERT_TRUE(mzq4gen::generate(o, source));
  ASSERT_TRUE(Rav_PlayM4_OpenFile(14, put(source).c_str()));
  ravplay::PlayerPort& p = filled(14);
  // Three blocks go by before the copy starts.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ravplay::read_block_head(p));
    for (uint32_t k = 0; k < p.block_head.sub_block_count; ++k) {
      PlayM4SubBlockHead sub;
      ravplay::read_sub_block(p, sub);
    }
  }
  EXPECT_FALSE(Rav_PlayM4_StartCapFile(14, nullptr));
  ASSERT_TRUE(Rav_PlayM4_StartCapFile(14, "C:\\copy.mzq"));
  // One capture at a time: a second start on the same port is refused and the first goes on.
  EXPECT_FALSE(Rav_PlayM4_StartCapFile(14, "C:\\copy2.mzq"));
  read_all(p, true);
  // Stopped before the file is read back, so that the size and bytes compared below are those of a
  // finished copy.
  EXPECT_TRUE(Rav_PlayM4_StopCapFile(14));

  auto copy = plat::read_file("C:\\copy.mzq", 64u << 20);
  ASSERT_TRUE(copy);
  // Blocks are 48 + 2 x (20 + 400 or 160) bytes; the tenth begins the copy.
  const size_t block = 48 + 20 + 400 + 20 + 160;
  const size_t tenth = 40 + 10 * block;
  // With 648 bytes a block the source has 40 + 40 x 648 = 25960 bytes and block 10 starts at 6520.
  // The copy has the head and 30 blocks, 19480 bytes.
  ASSERT_EQ(copy->size(), 40 + source.size() - tenth);
  EXPECT_EQ(copy->substr(0, 40), source.substr(0, 40));
  EXPECT_EQ(copy->substr(40), source.substr(tenth));
  // The port keeps its block head without the bias, so a copy written from those values would show
  // 1, 2 and 25 here. The stored values have to come out unchanged.
  auto h = load<PlayM4BlockHead>(copy->data() + 40);
  EXPECT_EQ(h.block_type, kBlockKey);
  EXPECT_EQ(h.sound_pairing, 0x1001u);
  EXPECT_EQ(h.sub_block_count, 0x1002u);
  EXPECT_EQ(h.frame_rate, 0x1000u + 25);
  EXPECT_EQ(h.frame_number, 10u);
}

// Opening a port as a stream, and the block reader over its source.
TEST_F(PlayerContainer, StreamOpenChecksAndFileOnlyQueries) {
  PlayM4FileHead head = standard_file_head();
  // Twenty bytes follow the 40-byte head, so the row with length 60 has real bytes behind it.
  std::string h = head_bytes(head) + std::string(20, 'x');
  struct Case {
    uint32_t length, size;
    bool ok;
  } cases[] = {{40, 51199, false}, {40, 1024001, false}, {39, 51200, false},
               {40, 51200, true},  {60, 1024000, true}};
  // The rows stand on both sides of each limit: a head of at least 40 bytes, and a buffer size
  // from 51200 to 1024000 inclusive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(Rav_PlayM4_OpenStream(15, h.data(), c.length, c.size), c.ok ? 1 : 0);
    if (!c.ok) EXPECT_EQ(Rav_PlayM4_GetLastError(15), uint32_t(PLAYM4_PARA_OVER));
    // Also runs after a refused open, where it fails and puts its own code in the slot. The error
    // has to be read before this line.
    Rav_PlayM4_CloseStream(15);
  }
  EXPECT_FALSE(Rav_PlayM4_OpenStream(15, nullptr, 40, 51200));

  ASSERT_TRUE(Rav_PlayM4_OpenStream(15, h.data(), 40, 51200));
  EXPECT_EQ(Rav_PlayM4_GetFileTotalFrames(15), 0u);
  EXPECT_EQ(Rav_PlayM4_GetLastError(15), uint32_t(PLAYM4_SUPPORT_FILE_ONLY));
  EXPECT_EQ(ravplay::port(15).buffer_count, 10u);  // a real-time stream
  EXPECT_TRUE(Rav_PlayM4_CloseStream(15));
  EXPECT_FALSE(Rav_PlayM4_CloseStream(15));
  EXPECT_EQ(Rav_PlayM4_GetLastError(15), uint32_t(PLAYM4_ORDER_ERROR));

  // The mode is set while the port is closed and takes effect at the next open. It stays with the
  // port, so it is put back to 0 at the end for the tests that follow.
  ASSERT_TRUE(Rav_PlayM4_SetStreamOpenMode(15, 1));
  ASSERT_TRUE(Rav_PlayM4_OpenStream(15, h.data(), 40, 51200));
  EXPECT_EQ(ravplay::port(15).buffer_count, 15u);  // a file-like stream
  Rav_PlayM4_CloseStream(15);
  Rav_PlayM4_SetStreamOpenMode(15, 0);
}

// A stream has no open scan to find the first block, so the block reader takes the base from the
// first head it reads: 700 and 3200 here. Frame 700 then reads as 0 and the twelfth block as 11.
TEST_F(PlayerContainer, StreamBlocksTakeTheirBaseFromTheFirstBlock) {
  GenOptions o = short_clip(12);
  o.write_head = false;
  o.start_frame = 700;
  o.start_time = 3200;
  o.garbage_bytes = 5;
  o.garbage_every = 4;
  std::string blocks;
  ASSERT_TRUE(mzq4gen::generate(o, blocks));
  std::string head = head_bytes(o.head);
  ASSERT_TRUE(Rav_PlayM4_OpenStream(0, head.data(), 40, 51200));
  // The twelve blocks and the garbage take under 8000 bytes, so they fit in the 51200-byte buffer
  // in one call and the reader does not run short of data.
  ASSERT_TRUE(Rav_PlayM4_InputData(0, blocks.data(), uint32_t(blocks.size())));
  EXPECT_EQ(Rav_PlayM4_GetSourceBufferRemain(0), blocks.size());
  ravplay::PlayerPort& p = ravplay::port(0);
  p.first_block = true;  // as playing begins
  std::vector<uint32_t> frames;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(ravplay::read_block_head(p));
    frames.push_back(p.block_head.frame_number);
    ravplay::clear_video_subs(p);
    for (uint32_t k = 0; k < p.block_head.sub_block_count; ++k) {
      PlayM4SubBlockHead sub;
      ASSERT_NE(ravplay::read_sub_block(p, sub), ravplay::SubBlockRead::Failed);
    }
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(p.base_frame_number, 700);
  EXPECT_EQ(p.base_time, 3200);
  // Two runs of 5 garbage bytes lie between the twelve blocks that are read, which gives 2 resyncs
  // and 10 bytes.
  EXPECT_EQ(p.resync_count, 2u);
  EXPECT_EQ(p.resync_bytes, 10u);
}

TEST_F(PlayerContainer, StopEndsReadingOnTheReadThreadAndFailsByteReadsEverywhere) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(1, make(short_clip(30)).c_str()));
  ravplay::PlayerPort& p = filled(1);
  // Puts the port in the stopping state by hand, with no playing thread started.
  p.stop_event = std::make_unique<plat::Event>(true, true);
  // Another thread (a seek on the caller's thread) still gets the head ...
  EXPECT_TRUE(ravplay::read_block_head(p));
  // ... but no sub-block bytes: a stopping port hands out nothing.
  uint8_t buf[20];
  EXPECT_FALSE(ravplay::read_sub_block_bytes(p, buf, sizeof buf));
  // On the read thread the block reader gives up.
  std::thread reader([&] {
    // Set from inside the new thread, because the reader compares this id with the thread that
    // calls it. The join below orders this write before the main thread changes the field again.
    p.read_thread_id = std::this_thread::get_id();
    EXPECT_FALSE(ravplay::read_block_head(p));
  });
  reader.join();
  // A default id belongs to no running thread, so the port no longer takes any caller for its read
  // thread.
  p.read_thread_id = std::thread::id{};
  p.stop_event.reset();
  EXPECT_TRUE(ravplay::read_sub_block_bytes(p, buf, sizeof buf));
}

// File functions replace the platform's file calls for opening and
// reading; a failed open closes what it opened.
struct CountingFiles {
  // Static because the registered functions are plain function pointers with no argument for a
  // test's own state. The counts are not reset between opens, so the checks work with running
  // totals.
  static inline int opens = 0, closes = 0, reads = 0;
  static PLAYM4_HANDLE create(const char* n, uint32_t a, uint32_t s, void* sec, uint32_t d,
                              uint32_t at, PLAYM4_HANDLE t) {
    ++opens;
    // Counts the call and hands it to the default function, so the port works on a real file and
    // its results stay the same.
    return ravplay::default_create(n, a, s, sec, d, at, t);
  }
  static PLAYM4_BOOL close(PLAYM4_HANDLE h) {
    ++closes;
    return ravplay::default_close(h);
  }
  static PLAYM4_BOOL read(PLAYM4_HANDLE h, void* b, uint32_t c, uint32_t* g, void* o) {
    ++reads;
    return ravplay::default_read(h, b, c, g, o);
  }
  static uint32_t seek(PLAYM4_HANDLE h, int32_t d, int32_t* hi, uint32_t m) {
    return ravplay::default_seek(h, d, hi, m);
  }
};

TEST_F(PlayerContainer, RegisteredFileFunctionsAndRollbackOfAFailedOpen) {
  const uint32_t before = Rav_PlayM4_GetLastError(2);
  // The four functions are taken as a set: with one of them null the whole registration is
  // refused, and the slot keeps its old code.
  EXPECT_FALSE(Rav_PlayM4_RegisterFileFun(2, CountingFiles::create, nullptr, CountingFiles::read,
                                          CountingFiles::seek));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), before);  // refused without a code
  ASSERT_TRUE(Rav_PlayM4_RegisterFileFun(2, CountingFiles::create, CountingFiles::close,
                                         CountingFiles::read, CountingFiles::seek));
  GenOptions bad = short_clip(20);
  // The version can be judged only after the file has been opened and its head read, so this
  // refusal comes when there is already a handle to give back.
  bad.head.version = 0x20020201;
  EXPECT_FALSE(Rav_PlayM4_OpenFile(2, make(bad).c_str()));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_VERSION_INCORRECT));
  EXPECT_EQ(CountingFiles::opens, 1);
  EXPECT_EQ(CountingFiles::closes, 1);
  // The reading window is given back too, not just the file handle.
  EXPECT_FALSE(ravplay::port(2).window.data);

  ASSERT_TRUE(Rav_PlayM4_OpenFile(2, make(short_clip(20)).c_str()));
  EXPECT_GT(CountingFiles::reads, 1);
  // Functions cannot be changed while the port is open. Otherwise a handle made by one set could
  // be read or closed by another.
  EXPECT_FALSE(Rav_PlayM4_RegisterFileFun(2, CountingFiles::create, CountingFiles::close,
                                          CountingFiles::read, CountingFiles::seek));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_TRUE(Rav_PlayM4_CloseFile(2));
  // One close from the refused open and one from this call, so the registration outlasted the
  // failed open.
  EXPECT_EQ(CountingFiles::closes, 2);
  EXPECT_TRUE(Rav_PlayM4_CloseFile(2));  // closing a closed port does nothing
  EXPECT_EQ(CountingFiles::closes, 2);
}

}  // namespace
