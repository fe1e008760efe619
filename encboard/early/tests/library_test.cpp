// The early build on simulated "Tm1300TS.out" processors: bring-up with its
// boxes, the channel operations on the shared block, the overlay, and a
// capture by pull into a file that the project's AVI reader reads whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/early/decoder/decoder.h"
#include "encboard/early/early.h"
#include "encboard/early/internal.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "simhw/early_program.h"
#include "simhw/sim_config.h"
#include "simhw/surfaces.h"

namespace {

using namespace encboard::early;

constexpr uint32_t kStreamMessage = plat::WM_USER + 7;

struct Box {
  std::string text, caption;
};

class EarlyLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::set_message_box_answerer([this](std::string_view text, std::string_view caption, unsigned) {
      std::lock_guard lk(mu_);
      boxes_.push_back({std::string(text), std::string(caption)});
      return plat::IDOK;
    });
  }
  void TearDown() override {
    DeInitDSPs();
    RegisterMessageNotifyHandle(0, 0);
    plat::set_message_box_answerer({});
    simhw::set_sim_config_for_test(std::nullopt);
  }
  int bring_up(int processors, int failing = -1) {
    simhw::SimConfig cfg;
    cfg.processors = processors;
    cfg.source = "pattern";
    if (failing >= 0) {
      cfg.faults.resize(static_cast<size_t>(failing) + 1);
      cfg.faults[static_cast<size_t>(failing)].fails_to_load = true;
    }
    simhw::set_sim_config_for_test(cfg);
    return InitDSPs();
  }
  std::vector<Box> boxes() {
    std::lock_guard lk(mu_);
    return boxes_;
  }
  static uint32_t word(int handle, uint32_t byte) { return load_word(record(handle - 1), byte); }

  vqltest::TempRoot root_;
  std::mutex mu_;
  std::vector<Box> boxes_;
};

TEST_F(EarlyLibraryTest, ASecondProcessorThatFailsIsLeftOutWithItsBox) {
  EXPECT_EQ(bring_up(2, 1), 1);
  EXPECT_EQ(GetTotalChannels(), 1);
  EXPECT_EQ(GetTotalDSPs(), 2);
  EXPECT_EQ(ChannelOpen(0), 1);
  EXPECT_EQ(ChannelOpen(1), 0);
  EXPECT_EQ(GetChannelHandle(0), 1);
  EXPECT_EQ(GetChannelHandle(1), -1);
  const auto b = boxes();
  bool found = false;
  for (const Box& box : b)
    if (box.text == "\nMessage      Dsp(1) InitFaild" && box.caption == "Message") found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(DeInitDSPs(), 1);
  EXPECT_EQ(GetChannelHandle(0), -1);
}

