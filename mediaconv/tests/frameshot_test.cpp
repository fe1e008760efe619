/*
 * Compares the bitmaps Frameshot writes with ffmpeg's decode of the same recording, and checks
 * that unusable frames and damaged recordings give 0 and an empty bitmap. A recording starts as
 * synthetic pictures from encode, which record lays out as an AVI file and retag may relabel with
 * another coding. ffmpeg_pictures then yields the reference, top row first, and top_down brings a
 * bitmap into that order so that the two compare byte for byte.
 */
#include "mediaconv/frameshot.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr int W = 352, H = 288;
// A 54-byte header and 288 rows of 352 * 3 = 1056 bytes: 54 + 304128. 1056 is a multiple of 4, so
// the rows have no padding, and top_down relies on that.
constexpr uint32_t kBmpSize = 304182;

// Encodes n synthetic pictures (a gradient and a moving square) with the
// given libavcodec encoder, a key picture every `gop`.
struct Encoded {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<bool> key;
};

Encoded encode(AVCodecID id, int n, int gop) {
  Encoded e;
  const AVCodec* codec = avcodec_find_encoder(id);
  EXPECT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = W;
  ctx->height = H;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->gop_size = gop;
  // Without B-frames and with one thread the encoder returns a packet for each picture sent. The
  // paired send and receive in the loop below depend on it: a delayed packet would make the
  // receive fail.
  ctx->max_b_frames = 0;
  ctx->bit_rate = 800000;
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = W;
  f->height = H;
  av_frame_get_buffer(f, 32);
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < n; ++i) {
    // The encoder may still hold the buffers of the last picture; the frame then gets its own
    // copy, so drawing does not alter a picture still in use.
    av_frame_make_writable(f);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The square is 60 by 80 and moves 9 right and 5 down per picture, so non-key pictures
        // carry real motion. At i = 7 it spans x 83 to 142 and y 75 to 154, still inside the
        // frame.
        const bool square = x >= 20 + 9 * i && x < 80 + 9 * i && y >= 40 + 5 * i && y < 120 + 5 * i;
        f->data[0][y * f->linesize[0] + x] = square ? 235 : uint8_t(16 + (x + y + 3 * i) % 200);
      }
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = uint8_t(64 + (x + 2 * i) % 128);
        f->data[2][y * f->linesize[2] + x] = uint8_t(192 - (y + i) % 128);
      }
    f->pts = i;
    // Forces a key picture at multiples of gop; NONE leaves the choice to the encoder, so the
    // tests assert the flags they need.
    f->pict_type = (i % gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    EXPECT_EQ(avcodec_send_frame(ctx, f), 0);
    EXPECT_EQ(avcodec_receive_packet(ctx, pkt), 0);
    e.pictures.emplace_back(pkt->data, pkt->data + pkt->size);
    e.key.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return e;
}

// Writes the pictures as a recording with the recorder's writer, each at the
// frame number given (a gap leaves fill frames).
void record(const std::string& path, const Encoded& e, const std::vector<int>& frame_numbers) {
  aviformat::AviWriter w;
  w.prepare(true, false, W, H, 8000, true);
  ASSERT_EQ(w.open(path), 1);
  for (size_t i = 0; i < e.pictures.size(); ++i) {
    std::vector<uint8_t> run(4 + e.pictures[i].size());
    aviformat::wr32(run.data(), uint32_t(e.pictures[i].size()));
    std::memcpy(run.data() + 4, e.pictures[i].data(), e.pictures[i].size());
    ASSERT_EQ(w.add_pictures(run.data(), uint32_t(run.size()), frame_numbers[i]), 1) << i;
  }
  ASSERT_EQ(w.close(), 1);
}

std::string bytes_of(const std::string& win) { return plat::read_file(win, 64u << 20).value_or(""); }
void put_bytes(const std::string& win, const std::string& b) { ASSERT_TRUE(plat::replace_file_atomic(win, b)); }

// The file as another program would write it with another coding: the
// handler and the format's compression renamed, key pictures flagged in
// the index by the encoder's word instead of by their start code.
void retag(const std::string& win, const char (&fcc)[5], const std::vector<bool>& key) {
  std::string b = bytes_of(win);
  std::memcpy(&b[aviformat::kVidsHandler], fcc, 4);
  std::memcpy(&b[aviformat::kBitmapHeader + 16], fcc, 4);
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  // A list's size counts from its four-byte type on, so the offset of the movi id plus that size
  // is where the next chunk, the index, begins.
  const uint32_t idx = aviformat::kMoviIdOffset + aviformat::rd32(p + aviformat::kMoviSizeOffset);
  ASSERT_EQ(std::memcmp(p + idx, "idx1", 4), 0);
  size_t picture = 0;
  for (uint32_t at = idx + 8; at + 16 <= idx + 8 + aviformat::rd32(p + idx + 4); at += 16) {
    // An index entry is 16 bytes: id, flags, offset, size. A fill frame has size 0 and no element
    // in key, so it must not advance picture, or the later flags would shift by one.
    if (aviformat::rd32(p + at + 12) == 0) continue;
    aviformat::wr32(p + at + 4, key[picture++] ? aviformat::kIndexKeyFlag : 0);
  }
  put_bytes(win, b);
}

