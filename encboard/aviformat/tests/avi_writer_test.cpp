#include "encboard/aviformat/avi_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "platform/files.h"
#include "platform/recording_faults.h"
#include "platform/tree_nofollow.h"
#include "platform/testing/temp_root.h"

using namespace aviformat;

namespace {

const char* kFile = "C:\\Vql-Video\\Image\\PC\\Cam1\\20261214\\A-101500.AVI";

// A chunk as the recorder hands it: the byte count, then the data. A key
// picture starts 00 00 01 00 like an MPEG-4 video object.
std::vector<uint8_t> chunk(uint32_t len, bool key, uint8_t fill = 0x55) {
  std::vector<uint8_t> c(4 + len, fill);
  wr32(c.data(), len);
  c[4] = 0;
  c[5] = 0;
  c[6] = key ? 1 : 0x12;
  c[7] = key ? 0 : 0x34;
  return c;
}

std::vector<uint8_t> file_bytes(const char* path) {
  auto s = plat::read_file(path, 64u << 20);
  EXPECT_TRUE(s.has_value());
  return s ? std::vector<uint8_t>(s->begin(), s->end()) : std::vector<uint8_t>{};
}

class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::create_directories("C:\\Vql-Video\\Image\\PC\\Cam1\\20261214")); }
  vqltest::TempRoot root_;
  AviWriter w_;
};

TEST_F(AviWriterTest, OneStreamHeaderLayout) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  auto b = file_bytes(kFile);
  ASSERT_EQ(b.size(), 2048u);
  struct Field {
    uint32_t off;
    uint32_t value;
  };
  const Field fields[] = {
      {0, fourcc("RIFF")}, {8, fourcc("AVI ")}, {12, fourcc("LIST")}, {16, 192},
      {20, fourcc("hdrl")}, {24, fourcc("avih")}, {28, 56}, {32, 40000}, {36, 0}, {40, 0},
      {44, 0x810}, {48, 0}, {52, 0}, {56, 1}, {60, 0}, {64, 352}, {68, 288},
      {88, fourcc("LIST")}, {92, 116}, {96, fourcc("strl")}, {100, fourcc("strh")}, {104, 56},
      {108, fourcc("vids")}, {112, fourcc("WPKZ")}, {116, 0}, {120, 0}, {124, 0}, {128, 40},
      {132, 1000}, {136, 0}, {140, 0}, {144, 0}, {148, 0}, {152, 0}, {156, 0},
      {160, 352u | (288u << 16)}, {164, fourcc("strf")}, {168, 40}, {172, 40}, {176, 352},
      {180, 288}, {184, 1u | (16u << 16)}, {188, fourcc("WPKZ")}, {192, 352 * 288 * 2},
      {212, fourcc("JUNK")}, {216, 1816}, {2036, fourcc("LIST")}, {2040, 4},
      {2044, fourcc("movi")}};
  for (const Field& f : fields) EXPECT_EQ(rd32(&b[f.off]), f.value) << "offset " << f.off;
  for (uint32_t i = 196; i < 212; ++i) EXPECT_EQ(b[i], 0) << i;
  for (uint32_t i = 220; i < 2036; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(w_.close(), 1);
}

