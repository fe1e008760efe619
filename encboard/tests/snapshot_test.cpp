// Snapshots: the pixel conversion, the bitmap header, snapshots of simulated
// PAL, NTSC and rotated channels (opened by ImageMagick, the burnt-in frame
// counter read back), and the bounded wait for a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/processor_record.h"
#include "encboard/snapshot.h"
#include "encboard/timeouts.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "simhw/camera.h"

namespace {

using namespace encboard;

uint32_t rd32(const std::string& s, size_t off) {
  return uint32_t(uint8_t(s[off])) | uint32_t(uint8_t(s[off + 1])) << 8 |
         uint32_t(uint8_t(s[off + 2])) << 16 | uint32_t(uint8_t(s[off + 3])) << 24;
}
uint16_t rd16(const std::string& s, size_t off) {
  return static_cast<uint16_t>(uint8_t(s[off]) | uint8_t(s[off + 1]) << 8);
}

TEST(SnapshotPixels, BlackWhiteAndColours) {
  EXPECT_EQ(yuv_to_rgb555(16, 128, 128), 0);
  EXPECT_EQ(yuv_to_rgb555(235, 128, 128), 0x7FFF);
  EXPECT_EQ(yuv_to_rgb555(0, 128, 128), 0);         // below black: limited to 0
  EXPECT_EQ(yuv_to_rgb555(255, 128, 128), 0x7FFF);  // above white: limited to 255
  auto r = [](uint16_t p) { return (p >> 10) & 31; };
  auto g = [](uint16_t p) { return (p >> 5) & 31; };
  auto b = [](uint16_t p) { return p & 31; };
  // The primaries as a camera delivers them (U first, then V).
  const uint16_t red = yuv_to_rgb555(81, 90, 240);
  EXPECT_GE(r(red), 29);
  EXPECT_LE(g(red), 2);
  EXPECT_LE(b(red), 2);
  const uint16_t green = yuv_to_rgb555(145, 54, 34);
  EXPECT_LE(r(green), 2);
  EXPECT_GE(g(green), 29);
  EXPECT_LE(b(green), 2);
  const uint16_t blue = yuv_to_rgb555(41, 240, 110);
  EXPECT_LE(r(blue), 2);
  EXPECT_LE(g(blue), 2);
  EXPECT_GE(b(blue), 29);
  for (int y : {0, 16, 100, 235, 255})
    for (int c1 : {0, 128, 255})
      for (int c2 : {0, 128, 255}) EXPECT_EQ(yuv_to_rgb555(y, c1, c2) & 0x8000, 0);
}

TEST(SnapshotPixels, RowsAreStoredBottomUpAndChromaAdvancesEverySecondRow) {
  const int w = 4, h = 4;
  std::vector<uint8_t> yuv(w * h + 2 * (w / 2) * (h / 2), 128);
  for (int x = 0; x < w; ++x) {
    yuv[0 * w + x] = 235;  // top row white
    yuv[1 * w + x] = 16;
    yuv[2 * w + x] = 16;
    yuv[3 * w + x] = 16;
  }
  // Second chroma row (picture rows 2 and 3): strong blue difference.
  uint8_t* u = yuv.data() + w * h;
  u[1 * (w / 2) + 0] = 255;
  std::vector<uint8_t> out(w * h * 2);
  convert_picture_to_bmp_rows(yuv.data(), w, h, out.data());
  auto px = [&](int bmp_row, int x) {
    return static_cast<uint16_t>(out[(bmp_row * w + x) * 2] | out[(bmp_row * w + x) * 2 + 1] << 8);
  };
  EXPECT_EQ(px(3, 0), 0x7FFF);  // last row of the file = top of the picture
  EXPECT_EQ(px(2, 0), 0);
  EXPECT_EQ(px(1, 3), 0);      // picture row 2, chroma of column 2-3: neutral
  EXPECT_NE(px(1, 0), 0);      // picture row 2, column 0: blue
  EXPECT_NE(px(0, 1), 0);      // picture row 3 shares that chroma
  EXPECT_EQ(px(2, 1), 0);      // picture row 1 does not
}

TEST(SnapshotPixels, Header) {
  struct Case {
    int w, h;
    uint32_t file, image;
  } cases[] = {{352, 288, 202806, 202752}, {352, 240, 169014, 168960}, {288, 352, 202806, 202752},
               {240, 352, 169014, 168960}};
  for (const Case& c : cases) {
    uint8_t raw[kBmpHeaderSize];
    make_bmp_header(c.w, c.h, raw);
    std::string hd(reinterpret_cast<char*>(raw), sizeof raw);
    EXPECT_EQ(hd.substr(0, 2), "BM");
    EXPECT_EQ(rd32(hd, 2), c.file);
    EXPECT_EQ(rd32(hd, 6), 0u);
    EXPECT_EQ(rd32(hd, 10), 54u);
    EXPECT_EQ(rd32(hd, 14), 40u);
    EXPECT_EQ(rd32(hd, 18), uint32_t(c.w));
    EXPECT_EQ(rd32(hd, 22), uint32_t(c.h));
    EXPECT_EQ(rd16(hd, 26), 1);
    EXPECT_EQ(rd16(hd, 28), 16);
    EXPECT_EQ(rd32(hd, 30), 0u);
    EXPECT_EQ(rd32(hd, 34), c.image);
    for (int i = 38; i < 54; ++i) EXPECT_EQ(raw[i], 0) << i;
  }
}

// The luma plane of a 16-bit BMP of w x h, top row first.
std::vector<uint8_t> luma_of_bmp(const std::string& bmp, int w, int h) {
  std::vector<uint8_t> y(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      uint16_t p = rd16(bmp, kBmpHeaderSize + (static_cast<size_t>(h - 1 - row) * w + x) * 2);
      const double r = ((p >> 10) & 31) * 255.0 / 31, g = ((p >> 5) & 31) * 255.0 / 31,
                   b = (p & 31) * 255.0 / 31;
      const double luma = 16 + 0.2568 * r + 0.5041 * g + 0.0979 * b;
      y[static_cast<size_t>(row) * w + x] = static_cast<uint8_t>(std::clamp(luma + 0.5, 0.0, 255.0));
    }
  return y;
}

class Snapshots : public enctest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    Timeouts t = timeouts();
    t.snapshot_ms = 3000;
    set_timeouts_for_tests(t);
    ASSERT_TRUE(plat::create_directories("C:\\Snap"));
  }

  // Runs an ImageMagick tool; its standard output, or "<...>" when it fails.
  std::string run_tool(const std::vector<std::string>& argv) {
    plat::SpawnOptions o;
    o.stdout_path = (root_.path() / "tool.out").string();
    auto pid = plat::spawn_process(argv, o);
    if (!pid) return "<cannot start " + argv[0] + ">";
    auto rc = plat::wait_for_exit(*pid, 60000);
    if (!rc || *rc != 0) return "<" + argv[0] + " failed>";
    return enctest::read_host_file(root_.path() / "tool.out");
  }

  // ImageMagick's description of a file: "<format> <width> <height>"
  // ("BMP3" is its name for bitmaps with the 40-byte header).
  std::string identify(const std::string& win_path) {
    auto host = plat::host_path(win_path);
    if (!host) return "<no path>";
    return run_tool({"identify", "-format", "%m %w %h", host->string()});
  }

  // The frame counter as read from the pixels that ImageMagick decodes from
  // the file (as RGB, turned into video-range luma). Its streaming reader
  // hands the rows over in the file's order, bottom row first.
  int64_t counter_via_imagemagick(const std::string& win_path, int w, int h) {
    auto host = plat::host_path(win_path);
    if (!host) return -2;
    const std::string out = (root_.path() / "pixels.rgb").string();
    if (run_tool({"stream", "-map", "rgb", "-storage-type", "char", host->string(), out}) != "")
      return -3;
    std::string rgb = enctest::read_host_file(out);
    if (rgb.size() != size_t(w) * h * 3) return -4;
    std::vector<uint8_t> y(size_t(w) * h);
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(h - 1 - row) * w + x) * 3;
        const double luma = 16 + 0.2568 * uint8_t(rgb[i]) + 0.5041 * uint8_t(rgb[i + 1]) +
                            0.0979 * uint8_t(rgb[i + 2]);
        y[size_t(row) * w + x] = static_cast<uint8_t>(std::clamp(luma + 0.5, 0.0, 255.0));
      }
    return simhw::read_burnt_in_counter(y.data(), w, h);
  }

  struct Shot {
    std::string bytes;
    int64_t counter = -1;
    int channel = -1;
  };
  Shot snap(int handle, const std::string& name, int w, int h) {
    Shot s;
    EXPECT_EQ(SnapBitMap(handle, name.c_str()), 0);
    auto f = plat::read_file(name, 64u << 20);
    if (!f) return s;
    s.bytes = *f;
    if (s.bytes.size() != size_t(kBmpHeaderSize) + size_t(w) * h * 2) return s;
    std::vector<uint8_t> y = luma_of_bmp(s.bytes, w, h);
    s.counter = simhw::read_burnt_in_counter(y.data(), w, h);
    s.channel = simhw::read_burnt_in_channel(y.data(), w, h);
    return s;
  }

  // ImageMagick opens the file as a bitmap of w x h and reads the shot's
  // frame counter from its pixels; the shot shows `channel` and a readable
  // counter.
  void expect_imagemagick_agrees(const Shot& s, const std::string& win_path, int w, int h, int channel) {
    EXPECT_EQ(identify(win_path), "BMP3 " + std::to_string(w) + " " + std::to_string(h));
    EXPECT_EQ(counter_via_imagemagick(win_path, w, h), s.counter);
    EXPECT_EQ(s.channel, channel);
    EXPECT_GE(s.counter, 0);
  }
};