// Every picture of the file as ffmpeg decodes it to 24-bit BGR, top row
// first, one after the other.
std::vector<std::vector<uint8_t>> ffmpeg_pictures(const std::string& win, const char* decoder,
                                                  const std::filesystem::path& scratch) {
  std::vector<std::vector<uint8_t>> out;
  const auto raw = scratch / "frames.raw";
  // passthrough keeps ffmpeg from repeating or dropping pictures to hold a steady rate, so the
  // output can be indexed by picture.
  auto r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-vcodec", decoder, "-i",
                                 plat::host_path(win)->string(), "-map", "0:v", "-fps_mode", "passthrough",
                                 "-pix_fmt", "bgr24", "-f", "rawvideo", raw.string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ifstream f(raw, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t one = size_t(W) * H * 3;
  for (size_t at = 0; at + one <= all.size(); at += one) out.emplace_back(all.begin() + long(at), all.begin() + long(at + one));
  return out;
}

// The BMP's pixels turned top row first, to compare with ffmpeg's.
std::vector<uint8_t> top_down(const std::string& bmp) {
  std::vector<uint8_t> px(size_t(W) * H * 3);
  const size_t row = size_t(W) * 3;
  // A BMP stores its bottom row first: output row 0 comes from file row 287, at 54 + 287 * 1056.
  for (int y = 0; y < H; ++y) std::memcpy(px.data() + size_t(y) * row, bmp.data() + 54 + size_t(H - 1 - y) * row, row);
  return px;
}

class FrameshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so without ffmpeg none of this
    // fixture's tests runs.
    if (!vqltest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vqltest::TempRoot root_;
};

uint32_t rd32s(const std::string& s, size_t at) { return aviformat::rd32(reinterpret_cast<const uint8_t*>(s.data()) + at); }

TEST_F(FrameshotTest, FramesEqualFfmpegsDecodeAndAFillFrameRepeatsThePictureBefore) {
  // Pictures 0..6 at frames 0..6, a fill frame at 7, the next picture at 8;
  // key pictures at 0 and 4.
  const Encoded e = encode(AV_CODEC_ID_MPEG4, 8, 4);
  ASSERT_TRUE(e.key[0] && e.key[4] && !e.key[3] && !e.key[7]);
  // The last picture is handed over with number 9 and comes out as index entry 8; the assertions
  // below expect nine entries with entry 7 empty.
  record("C:\\rec.avi", e, {0, 1, 2, 3, 4, 5, 6, 9});
  auto index = aviformat::read_index("C:\\rec.avi");
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 9u);
  ASSERT_EQ((*index)[7].size, 0u) << "frame 7 is the fill frame";

  const auto reference = ffmpeg_pictures("C:\\rec.avi", "mpeg4", root_.path());
  ASSERT_GE(reference.size(), 7u);
  // Frame 0 is a key picture itself, 3 is the last one decoded from key picture 0, and 6 starts
  // from key picture 4. Before the fill frame, a frame's number is also its place in reference.
  for (int frame : {0, 3, 6}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(Frameshot("C:\\rec.avi", "C:\\shot.bmp", frame), 1);
    const std::string bmp = bytes_of("C:\\shot.bmp");
    ASSERT_EQ(bmp.size(), kBmpSize);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(rd32s(bmp, 2), kBmpSize);
    EXPECT_EQ(rd32s(bmp, 10), 54u);
    EXPECT_EQ(rd32s(bmp, 18), uint32_t(W));
    EXPECT_EQ(rd32s(bmp, 22), uint32_t(H));
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(rd32s(bmp, 34), kBmpSize - 54);
    EXPECT_TRUE(top_down(bmp) == reference[size_t(frame)]) << "differs from ffmpeg's picture";
  }

  ASSERT_EQ(Frameshot("C:\\rec.avi", "C:\\six.bmp", 6), 1);
  ASSERT_EQ(Frameshot("C:\\rec.avi", "C:\\fill.bmp", 7), 1);
  ASSERT_EQ(Frameshot("C:\\rec.avi", "C:\\eight.bmp", 8), 1);
  EXPECT_EQ(bytes_of("C:\\fill.bmp"), bytes_of("C:\\six.bmp"));
  // The picture after the fill frame is decoded from key picture 4 on.
  const std::string eight = bytes_of("C:\\eight.bmp");
  ASSERT_EQ(eight.size(), kBmpSize);
  ASSERT_GE(reference.size(), 8u);
  // ffmpeg gives no picture for the fill frame, so frame 8 of the recording is picture 7 of the
  // reference.
  EXPECT_TRUE(top_down(eight) == reference[7]);
}