TEST_F(AviWriterTest, TwoStreamHeaderLayoutNtscAndSpeechCounts) {
  w_.prepare(true, true, 352, 240, 16000, false);
  ASSERT_EQ(w_.open(kFile), 1);
  auto c = chunk(100, true);
  ASSERT_EQ(w_.add_pictures(c.data(), uint32_t(c.size()), 1), 1);
  std::vector<uint8_t> speech(60, 7);
  ASSERT_EQ(w_.add_speech(speech.data(), 60), 1);
  ASSERT_EQ(w_.add_speech(speech.data(), 20), 1);
  ASSERT_EQ(w_.close(), 1);
  auto b = file_bytes(kFile);
  struct Field {
    uint32_t off;
    uint32_t value;
  };
  const Field fields[] = {
      {16, 294}, {48, 1}, {56, 2}, {60, 68}, {64, 352}, {68, 240}, {128, 30}, {132, 900}, {140, 1},
      {212, fourcc("LIST")}, {216, 94}, {220, fourcc("strl")}, {224, fourcc("strh")}, {228, 56},
      {232, fourcc("auds")}, {236, fourcc("729A")}, {240, 0}, {244, 0}, {248, 0}, {252, 2},
      {256, 2000}, {260, 0}, {264, 80}, {268, 68}, {272, 0}, {276, 2}, {280, 0}, {284, 0},
      {288, fourcc("strf")}, {292, 18}, {296, 0x729u | (1u << 16)}, {300, 16000}, {304, 2000},
      {308, 2u | (16u << 16)}, {314, fourcc("JUNK")}, {318, 1714}};
  for (const Field& f : fields) EXPECT_EQ(rd32(&b[f.off]), f.value) << "offset " << f.off;
  EXPECT_EQ(b[312], 0);
  EXPECT_EQ(b[313], 0);
  auto idx = read_index(kFile);
  ASSERT_TRUE(idx.has_value());
  ASSERT_EQ(idx->size(), 3u);
  EXPECT_EQ((*idx)[1].id, fourcc("01wb"));
  EXPECT_EQ((*idx)[1].flags, 0x10u);
  EXPECT_EQ((*idx)[1].offset, 4u + 8 + 100);
  EXPECT_EQ((*idx)[2].offset, 4u + 8 + 100 + 8 + 60);
}

TEST_F(AviWriterTest, OddPictureIsPaddedAndAdvancesByTen) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  auto c = chunk(1001, true);
  ASSERT_EQ(w_.add_pictures(c.data(), uint32_t(c.size()), 1), 1);
  ASSERT_EQ(w_.close(), 1);
  auto b = file_bytes(kFile);
  EXPECT_EQ(rd32(&b[2048]), fourcc("00db"));
  EXPECT_EQ(rd32(&b[2052]), 1001u);
  const uint32_t e = 2048 + 8 + 1002;
  EXPECT_EQ(rd32(&b[2040]), e - 2044);
  EXPECT_EQ(rd32(&b[e]), fourcc("idx1"));
  EXPECT_EQ(rd32(&b[e + 4]), 16u);
  EXPECT_EQ(rd32(&b[e + 8]), fourcc("00db"));
  EXPECT_EQ(rd32(&b[e + 12]), 0x10u);
  EXPECT_EQ(rd32(&b[e + 16]), 4u);
  EXPECT_EQ(rd32(&b[e + 20]), 1001u);
  // The standard RIFF size reaches the end of the index; the trailer follows.
  EXPECT_EQ(rd32(&b[4]), e + 24 - 8);
  ASSERT_EQ(b.size(), e + 24 + 62);
  const uint8_t* t = &b[e + 24];
  EXPECT_EQ(rd32(t + 0), 1u);           // pictures
  EXPECT_EQ(rd32(t + 4), 1u);           // index entries
  EXPECT_EQ(rd32(t + 8), 1u);           // frames with fill frames
  EXPECT_EQ(rd32(t + 24), 100u);
  EXPECT_EQ(rd32(t + 32), 4u + 1010);   // next chunk offset advanced by 1,010
  EXPECT_EQ(rd32(t + 36), e - 2044);    // bytes after the header, 4 more than the movi data
  EXPECT_EQ(rd32(t + 48), 2048u);
}

