// The early build's AVI writer: the pieces it hands out, put together the
// way the caller's window writes them, read back by the project's AVI reader
// and by ffprobe/ffmpeg.
#include "encboard/early/avi_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"

namespace {

using encboard::early::AviWriter;

// Reads little-endian whatever the host's order. The cast on the top byte keeps a value of 0x80 or
// more from being shifted into the sign bit of an int.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Gives the four characters as the number rd32 would read from the file, so ids compare as
// integers. The string needs at least four characters.
uint32_t fourcc(const char* s) { return rd32(reinterpret_cast<const uint8_t*>(s)); }

// Real MPEG-4 pictures of the simulated camera as the early processor sends
// them: key pictures begin with the video-object start code 00 00 01 01.
std::vector<std::vector<uint8_t>> camera_pictures(int count) {
  simhw::Camera camera(simhw::CameraConfig{});
  simhw::Mpeg4Encoder enc;
  EXPECT_TRUE(enc.open(simhw::Mpeg4Params{}));
  // One brightness byte per pixel and two quarter-size colour planes: 352 * 288 * 3 / 2 = 152,064
  // bytes.
  std::vector<uint8_t> yuv(352 * 288 * 3 / 2);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    camera.render(static_cast<uint64_t>(i), 352, 288, yuv.data());
    std::vector<uint8_t> pic;
    bool key = false;
    // A picture the encoder does not deliver is left out, so the result can be shorter than count;
    // callers check its size first.
    if (!enc.encode(yuv.data(), i == 0, pic, &key)) continue;
    // Changes the last byte of the start code to give the 00 00 01 01 that the writer files as a
    // key picture.
    if (key) pic[3] = 0x01;
    out.push_back(std::move(pic));
  }
  return out;
}

// The window's side: the header at 0, every later piece appended, the final
// header over the first 2,048 bytes.
struct FileImage {
  // Starts as 2,048 zero bytes, so pieces appended later land behind the header's place even
  // before a header is written.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(AviWriter::kHeaderSize);
  void header(AviWriter& w) { w.header(bytes.data()); }
  void chunks(AviWriter& w, uint32_t capacity = 131072) {
    std::vector<uint8_t> buf(capacity);
    while (uint32_t n = w.take_chunks(buf.data(), capacity)) bytes.insert(bytes.end(), buf.data(), buf.data() + n);
  }
  // The last call, which returns 0, also empties the writer, so index may run only after all
  // chunks have been taken.
  void index(AviWriter& w, uint32_t capacity = 131072) {
    std::vector<uint8_t> buf(capacity);
    while (uint32_t n = w.take_index(buf.data(), capacity)) bytes.insert(bytes.end(), buf.data(), buf.data() + n);
  }
};

// Runs a whole recording in the order the writer expects: prepare, first header, pictures with
// their chunks, index, then the header again with the totals. frames needs an entry for every
// picture.
FileImage whole_file(AviWriter& w, const std::vector<std::vector<uint8_t>>& pics,
                     const std::vector<uint32_t>& frames) {
  FileImage f;
  w.prepare_header();
  f.header(w);
  for (size_t i = 0; i < pics.size(); ++i) {
    EXPECT_TRUE(w.add_picture(pics[i].data(), static_cast<uint32_t>(pics[i].size()), frames[i]));
    f.chunks(w);
  }
  f.index(w);
  f.header(w);
  return f;
}