// InitDsp on a processor that is already up is refused; the processor goes
// on serving its channel (its pictures keep coming) and closes cleanly.
TEST_F(EarlyLibraryTest, InitDspOnARunningProcessorIsRefusedAndTheChannelGoesOn) {
  ASSERT_EQ(bring_up(1), 1);
  ASSERT_EQ(ChannelOpen(0), 1);
  EXPECT_EQ(InitDsp(0), 0);
  EXPECT_EQ(InitDsp(0), 0);
  // The processor still counts its frames into the block the library reads.
  uint32_t first = 0, second = 0, later = 0;
  GetTimSta(1, &first, &second);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (later <= first && std::chrono::steady_clock::now() < end) {
    GetTimSta(1, &later, &second);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(later, first);
  EXPECT_EQ(DeInitDSPs(), 1);
  // Closed, it can be brought up again by itself.
  EXPECT_EQ(InitDsp(0), 1);
  EXPECT_EQ(InitDsp(0), 0) << "brought up once is enough";
  ExitDsp(0);
}

TEST_F(EarlyLibraryTest, AnswersForHandleZeroAndNoOps) {
  ASSERT_EQ(bring_up(1), 1);
  Rect32 rect{0, 0, 352, 288};
  uint32_t len = 0, type = 77;
  uint8_t buf[16];
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  const Case cases[] = {
      {"GetVideoSignal 0", [] { return GetVideoSignal(0); }, 0},
      {"GetVideoSignal 1", [] { return GetVideoSignal(1); }, 0},
      {"GetVideoSignal 9", [] { return GetVideoSignal(9); }, 0},
      {"SetVideoPara 0", [] { return SetVideoPara(0, 1, 2, 3, 4); }, 0},
      {"ZoomViewPset 0", [] { return ZoomViewPset(0, 1, 2, 3, 4); }, -1},
      {"whhh 0", [] { return whhh(0); }, -1},
      {"ChannelClose 0", [] { return ChannelClose(0); }, -1},
      {"ChannelClose idle", [] { return ChannelClose(1); }, 0},
      {"StartVideoPreview 0", [&] { return StartVideoPreview(0, 0, &rect, 0, 0, 0); }, 0},
      {"StartVideoCapture 0", [] { return StartVideoCapture(0); }, 0},
      {"StopVideoCapture 0", [] { return StopVideoCapture(0); }, 0},
      {"ReadStreamData 0", [&] { return ReadStreamData(0, buf, &len, &type); }, 0},
      {"DspTestSend 0", [] { return DspTestSend(0); }, 0},
      {"Getdspinfo", [] { return Getdspinfo(); }, 0},
      {"SetOsd", [] { return SetOsd(1, 1); }, 0},
      {"GetSDKVersion", [] { return GetSDKVersion(nullptr); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_EQ(type, 77u) << "handle 0 reads nothing";
  EXPECT_EQ(word(1, block::kPicture), 0u) << "SetVideoPara with handle 0 writes nothing";
}

TEST_F(EarlyLibraryTest, ChannelOperationsWriteTheSharedBlock) {
  ASSERT_EQ(bring_up(1), 1);
  EXPECT_EQ(word(1, block::kOverlayPitch), 2048u);
  EXPECT_EQ(word(1, block::kOverlayPixelBytes), 2u);
  EXPECT_NE(word(1, block::kOverlayAddress), 0u);

  EXPECT_EQ(SetVideoPara(1, 11, 22, 33, 44), 0);
  EXPECT_EQ(word(1, block::kPicture + 0), 11u);
  EXPECT_EQ(word(1, block::kPicture + 4), 22u);
  EXPECT_EQ(word(1, block::kPicture + 8), 44u);   // hue
  EXPECT_EQ(word(1, block::kPicture + 12), 33u);  // saturation
  EXPECT_TRUE(word(1, block::kCommand) & command::kPictureChanged);
  int32_t standard = 5, b = 0, c = 0, s = 0, h = 0;
  EXPECT_EQ(GetVideoPara(1, &standard, &b, &c, &s, &h), 0);
  EXPECT_EQ(standard, 5);
  EXPECT_EQ(b, 11);
  EXPECT_EQ(c, 22);
  EXPECT_EQ(s, 33);
  EXPECT_EQ(h, 44);

  // Any rectangle, also an empty or reversed one, is written unchanged.
  for (Rect32 z : {Rect32{10, 20, 30, 40}, Rect32{0, 0, 0, 0}, Rect32{50, 50, 10, 10}}) {
    EXPECT_EQ(ZoomViewPset(1, z.left, z.top, z.right, z.bottom), 0);
    EXPECT_EQ(static_cast<int32_t>(word(1, block::kZoom + 0)), z.left);
    EXPECT_EQ(static_cast<int32_t>(word(1, block::kZoom + 4)), z.top);
    EXPECT_EQ(static_cast<int32_t>(word(1, block::kZoom + 8)), z.right);
    EXPECT_EQ(static_cast<int32_t>(word(1, block::kZoom + 12)), z.bottom);
  }
  ZoomViewPset(1, 0, 0, 0, 0);

  Rect32 rect{100, 50, 452, 338};
  EXPECT_EQ(StartVideoPreview(1, 0, &rect, 0, 0, 0), 0);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(word(1, block::kPreviewOffset), 50u * 2048 + 100 * 2);
  EXPECT_EQ(word(1, block::kPreviewWidth), 352u);
  EXPECT_EQ(word(1, block::kPreviewHeight), 288u);
  EXPECT_TRUE(word(1, block::kCommand) & command::kPreview);

  const int32_t after = whhh(1);
  EXPECT_TRUE(after & command::kCapture);
  EXPECT_TRUE(after & command::kPreview);
  EXPECT_TRUE(word(1, block::kCommand) & command::kCapture);
  uint32_t first = 0, second = 0;
  // The processor counts its frames into the two time words.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (first == 0 && std::chrono::steady_clock::now() < end) {
    GetTimSta(1, &first, &second);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(first, 0u);
  std::vector<uint8_t> motion(block::kMotionSize, 0xEE);
  EXPECT_EQ(MotionAnalyzer(1, motion.data(), 0, 0), 0);
  EXPECT_EQ(motion[0], 0);
}

TEST_F(EarlyLibraryTest, PreviewFillsItsPaneAndStopVideoPreviewBlanksTheWholeOverlay) {
  ASSERT_EQ(bring_up(2), 2);
  const uint32_t phys = word(1, block::kOverlayAddress);
  auto view = simhw::resolve(phys, 0, 1024u * 768 * 2);
  ASSERT_NE(view.ptr, nullptr);
  ASSERT_NE(view.pixel_mutex, nullptr);
  auto pixel = [&](int x, int y) {
    std::lock_guard lk(*view.pixel_mutex);
    uint32_t v;
    std::memcpy(&v, view.ptr + y * 2048 + (x & ~1) * 2, 4);
    return v;
  };
  const uint32_t blue = pixel(1000, 700);
  Rect32 a{0, 0, 352, 288}, b{352, 0, 704, 288};
  StartVideoPreview(1, 0, &a, 0, 0, 0);
  StartVideoPreview(2, 0, &b, 0, 0, 0);
  auto changed = [&](int x0) {
    for (int y = 10; y < 280; y += 10)
      for (int x = x0 + 10; x < x0 + 340; x += 10)
        if (pixel(x, y) != blue) return true;
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(changed(0) && changed(352)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(changed(0));
  ASSERT_TRUE(changed(352));
  EXPECT_EQ(pixel(1000, 700), blue) << "outside the panes the overlay stays blue";
  // With both previews off and the pictures in flight drawn, stopping one
  // channel blanks the whole overlay, the other channel's pane too.
  StopVideoPreview(1);
  StopVideoPreview(2);
  uint32_t t1 = 0, t2 = 0, unused = 0;
  GetTimSta(1, &t1, &unused);
  GetTimSta(2, &t2, &unused);
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (uint32_t n1 = t1, n2 = t2; (n1 < t1 + 2 || n2 < t2 + 2) && std::chrono::steady_clock::now() < settle;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    GetTimSta(1, &n1, &unused);
    GetTimSta(2, &n2, &unused);
  }
  StopVideoPreview(2);
  EXPECT_FALSE(changed(0));
  EXPECT_FALSE(changed(352));
}

// A window on the test thread that answers every stream message by reading
// the next piece and writes the pieces as the caller does.
struct PullWindow {
  std::vector<uint8_t> file;
  std::vector<std::pair<uint32_t, uint32_t>> pieces;  // type, length
  int chunk_pieces = 0;
  plat::Hwnd hwnd = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(131072);
  PullWindow() {
    hwnd = plat::create_window("EarlyPull", "", [this](const plat::Msg& m) -> plat::LResult {
      if (m.message != kStreamMessage) return 0;
      uint32_t length = 0, type = 0;  // 0: the default length
      ReadStreamData(static_cast<int32_t>(m.lparam), buffer.data(), &length, &type);
      pieces.emplace_back(type, length);
      if (type == kStateHeader && length == 2048) {
        if (file.size() < 2048) file.resize(2048);
        std::memcpy(file.data(), buffer.data(), 2048);
      } else if (length > 0) {
        file.insert(file.end(), buffer.data(), buffer.data() + length);
        ++chunk_pieces;
      }
      return 0;
    });
  }
  ~PullWindow() { plat::destroy_window(hwnd); }
  void pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      plat::Msg m;
      if (plat::peek_message(m, 20)) plat::dispatch_message(m);
    }
  }
};

TEST_F(EarlyLibraryTest, ReadStreamDataBeforeTheFirstCaptureCopiesNothing) {
  ASSERT_EQ(bring_up(1), 1);
  PullWindow w;
  RegisterMessageNotifyHandle(w.hwnd, kStreamMessage);
  std::vector<uint8_t> buf(16, 0xAB);
  uint32_t length = 16, type = 99;
  EXPECT_EQ(ReadStreamData(1, buf.data(), &length, &type), 0);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(plat::window_title(w.hwnd), std::optional<std::string>("0"));
}

TEST_F(EarlyLibraryTest, CaptureByPullGivesAWholeFileWithItsIndex) {
  ASSERT_EQ(bring_up(2), 2);
  PullWindow w;
  RegisterMessageNotifyHandle(w.hwnd, kStreamMessage);
  ASSERT_EQ(StartVideoCapture(1), 0);
  ASSERT_EQ(w.pieces.size(), 1u);
  EXPECT_EQ(w.pieces[0], (std::pair<uint32_t, uint32_t>{kStateHeader, 2048}));
  EXPECT_EQ(StartVideoCapture(1), -1) << "a second capture into the open file is refused";
  w.pump_until([&] { return w.chunk_pieces >= 30; });
  ASSERT_GE(w.chunk_pieces, 30);

  // The clock bytes: hour, 11, minute, 11, second, one digit a byte.
  uint8_t clock[8];
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = word(1, block::kClock + 4 * i);
    std::memcpy(clock + 4 * i, &v, 4);
  }
  EXPECT_EQ(clock[2], 11);
  EXPECT_EQ(clock[5], 11);
  EXPECT_LE(clock[0] * 10 + clock[1], 23);
  EXPECT_LE(clock[3] * 10 + clock[4], 59);
  EXPECT_LE(clock[6] * 10 + clock[7], 59);

  const size_t before_stop = w.pieces.size();
  ASSERT_EQ(StopVideoCapture(1), 0);
  // After the stop: the rest of the chunks and the index pieces, the empty
  // reset is read inside the library's loop, then the final header.
  ASSERT_GT(w.pieces.size(), before_stop + 1);
  EXPECT_EQ(w.pieces.back(), (std::pair<uint32_t, uint32_t>{kStateHeader, 2048}));

  auto summary = aviformat::read_summary(std::span<const uint8_t>(w.file));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->riff_size, w.file.size() - 8);
  auto index = aviformat::read_index(std::span<const uint8_t>(w.file));
  ASSERT_TRUE(index);
  auto chunks = aviformat::walk_chunks(std::span<const uint8_t>(w.file));
  ASSERT_EQ(chunks.size(), index->size());
  EXPECT_EQ(summary->total_frames, index->size());
  ASSERT_FALSE(index->empty());
  EXPECT_EQ((*index)[0].flags, 16u) << "the file begins with a key picture";
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ((*index)[i].offset + 2044, chunks[i].position) << i;
  // Messages that were still on their way find the capture ended.
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  EXPECT_EQ(w.file.size(), 8 + summary->riff_size) << "nothing written after the final header";
  EXPECT_EQ(plat::window_title(w.hwnd), std::optional<std::string>("0"));
}

}  // namespace

namespace {

TEST_F(EarlyLibraryTest, DspTestSendShowsTheIndexAndRunsANewServiceThread) {
  ASSERT_EQ(bring_up(1), 1);
  EXPECT_EQ(DspTestSend(1), 0);
  bool found = false;
  for (const Box& box : boxes())
    if (box.text == "\nMessage      0" && box.caption == "Message") found = true;
  EXPECT_TRUE(found);
  // The new thread asks the processor for pictures again: its frame count moves on.
  uint32_t first = 0, later = 0, unused = 0;
  GetTimSta(1, &first, &unused);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (later <= first + 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    GetTimSta(1, &later, &unused);
  }
  EXPECT_GT(later, first + 1);
}

TEST_F(EarlyLibraryTest, ChannelCloseDuringACaptureStillLetsTheIndexBeRead) {
  ASSERT_EQ(bring_up(1), 1);
  PullWindow w;
  RegisterMessageNotifyHandle(w.hwnd, kStreamMessage);
  ASSERT_EQ(StartVideoCapture(1), 0);
  w.pump_until([&] { return w.chunk_pieces >= 5; });
  EXPECT_EQ(ChannelClose(1), 0);
  EXPECT_EQ(word(1, block::kCommand) & (command::kCapture | command::kPreview), 0u);
  EXPECT_EQ(word(1, block::kChannelState), 0xFFFFFFFFu);
  ASSERT_EQ(StopVideoCapture(1), 0);
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  auto summary = aviformat::read_summary(std::span<const uint8_t>(w.file));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->riff_size, w.file.size() - 8);
  auto index = aviformat::read_index(std::span<const uint8_t>(w.file));
  ASSERT_TRUE(index);
  EXPECT_EQ(aviformat::walk_chunks(std::span<const uint8_t>(w.file)).size(), index->size());
  EXPECT_GE(index->size(), 5u);
}

// A board that begins the capture with predicted pictures (the simulated
// processor's LeadingDeltaPictures): stopped before its first key picture,
// the window reads the header, an index piece with "idx1" and size 0, the
// empty reset, and the final header of an empty file.
TEST_F(EarlyLibraryTest, ACaptureStoppedBeforeTheFirstKeyPictureGivesAnEmptyFile) {
  simhw::SimConfig cfg;
  cfg.processors = 1;
  cfg.source = "pattern";
  cfg.faults.resize(1);
  cfg.faults[0].leading_delta_pictures = 1000000;  // no key picture comes during this test
  simhw::set_sim_config_for_test(cfg);
  ASSERT_EQ(InitDSPs(), 1);
  PullWindow w;
  RegisterMessageNotifyHandle(w.hwnd, kStreamMessage);
  const uint64_t before = simhw::early_pictures(0);
  ASSERT_EQ(StartVideoCapture(1), 0);
  // The processor sends the next picture only after the host has taken the
  // last one, so three more pictures mean the host has skipped at least two.
  w.pump_until([&] { return simhw::early_pictures(0) >= before + 3; });
  ASSERT_GE(simhw::early_pictures(0), before + 3);
  EXPECT_EQ(w.chunk_pieces, 0) << "pictures before the first key picture are skipped";
  ASSERT_EQ(StopVideoCapture(1), 0);
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);

  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {kStateHeader, 2048}, {1, 8}, {1, 0}, {kStateHeader, 2048}};
  EXPECT_EQ(w.pieces, want);
  ASSERT_EQ(w.file.size(), 2056u);
  EXPECT_EQ(std::string(w.file.begin() + 2048, w.file.begin() + 2052), "idx1");
  EXPECT_EQ(std::vector<uint8_t>(w.file.begin() + 2052, w.file.end()), std::vector<uint8_t>(4, 0));
  // The final header is that of an empty file: no frames, movi size 4.
  uint32_t frames = 0, movi = 0;
  std::memcpy(&frames, w.file.data() + 48, 4);
  std::memcpy(&movi, w.file.data() + 2040, 4);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(movi, 4u);
}