TEST_F(AviWriterTest, FrameNumbersPlacePicturesWithFillFrames) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  auto key = chunk(40, true);
  auto other = chunk(41, false);
  ASSERT_EQ(w_.add_pictures(key.data(), uint32_t(key.size()), 1), 1);
  EXPECT_EQ(w_.fill_frames(), 0u);
  ASSERT_EQ(w_.add_pictures(other.data(), uint32_t(other.size()), 2), 1);
  EXPECT_EQ(w_.fill_frames(), 0u);
  ASSERT_EQ(w_.add_pictures(other.data(), uint32_t(other.size()), 10), 1);
  EXPECT_EQ(w_.fill_frames(), 7u);
  EXPECT_EQ(w_.frames_in_index(), 10u);
  ASSERT_EQ(w_.close(), 1);
  auto idx = read_index(kFile);
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->size(), 10u);
  EXPECT_EQ((*idx)[9].size, 41u);  // the third picture at index position 9
  for (int i = 2; i < 9; ++i) {
    EXPECT_EQ((*idx)[i].id, fourcc("00dc"));
    EXPECT_EQ((*idx)[i].size, 0u);
  }
  auto s = read_summary(kFile);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_frames, 10u);
  EXPECT_EQ(s->video_length, 10u);
}

TEST_F(AviWriterTest, LongGapStopsAtTwentySixFillFramesAndCountsAgree) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  auto key = chunk(40, true);
  ASSERT_EQ(w_.add_pictures(key.data(), uint32_t(key.size()), 1), 1);
  ASSERT_EQ(w_.add_pictures(key.data(), uint32_t(key.size()), 42), 1);
  EXPECT_EQ(w_.fill_frames(), 26u);
  // Every entry written is counted, so the header agrees with idx1.
  EXPECT_EQ(w_.frames_in_index(), w_.index_entries());
  ASSERT_EQ(w_.close(), 1);
  auto idx = read_index(kFile);
  auto s = read_summary(kFile);
  ASSERT_TRUE(idx && s);
  EXPECT_EQ(s->total_frames, idx->size());
}

TEST_F(AviWriterTest, FirstPictureNeverGetsFillFrames) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  auto key = chunk(40, true);
  ASSERT_EQ(w_.add_pictures(key.data(), uint32_t(key.size()), 17), 1);
  EXPECT_EQ(w_.fill_frames(), 0u);
  EXPECT_EQ(w_.close(), 1);
}

TEST_F(AviWriterTest, StoppedBeforeAnyPictureIsClosedWithAnEmptyIndex) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  ASSERT_EQ(w_.close(), 1);
  auto b = file_bytes(kFile);
  // The header, "idx1" with size 0 right after the empty movi list, then the
  // counter trailer.
  ASSERT_EQ(b.size(), 2048u + 8 + 62);
  EXPECT_EQ(rd32(&b[48]), 0u);
  EXPECT_EQ(rd32(&b[140]), 0u);
  EXPECT_EQ(rd32(&b[2036]), fourcc("LIST"));
  EXPECT_EQ(rd32(&b[2040]), 4u);
  EXPECT_EQ(rd32(&b[2044]), fourcc("movi"));
  EXPECT_EQ(rd32(&b[2048]), fourcc("idx1"));
  EXPECT_EQ(rd32(&b[2052]), 0u);
  // The RIFF size reaches the end of the index.
  EXPECT_EQ(rd32(&b[4]), 2048u);
  const uint8_t* t = &b[2056];
  EXPECT_EQ(rd32(t + 0), 0u);      // pictures
  EXPECT_EQ(rd32(t + 4), 0u);      // index entries
  EXPECT_EQ(rd32(t + 24), 0u);     // no picture written
  EXPECT_EQ(rd32(t + 32), 4u);     // next chunk offset
  EXPECT_EQ(rd32(t + 36), 4u);     // bytes after the header
  EXPECT_EQ(rd32(t + 40), 8u);     // index bytes of the last pass
  EXPECT_EQ(rd32(t + 48), 2048u);
  auto idx = read_index(kFile);
  ASSERT_TRUE(idx.has_value());
  EXPECT_TRUE(idx->empty());
  EXPECT_TRUE(walk_chunks(kFile).empty());
  auto s = read_summary(kFile);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_frames, 0u);
  EXPECT_EQ(s->movi_size, 4u);
}