TEST(EarlyAviWriterTest, TheHeaderIsLaidOutByteForByte) {
  AviWriter w;
  w.prepare_header();
  std::vector<uint8_t> h(2048);
  w.header(h.data());
  struct Field {
    uint32_t at;
    uint32_t value;
  };
  // The sizes must chain: the list at 12 ends at 12 + 8 + 192 = 212, where JUNK begins, and 212 +
  // 8 + 1816 = 2036, where the movi list begins. A frame time of 40000 microseconds agrees with
  // the rate 1000 / 40 = 25.
  const Field fields[] = {
      {0, fourcc("RIFF")}, {8, fourcc("AVI ")},  {12, fourcc("LIST")}, {16, 192},
      {20, fourcc("hdrl")}, {24, fourcc("avih")}, {28, 56},             {32, 40000},
      {44, 0x810},          {56, 1},              {64, 352},            {68, 288},
      {88, fourcc("LIST")}, {92, 116},            {96, fourcc("strl")}, {100, fourcc("strh")},
      {104, 56},            {108, fourcc("vids")}, {112, fourcc("OMP4")}, {128, 40},
      {132, 1000},          {160, 352 | 288u << 16}, {164, fourcc("strf")}, {168, 40},
      {172, 40},            {176, 352},           {180, 288},           {184, 1 | 16u << 16},
      {188, fourcc("WPQW")}, {192, 202752},       {212, fourcc("JUNK")}, {216, 1816},
      {2036, fourcc("LIST")}, {2040, 4},          {2044, fourcc("movi")},
  };
  for (const Field& f : fields) EXPECT_EQ(rd32(&h[f.at]), f.value) << "byte " << f.at;
  // The filler's content must be all zero, from behind its 8-byte chunk header up to the movi
  // list.
  for (uint32_t i = 220; i < 2036; ++i) ASSERT_EQ(h[i], 0) << "byte " << i;
}

TEST(EarlyAviWriterTest, ChunksFillersAndPaddingAsTheIndexSays) {
  // Cases: picture data (length), frame numbers, and the expected chunks.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint32_t> frames;
    std::vector<std::pair<const char*, uint32_t>> chunks;  // id, size
  };
  const std::vector<uint8_t> key = {0, 0, 1, 1, 0x20, 0x21};
  const std::vector<uint8_t> odd = {0, 0, 1, 0xB6, 7};  // 5 bytes: chunk of 9, padded
  const std::vector<uint8_t> p = {0, 0, 1, 0xB6, 7, 8};
  // The key start code with the bytes of its 32-bit word reversed; it must be recognised as a key
  // picture too.
  const std::vector<uint8_t> swapped_key = {1, 1, 0, 0, 9, 9};
  // A picture chunk holds a four-byte zero prefix and the data, so 6 bytes give size 10. Going
  // from frame 1 to frame 4 skips frames 2 and 3, and each gets a filler of size 4.
  const Case cases[] = {
      {"key then inter", {key, p}, {1, 2}, {{"00db", 10}, {"00dc", 10}}},
      {"120 ms later: two fillers", {key, p}, {1, 4}, {{"00db", 10}, {"00dc", 4}, {"00dc", 4}, {"00dc", 10}}},
      {"odd size is padded", {key, odd, p}, {1, 2, 3}, {{"00db", 10}, {"00dc", 9}, {"00dc", 10}}},
      {"byte-swapped key picture", {swapped_key}, {1}, {{"00db", 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviWriter w;
    FileImage f = whole_file(w, c.pictures, c.frames);
    auto idx = aviformat::read_index(std::span<const uint8_t>(f.bytes));
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->size(), c.chunks.size());
    // Index offsets count from the movi id at byte 2044, so the first chunk, at byte 2048, has
    // offset 4.
    uint32_t offset = 4;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& e = (*idx)[i];
      EXPECT_EQ(e.id, fourcc(c.chunks[i].first)) << i;
      EXPECT_EQ(e.size, c.chunks[i].second) << i;
      // 16 is the AVI index flag for a key frame; fillers and inter pictures carry none.
      EXPECT_EQ(e.flags, std::string(c.chunks[i].first) == "00db" ? 16u : 0u) << i;
      EXPECT_EQ(e.offset, offset) << i;
      const uint8_t* chunk = &f.bytes[2044 + e.offset];
      EXPECT_EQ(rd32(chunk), e.id);
      EXPECT_EQ(rd32(chunk + 4), e.size);
      // Size 4 is enough to tell a filler here, as the smallest picture chunk in the cases has 9.
      const bool filler = e.size == 4;
      EXPECT_EQ(rd32(chunk + 8), filler ? 0xFFFFFFFFu : 0u) << "a filler's four 0xFF, or the zero prefix";
      if (e.size & 1) {
        EXPECT_EQ(chunk[8 + e.size], 0);
      }
      // The pad byte takes room in the file but is not in the chunk's size: size 9 advances by 8 +
      // 9 + 1 = 18.
      offset += 8 + e.size + (e.size & 1);
    }
    auto s = aviformat::read_summary(std::span<const uint8_t>(f.bytes));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->riff_size, f.bytes.size() - 8);
    // After the last chunk the running offset equals the movi list's size, since both include the
    // four bytes of the id.
    EXPECT_EQ(s->movi_size, offset);
    // The total is the last frame number, not the number of pictures: the filler case has two
    // pictures and a total of 4.
    EXPECT_EQ(s->total_frames, c.frames.back());
    EXPECT_EQ(s->video_length, c.frames.back());
  }
}