TEST_F(Snapshots, PalChannelGivesABitmapThatImageMagickOpensWithTheFrameCounter) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  DspSharedBlock* b = record(1)->block();
  Shot first = snap(2, "C:\\Snap\\pal1.bmp", 352, 288);
  ASSERT_EQ(first.bytes.size(), 202806u);
  EXPECT_EQ(rd32(first.bytes, 18), 352u);
  EXPECT_EQ(rd32(first.bytes, 22), 288u);
  expect_imagemagick_agrees(first, "C:\\Snap\\pal1.bmp", 352, 288, 2);
  EXPECT_FALSE(comm_test(*b, RawFrameOn));  // raw pictures off again

  Shot second = snap(2, "C:\\Snap\\pal2.bmp", 352, 288);
  EXPECT_GT(second.counter, first.counter);
}

TEST_F(Snapshots, NtscChannelGivesA169014ByteFile) {
  config_.standard = simhw::VideoStandard::Ntsc;
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  Shot s = snap(1, "C:\\Snap\\ntsc.bmp", 352, 240);
  ASSERT_EQ(s.bytes.size(), 169014u);
  EXPECT_EQ(rd32(s.bytes, 2), 169014u);
  EXPECT_EQ(rd32(s.bytes, 22), 240u);
  EXPECT_EQ(rd32(s.bytes, 34), 168960u);
  expect_imagemagick_agrees(s, "C:\\Snap\\ntsc.bmp", 352, 240, 1);
}