TEST_F(AviWriterTest, EveryFileOfAWriterIsClosedWithItsIndex) {
  // A file with pictures, then one cut before its first picture, then one
  // with pictures again: each ends with its own index.
  const char* files[] = {"C:\\Vql-Video\\Image\\PC\\Cam1\\20261214\\A-101500.AVI",
                         "C:\\Vql-Video\\Image\\PC\\Cam1\\20261214\\A-101600.AVI",
                         "C:\\Vql-Video\\Image\\PC\\Cam1\\20261214\\A-101700.AVI"};
  const uint32_t pictures[] = {3, 0, 2};
  w_.prepare(true, true, 352, 288, 8000, true);
  auto key = chunk(40, true);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(w_.open(files[f]), 1);
    for (uint32_t i = 1; i <= pictures[f]; ++i) ASSERT_EQ(w_.add_pictures(key.data(), uint32_t(key.size()), int(i)), 1);
    ASSERT_EQ(w_.close(), 1);
  }
  for (int f = 0; f < 3; ++f) {
    auto idx = read_index(files[f]);
    ASSERT_TRUE(idx.has_value()) << files[f];
    EXPECT_EQ(idx->size(), pictures[f]) << files[f];
    EXPECT_EQ(walk_chunks(files[f]).size(), pictures[f]) << files[f];
  }
}

TEST_F(AviWriterTest, RefusedRunsWriteNothing) {
  w_.prepare(true, false, 352, 288, 8000, true);
  auto ok = chunk(40, true);
  EXPECT_EQ(w_.add_pictures(ok.data(), uint32_t(ok.size()), 1), 0);  // not open
  ASSERT_EQ(w_.open(kFile), 1);
  auto small = chunk(31, true);
  auto big = chunk(0x20001, true);
  EXPECT_EQ(w_.add_pictures(small.data(), uint32_t(small.size()), 1), 0);
  EXPECT_EQ(w_.add_pictures(big.data(), uint32_t(big.size()), 1), 0);
  // A run whose chunk runs past the run's byte count.
  EXPECT_EQ(w_.add_pictures(ok.data(), uint32_t(ok.size()) - 1, 1), 0);
  std::vector<uint8_t> speech(4000, 1);
  EXPECT_EQ(w_.add_speech(speech.data(), 4000), 0);
  EXPECT_EQ(w_.add_speech(speech.data(), 10), 0);  // no speech stream
  EXPECT_EQ(w_.pictures_written(), 0u);
  ASSERT_EQ(w_.close(), 1);
  EXPECT_EQ(file_bytes(kFile).size(), 2048u + 8 + 62);  // the header and an empty index
  EXPECT_EQ(w_.close(), 0);
}

TEST_F(AviWriterTest, RunOfSeveralChunks) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  // count, data, id, count, data: the first chunk's id is not part of the run.
  auto a = chunk(40, true), b = chunk(33, false);
  std::vector<uint8_t> run(a);
  const uint8_t id[4] = {'0', '0', 'd', 'c'};
  run.insert(run.end(), id, id + 4);
  run.insert(run.end(), b.begin(), b.end());
  ASSERT_EQ(w_.add_pictures(run.data(), uint32_t(run.size()), 1), 1);
  EXPECT_EQ(w_.pictures_written(), 2u);
  ASSERT_EQ(w_.close(), 1);
  auto chunks = walk_chunks(kFile);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].id, fourcc("00db"));
  EXPECT_EQ(chunks[1].id, fourcc("00dc"));
  EXPECT_EQ(chunks[1].size, 33u);
}

TEST_F(AviWriterTest, KeyTestAcceptsBothStartCodes) {
  const uint8_t vop[4] = {0, 0, 1, 0}, vos[4] = {0, 0, 1, 0xB0}, p[4] = {0, 0, 1, 0xB6};
  EXPECT_TRUE(is_key_picture(vop, 4));
  EXPECT_TRUE(is_key_picture(vos, 4));
  EXPECT_FALSE(is_key_picture(p, 4));
}