TEST(EarlyAviWriterTest, AStopBeforeTheFirstPictureGivesAnEmptyIndexThenTheReset) {
  AviWriter w;
  w.prepare_header();
  // Filled with 0xAA so that the zero size checked below must have been written by the writer.
  std::vector<uint8_t> buf(64, 0xAA);
  ASSERT_EQ(w.take_index(buf.data(), 64), 8u);
  EXPECT_EQ(rd32(&buf[0]), fourcc("idx1"));
  EXPECT_EQ(rd32(&buf[4]), 0u);
  EXPECT_EQ(w.take_index(buf.data(), 64), 0u);  // the writer is emptied
  EXPECT_EQ(w.movi_size(), 4u);
  EXPECT_EQ(w.frames(), 0u);
}

TEST(EarlyAviWriterTest, TheIndexComesInPiecesAndGrowsBy256) {
  AviWriter w;
  w.prepare_header();
  const std::vector<uint8_t> key = {0, 0, 1, 1, 5, 5};
  for (uint32_t f = 1; f <= 300; ++f) {
    ASSERT_TRUE(w.add_picture(key.data(), 6, f));
    std::vector<uint8_t> sink(AviWriter::kBufferSize);
    // Emptied after each picture so that the index alone grows; 300 entries go past 256 and need a
    // second step, to 512.
    w.take_chunks(sink.data(), AviWriter::kBufferSize);
  }
  EXPECT_EQ(w.index_capacity(), 512u);
  std::vector<uint8_t> all;
  std::vector<uint8_t> piece(100);  // a length that cuts entries in two
  while (uint32_t n = w.take_index(piece.data(), 100)) all.insert(all.end(), piece.begin(), piece.begin() + n);
  // An 8-byte chunk header and 300 entries of 16 bytes make 4,808, taken as 48 pieces of 100 and
  // one of 8.
  ASSERT_EQ(all.size(), 8u + 300 * 16);
  EXPECT_EQ(rd32(&all[4]), 300u * 16);
  EXPECT_EQ(rd32(&all[8 + 299 * 16 + 8]), 4u + 299 * 18);  // offset of the last chunk
  EXPECT_EQ(w.index_capacity(), 256u);                      // emptied for the next file
}

TEST(EarlyAviWriterTest, NoPictureGoesPastTheBuffer) {
  AviWriter w;
  w.prepare_header();
  std::vector<uint8_t> big(60000, 0x33);
  big[2] = big[3] = 1;
  uint32_t frame = 1;
  while (w.add_picture(big.data(), 60000, frame)) ++frame;
  // Each picture takes 60000 + 12 bytes with chunk header and prefix: three make 180,036, and a
  // fourth would need 240,048.
  EXPECT_EQ(frame, 4u);  // three fit in 196,608 bytes, the fourth is refused
  const uint32_t before = w.buffered();
  // Fillers count too: a small picture far ahead needs more room than is left.
  const std::vector<uint8_t> small = {0, 0, 1, 0xB6};
  // The small picture alone would fit in the 16,572 bytes left, but about 2,000 fillers of 12
  // bytes each would not.
  EXPECT_FALSE(w.add_picture(small.data(), 4, frame + 2000));
  // A refusal must leave nothing behind, not even some of the fillers.
  EXPECT_EQ(w.buffered(), before);
  // A picture larger than the buffer itself is refused.
  std::vector<uint8_t> huge(AviWriter::kBufferSize, 0);
  AviWriter empty;
  empty.prepare_header();
  // The data alone would fill the buffer exactly, so the 12 bytes added to it are too many even
  // for an empty writer.
  EXPECT_FALSE(empty.add_picture(huge.data(), AviWriter::kBufferSize, 1));
}