TEST_F(FrameshotTest, FramesOutsideTheRecordingGiveFalseAndAnEmptyFile) {
  const Encoded e = encode(AV_CODEC_ID_MPEG4, 3, 4);
  record("C:\\rec.avi", e, {0, 1, 2});
  for (int frame : {-1, 3, 1000, INT32_MIN}) {
    SCOPED_TRACE(frame);
    // Old contents are put back before each call, so a size of 0 proves that the failed call
    // itself emptied the file.
    put_bytes("C:\\shot.bmp", "old contents");
    EXPECT_EQ(Frameshot("C:\\rec.avi", "C:\\shot.bmp", frame), 0);
    ASSERT_TRUE(plat::file_exists("C:\\shot.bmp"));
    EXPECT_EQ(plat::file_size("C:\\shot.bmp"), 0u);
  }
  EXPECT_EQ(Frameshot("C:\\rec.avi", "C:\\shot.bmp", 2), 1);
  EXPECT_EQ(Frameshot("C:\\missing.avi", "C:\\shot.bmp", 0), 0);
  EXPECT_EQ(plat::file_size("C:\\shot.bmp"), 0u);
  EXPECT_EQ(Frameshot("C:\\rec.avi", "C:\\No Such Folder\\shot.bmp", 0), 0);
}

TEST_F(FrameshotTest, Mp42RecordingsDecodeThroughMpeg4V2) {
  const Encoded e = encode(AV_CODEC_ID_MSMPEG4V2, 6, 3);
  ASSERT_TRUE(e.key[0] && e.key[3] && !e.key[2]);
  record("C:\\mp42.avi", e, {0, 1, 2, 3, 4, 5});
  retag("C:\\mp42.avi", "MP42", e.key);
  const auto reference = ffmpeg_pictures("C:\\mp42.avi", "msmpeg4v2", root_.path());
  ASSERT_EQ(reference.size(), 6u);
  // Frames 2 and 5 end their groups, so they need 0, 1, 2 and 3, 4, 5 decoded in order.
  for (int frame : {0, 2, 5}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(Frameshot("C:\\mp42.avi", "C:\\shot.bmp", frame), 1);
    const std::string bmp = bytes_of("C:\\shot.bmp");
    ASSERT_EQ(bmp.size(), kBmpSize);
    EXPECT_TRUE(top_down(bmp) == reference[size_t(frame)]);
  }
}

// Damaged recordings: FALSE and an empty bitmap, never a crash.
TEST_F(FrameshotTest, DamagedRecordingsGiveFalse) {
  const Encoded e = encode(AV_CODEC_ID_MPEG4, 4, 4);
  record("C:\\rec.avi", e, {0, 1, 2, 3});
  const std::string good = bytes_of("C:\\rec.avi");
  const uint32_t idx = aviformat::kMoviIdOffset + rd32s(good, aviformat::kMoviSizeOffset);
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
    return s;
  };
  // Within an index entry, which begins at idx + 8, the flags are at +4, the offset at +8 and the
  // size at +12; another 16 reaches the second entry. Offset 108 holds the stream type, and 2048
  // is where the first picture chunk starts. Frame 50 is within the 100 frames the patched header
  // claims but beyond the four recorded. The case without a key clears the first flag and sets the
  // chunk's id to 00dc in both the data and the index, leaving frame 1 no key picture to start
  // from.
  struct Case {
    const char* name;
    std::string file;
    int frame;
  } cases[] = {
      {"empty", "", 0},
      {"header only", good.substr(0, 2048), 0},
      {"not RIFF", patched(0, aviformat::fourcc("RIFX")), 0},
      {"no video stream", patched(108, aviformat::fourcc("auds")), 0},
      {"unknown coding", patched(aviformat::kBitmapHeader + 16, aviformat::fourcc("ABCD")), 0},
      {"width 0", patched(aviformat::kBitmapHeader + 4, 0), 0},
      {"negative height", patched(aviformat::kBitmapHeader + 8, uint32_t(-288)), 0},
      {"huge width", patched(aviformat::kBitmapHeader + 4, 0x7FFFFFFE), 0},
      {"other size than the pictures", patched(aviformat::kBitmapHeader + 4, 176), 0},
      {"length beyond the pictures", patched(aviformat::kVidsLength, 100), 50},
      {"index entry beyond the file", patched(idx + 8 + 8, 0x7FFFFF00), 0},
      {"index size beyond the file", patched(idx + 8 + 12, 0x10000), 0},
      {"index entry off its chunk", patched(idx + 8 + 16 + 8, 6), 1},
      {"first picture not a key", patched(idx + 8 + 4, 0).replace(2048, 4, "00dc").replace(idx + 8, 4, "00dc"), 1},
      {"cut short without index", good.substr(0, 2048 + 8 + 40), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_bytes("C:\\bad.avi", c.file);
    EXPECT_EQ(Frameshot("C:\\bad.avi", "C:\\shot.bmp", c.frame), 0);
    EXPECT_EQ(plat::file_size("C:\\shot.bmp"), 0u);
  }
}

}  // namespace