TEST_F(AviWriterTest, SpeechOnlyWritesWav) {
  w_.prepare(false, true, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  std::vector<uint8_t> s(500, 3);
  ASSERT_EQ(w_.add_speech(s.data(), 500), 1);
  ASSERT_EQ(w_.add_speech(s.data(), 300), 1);
  ASSERT_EQ(w_.close(), 1);
  auto b = file_bytes(kFile);
  ASSERT_EQ(b.size(), 58u + 800);
  EXPECT_EQ(rd32(&b[0]), fourcc("RIFF"));
  EXPECT_EQ(rd32(&b[4]), 136050u);
  EXPECT_EQ(rd32(&b[8]), fourcc("WAVE"));
  EXPECT_EQ(rd32(&b[12]), fourcc("fmt "));
  EXPECT_EQ(rd32(&b[16]), 18u);
  EXPECT_EQ(rd32(&b[20]), 1u | (1u << 16));
  EXPECT_EQ(rd32(&b[24]), 8000u);
  EXPECT_EQ(rd32(&b[28]), 16000u);
  EXPECT_EQ(rd32(&b[38]), fourcc("fact"));
  EXPECT_EQ(rd32(&b[46]), 68000u);
  EXPECT_EQ(rd32(&b[50]), fourcc("data"));
  EXPECT_EQ(rd32(&b[54]), 800u);
}

TEST_F(AviWriterTest, D1SizeAndCreateFailure) {
  w_.prepare(true, false, 352, 288, 8000, true);
  w_.set_d1_size(true, false);
  EXPECT_EQ(rd32(w_.header_image() + 64), 704u);
  EXPECT_EQ(rd32(w_.header_image() + 68), 576u);
  EXPECT_EQ(rd32(w_.header_image() + 192), 704u * 576 * 2);
  w_.set_d1_size(false, true);
  EXPECT_EQ(rd32(w_.header_image() + 64), 480u);
  EXPECT_EQ(rd32(w_.header_image() + 68), 704u);
  EXPECT_EQ(w_.open("C:\\No\\Such\\Folder\\x.avi"), 0);
  EXPECT_FALSE(w_.is_open());
}

// What stands at a recording's name and is not a plain file of its own (a
// second name of another file, a link to one, a link to nothing) is never
// cut nor written through: the open fails with the system's reason, which
// the writer reports; the other file keeps every byte. A plain file left at
// the name is begun afresh.
TEST_F(AviWriterTest, ALinkOrASecondNameAtTheNameIsRefusedAndTheOtherFileKept) {
  const std::filesystem::path host = *plat::host_path(kFile);
  const std::filesystem::path other = root_.path() / "other.avi";
  struct Case {
    const char* what;
    void (*plant)(const std::filesystem::path& other, const std::filesystem::path& at);
    int error;  // 0: the open works
  };
  const Case cases[] = {
      {"a second name of another file",
       [](const auto& o, const auto& at) { std::filesystem::create_hard_link(o, at); }, EMLINK},
      {"a link to another file", [](const auto& o, const auto& at) { std::filesystem::create_symlink(o, at); },
       ELOOP},
      {"a link to nothing",
       [](const auto& o, const auto& at) { std::filesystem::create_symlink(o.parent_path() / "none.avi", at); },
       ELOOP},
      {"a plain file", [](const auto&, const auto& at) { std::ofstream(at) << "old"; }, 0},
  };
  std::vector<plat::RecordingLoss> reports;
  plat::set_recording_loss_reporter([&](const plat::RecordingLoss& l) { reports.push_back(l); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host);
    std::filesystem::remove(root_.path() / "none.avi");
    { std::ofstream(other) << "another file's bytes"; }
    c.plant(other, host);
    reports.clear();
    AviWriter w;
    w.prepare(true, false, 352, 288, 8000, true);
    EXPECT_EQ(w.open(kFile), c.error == 0 ? 1 : 0);
    w.close();
    std::ifstream in(other);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept.substr(0, 32), "another file's bytes");
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "none.avi"));
    if (c.error == 0) {
      EXPECT_TRUE(reports.empty());
      EXPECT_GT(std::filesystem::file_size(host), 3u);
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].kind, plat::RecordingLoss::Kind::NotMade);
      EXPECT_EQ(reports[0].win_path, kFile);
      EXPECT_EQ(reports[0].error, c.error);
    }
  }
  plat::set_recording_loss_reporter(nullptr);
}