TEST(EarlyAviWriterTest, TakingChunksInSmallPiecesKeepsTheRest) {
  AviWriter w;
  w.prepare_header();
  const std::vector<uint8_t> key = {0, 0, 1, 1, 5, 5};
  ASSERT_TRUE(w.add_picture(key.data(), 6, 1));
  std::vector<uint8_t> a(10), b(10);
  // The chunk is 18 bytes, so the first take cuts it inside the data and the second must go on at
  // byte 10.
  EXPECT_EQ(w.take_chunks(a.data(), 10), 10u);
  EXPECT_EQ(w.buffered(), 8u);
  EXPECT_EQ(w.take_chunks(b.data(), 10), 8u);
  EXPECT_EQ(rd32(&a[0]), fourcc("00db"));
}

TEST(EarlyAviWriterTest, TheFinalHeaderHoldsTheTotalsOfTheFileJustEnded) {
  AviWriter w;
  const auto pics = camera_pictures(3);
  ASSERT_EQ(pics.size(), 3u);
  FileImage f = whole_file(w, pics, {1, 2, 3});
  auto s = aviformat::read_summary(std::span<const uint8_t>(f.bytes));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_frames, 3u);
  EXPECT_EQ(s->file_size, f.bytes.size());
  // The next file starts empty.
  w.prepare_header();
  std::vector<uint8_t> h(2048);
  w.header(h.data());
  EXPECT_EQ(rd32(&h[2040]), 4u);
  // Byte 48 is the total frame count of the main header, 16 bytes into the data that starts at 32.
  EXPECT_EQ(rd32(&h[48]), 0u);
}

TEST(EarlyAviWriterTest, FfprobeAndFfmpegReadTheWholeFile) {
  if (!vqltest::have_program("ffprobe") || !vqltest::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  vqltest::TempRoot root;
  const auto pics = camera_pictures(50);
  ASSERT_EQ(pics.size(), 50u);
  std::vector<uint32_t> frames;
  // Consecutive numbers produce no fillers, so the packets ffprobe counts are exactly the 50
  // pictures.
  for (uint32_t i = 1; i <= 50; ++i) frames.push_back(i);
  AviWriter w;
  FileImage f = whole_file(w, pics, frames);
  const std::string path = (root.path() / "early.avi").string();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the programs open it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()),
                                              static_cast<std::streamsize>(f.bytes.size()));
  auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                     "stream=nb_read_packets,width,height", "-of",
                                     "default=noprint_wrappers=1", path});
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_NE(probe.output.find("nb_read_packets=50"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=352"), std::string::npos) << probe.output;
  // Naming the decoder before the input makes ffmpeg use MPEG-4 whatever the codec id in the
  // header says.
  auto decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-vcodec", "mpeg4", "-i", path,
                                      "-map", "0:v", "-f", "framemd5", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.output;
  size_t decoded = 0;
  // Each picture gives one framemd5 line beginning with stream number 0 and a comma, while the
  // heading lines begin with a hash sign, so counting these line starts counts decoded pictures.
  for (size_t at = 0; (at = decode.output.find("\n0,", at)) != std::string::npos; ++at) ++decoded;
  EXPECT_EQ(decoded, 50u) << decode.output;
}

}  // namespace