// The library's decoder exports decode what the simulated board captured:
// every picture of the file, and without the post-filter as libavcodec
// decodes the same pictures.
TEST_F(EarlyLibraryTest, TheDecoderExportsDecodeTheCapturedPictures) {
  if (!vqltest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_EQ(bring_up(1), 1);
  PullWindow w;
  RegisterMessageNotifyHandle(w.hwnd, kStreamMessage);
  ASSERT_EQ(StartVideoCapture(1), 0);
  w.pump_until([&] { return w.chunk_pieces >= 12; });
  ASSERT_EQ(StopVideoCapture(1), 0);
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);

  // The pictures of the file: chunk data after its four zero bytes; fillers
  // (four 0xFF bytes) hold none.
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& c : aviformat::walk_chunks(std::span<const uint8_t>(w.file))) {
    if (c.size <= 4) continue;
    const uint8_t* d = w.file.data() + c.position + 8;
    pictures.emplace_back(d + 4, d + c.size);
  }
  ASSERT_GE(pictures.size(), 12u);

  // Through the exports (post-filtered, as the exports always are), and
  // through the decoder itself with the post-filter off.
  const int width = 352, height = 288;
  void* ctx = init_decoder(width, height, nullptr);
  ASSERT_NE(ctx, nullptr);
  InitOutput(ctx, 0, 0, 258, width * height * 2);
  void* plain = earlydec::init_decoder(width, height, nullptr);
  earlydec::set_post_filter(plain, false);
  earlydec::output_setup(plain, 0, 0, 258, width * height * 2);
  void* filtered = earlydec::init_decoder(width, height, nullptr);
  earlydec::output_setup(filtered, 0, 0, 258, width * height * 2);
  std::vector<std::vector<uint8_t>> ours;
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 2), out2(out.size());
  for (const auto& picture : pictures) {
    auto p = picture;
    ASSERT_EQ(decode(ctx, p.data(), out.data(), static_cast<int32_t>(p.size())), 1);
    p = picture;
    ASSERT_EQ(earlydec::decode(filtered, p.data(), out2.data(), static_cast<int32_t>(p.size())), 1);
    EXPECT_TRUE(out == out2) << "the exports are the decoder";
    p = picture;
    ASSERT_EQ(earlydec::decode(plain, p.data(), out.data(), static_cast<int32_t>(p.size())), 1);
    std::vector<uint8_t> y(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < y.size(); ++i) y[i] = out[2 * i];
    ours.push_back(std::move(y));
  }
  EXPECT_EQ(exit_decoder(ctx), nullptr);
  earlydec::exit_decoder(plain);
  earlydec::exit_decoder(filtered);

  // libavcodec's decode of the same pictures as one elementary stream.
  const auto dir = root_.path();
  {
    std::ofstream f(dir / "captured.m4v", std::ios::binary);
    for (const auto& p : pictures) f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  auto r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-flags", "+bitexact",
                                 "-f", "m4v", "-i", (dir / "captured.m4v").string(), "-f", "rawvideo",
                                 "-pix_fmt", "yuv420p", (dir / "captured.yuv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream f(dir / "captured.yuv", std::ios::binary);
  std::vector<uint8_t> yuv{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const size_t frame = static_cast<size_t>(width) * height * 3 / 2;
  ASSERT_EQ(yuv.size() / frame, ours.size());
  for (size_t n = 0; n < ours.size(); ++n) {
    double se = 0;
    for (size_t i = 0; i < ours[n].size(); ++i) {
      const double d = double(ours[n][i]) - yuv[n * frame + i];
      se += d * d;
    }
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * ours[n].size() / se);
    EXPECT_GE(psnr, 48.0) << "picture " << n;
  }
}

}  // namespace