// The disk-space erase looks at a file under a read lock and removes it
// when nobody is at work on it. A writer that makes its file while such a
// look is under way (here a file left at the name, cut by the writer, then
// removed by the erase as the look goes on) waits for the look, finds its
// file gone and makes it again: the pictures go into a file with its name.
TEST_F(AviWriterTest, AFileErasedAsItIsMadeIsMadeAgain) {
  const std::filesystem::path host = *plat::host_path(kFile);
  { std::ofstream(host) << "old"; }
  const int look = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(look, 0);
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(look, F_OFD_SETLK, &fl), 0);
  w_.prepare(true, false, 352, 288, 8000, true);
  std::atomic<int> opened{-1};
  std::thread writer([&] { opened = w_.open(kFile); });
  // The writer has cut the file: it has made it and goes for its lock.
  struct stat st{};
  while (::fstat(look, &st) == 0 && st.st_size == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(plat::erase_file_if_unused_nofollow(kFile), plat::EraseIfUnused::Erased);
  ::close(look);
  writer.join();
  ASSERT_EQ(opened.load(), 1);
  EXPECT_TRUE(plat::is_write_locked(kFile));
  const auto pic = chunk(100, true);
  EXPECT_EQ(w_.add_pictures(pic.data(), uint32_t(pic.size()), 1), 1);
  EXPECT_EQ(w_.close(), 1);
  EXPECT_GT(std::filesystem::file_size(host), 2048u);
}

TEST_F(AviWriterTest, LargeIndexIsWrittenInPasses) {
  w_.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w_.open(kFile), 1);
  auto key = chunk(32, true);
  // 9,000 entries: 144,008 index bytes, more than one 0x20000 pass.
  for (int i = 1; i <= 9000; ++i) ASSERT_EQ(w_.add_pictures(key.data(), uint32_t(key.size()), i), 1);
  ASSERT_EQ(w_.close(), 1);
  auto idx = read_index(kFile);
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->size(), 9000u);
  EXPECT_EQ(idx->back().offset, 4u + 8999u * 40);
  auto s = read_summary(kFile);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->riff_size, 2048u + 9000u * 40 + 8 + 9000u * 16 - 8);
  EXPECT_EQ(s->file_size, uint64_t(s->riff_size) + 8 + 62);
}

TEST_F(AviWriterTest, BatchedWritesMakeTheSameFile) {
  // Pictures of many sizes (odd ones padded) with speech between them: the
  // batched writer, whose writes end at 64 KB boundaries and keep the rest
  // back, must leave exactly the bytes of the writer that writes every call.
  auto write_file = [](const char* path, uint32_t batch) {
    AviWriter w;
    w.set_write_batch(batch);
    w.prepare(true, true, 352, 288, 8000, true);
    EXPECT_EQ(w.open(path), 1);
    std::vector<uint8_t> speech(37, 9);
    for (uint32_t i = 1; i <= 400; ++i) {
      auto c = chunk(33 + (i * 7919) % 30000, i % 25 == 1, uint8_t(i));
      EXPECT_EQ(w.add_pictures(c.data(), uint32_t(c.size()), int(i)), 1);
      if (i % 3 == 0) {
        EXPECT_EQ(w.add_speech(speech.data(), 37), 1);
      }
      if (i == 200) {
        EXPECT_LT(w.buffered(), batch + 0x30000u);
      }
    }
    EXPECT_EQ(w.close(), 1);
    return file_bytes(path);
  };
  const auto plain = write_file("C:\\Vql-Video\\Image\\PC\\Cam1\\20261214\\plain.avi", 0);
  const auto batched = write_file(kFile, kRecordWriteBatch);
  ASSERT_GT(plain.size(), 400u * 33);
  EXPECT_TRUE(plain == batched) << plain.size() << " / " << batched.size();
}

}  // namespace