TEST_F(Snapshots, RotatedPalChannelGivesA288By352Bitmap) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_EQ(SetRotateAngle(3, 90), 0);
  DspSharedBlock* b = record(2)->block();
  ASSERT_TRUE(enctest::eventually([&] { return !comm_test(*b, RotateRequest); }));
  Shot s = snap(3, "C:\\Snap\\rot.bmp", 288, 352);
  ASSERT_EQ(s.bytes.size(), 202806u);
  EXPECT_EQ(rd32(s.bytes, 18), 288u);
  EXPECT_EQ(rd32(s.bytes, 22), 352u);
  expect_imagemagick_agrees(s, "C:\\Snap\\rot.bmp", 288, 352, 3);
}

// A running channel without a processor program (PAL); the test may answer
// the picture requests itself.
using FakeChannel = enctest::FakeChannel<32>;

// Stores a flat picture of luma y whenever a picture is asked for.
class PictureResponder {
 public:
  PictureResponder(DspSharedBlock& b, uint8_t y)
      : thread_([&b, y](std::stop_token st) {
          while (!st.stop_requested()) {
            if (comm_test(b, RawFrameOn) && (word_load(b.BmpFulFl) & kBmpCifTaken)) {
              std::memset(b.RawCifFrame, y, 352 * 288);
              std::memset(b.RawCifFrame + 352 * 288, 128, 2 * 176 * 144);
              word_fetch_and(b.BmpFulFl, ~kBmpCifTaken);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}

 private:
  std::jthread thread_;
};

TEST_F(Snapshots, BlackAndWhitePicturesGiveTheExtremePixelValues) {
  for (auto [y, value] : {std::pair<uint8_t, uint16_t>{16, 0}, {235, 0x7FFF}}) {
    FakeChannel ch;
    PictureResponder r(*ch.block, y);
    ASSERT_EQ(SnapBitMap(ch.handle(), "C:\\Snap\\flat.bmp"), 0);
    std::string f = *plat::read_file("C:\\Snap\\flat.bmp", 64u << 20);
    ASSERT_EQ(f.size(), 202806u);
    size_t wrong = 0;
    for (size_t off = kBmpHeaderSize; off < f.size(); off += 2)
      if (rd16(f, off) != value) ++wrong;
    EXPECT_EQ(wrong, 0u) << int(y);
  }
}

TEST_F(Snapshots, NoPictureWithinTheWaitFailsAndLeavesNoFile) {
  Timeouts t = timeouts();
  t.snapshot_ms = 300;
  set_timeouts_for_tests(t);
  FakeChannel ch;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SnapBitMap(ch.handle(), "C:\\Snap\\none.bmp"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_FALSE(plat::file_exists("C:\\Snap\\none.bmp"));
  EXPECT_FALSE(comm_test(*ch.block, RawFrameOn));
}

TEST_F(Snapshots, AFileThatCannotBeCreatedIsAnError) {
  FakeChannel ch;
  PictureResponder r(*ch.block, 100);
  EXPECT_EQ(SnapBitMap(ch.handle(), "C:\\NoSuchFolder\\x.bmp"), -1);
  EXPECT_EQ(SnapBitMap(ch.handle(), "C:\\Snap\\bad?name.bmp"), -1);
  EXPECT_EQ(SnapBitMap(ch.handle(), nullptr), -1);
  EXPECT_FALSE(comm_test(*ch.block, RawFrameOn));  // nothing was asked of the processor
}

// A snapshot's name held by a second name of another file or by a link is
// refused before anything is cut or asked of the processor: the other file
// keeps its bytes, and the name is left as it was.
TEST_F(Snapshots, ALinkOrASecondNameAtTheNameIsRefusedAndTheOtherFileKept) {
  FakeChannel ch;
  PictureResponder r(*ch.block, 100);
  ASSERT_TRUE(plat::create_directories("C:\\Snap"));
  const std::filesystem::path at = *plat::host_path("C:\\Snap\\shot.bmp");
  const std::filesystem::path other = at.parent_path().parent_path() / "other.bmp";
  struct Case {
    const char* what;
    void (*plant)(const std::filesystem::path& other, const std::filesystem::path& at);
  };
  const Case cases[] = {
      {"a second name of another file",
       [](const auto& o, const auto& a) { std::filesystem::create_hard_link(o, a); }},
      {"a link to another file", [](const auto& o, const auto& a) { std::filesystem::create_symlink(o, a); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(at);
    ASSERT_TRUE(plat::replace_file_atomic("C:\\other.bmp", "another file's bytes"));
    c.plant(other, at);
    EXPECT_EQ(SnapBitMap(ch.handle(), "C:\\Snap\\shot.bmp"), -1);
    EXPECT_EQ(plat::read_file("C:\\other.bmp", 64u << 20).value_or("").substr(0, 32), "another file's bytes");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at)));
    EXPECT_FALSE(comm_test(*ch.block, RawFrameOn));
  }
  // A plain file at the name is replaced by the snapshot.
  std::filesystem::remove(at);
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Snap\\shot.bmp", "old"));
  EXPECT_EQ(SnapBitMap(ch.handle(), "C:\\Snap\\shot.bmp"), 0);
  EXPECT_EQ(plat::file_size("C:\\Snap\\shot.bmp"), 202806u);
}

TEST_F(Snapshots, RawPicturesStayOnWhileTheNetworkStreamNeedsThem) {
  struct Case {
    bool net_capture;
    bool raw_before;
    bool raw_after;
  } cases[] = {{false, false, false}, {true, true, true}, {true, false, true}, {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.net_capture) + std::to_string(c.raw_before));
    FakeChannel ch;
    ch.rec.net_capture = c.net_capture;
    comm_write(*ch.block, StreamOn | (c.raw_before ? RawFrameOn : 0u));
    PictureResponder r(*ch.block, 60);
    ASSERT_EQ(SnapBitMap(ch.handle(), "C:\\Snap\\net.bmp"), 0);
    EXPECT_EQ(comm_test(*ch.block, RawFrameOn), c.raw_after);
    EXPECT_TRUE(comm_test(*ch.block, StreamOn));
  }
}

}  // namespace
