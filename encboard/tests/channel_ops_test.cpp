// Channel operations: argument rules and results on a channel whose block the
// test plays the processor for (every word stays visible), and the same calls
// against the simulated board.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "encboard/channel_ops.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/processor_record.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "simhw/i2c_bus.h"
#include "simhw/processor_program.h"

namespace {

using namespace encboard;

// A running channel without a processor program, with the stride of its
// pictures and its quality set by calls.
struct FakeChannel : enctest::FakeChannel<30> {
  // The standard goes into the base channel, and the lambda fills in what the calls under test
  // depend on. Tests that write the encoder word themselves replace this standard.
  explicit FakeChannel(uint32_t standard = reg_statu::kStandardPal)
      : enctest::FakeChannel<30>(standard, [](ProcessorRecord& r, DspSharedBlock& b) {
          // Preview offsets are computed from this stride: a rectangle at left 10, top 99 starts
          // at 99 * 2048 + 10 * 2 = 202772.
          b.Dstride = 2048;
          // SetupQuanlityControl writes the quality field only while this is true; with false it
          // still answers 0 but leaves the word alone.
          r.quality_by_call = true;
        }) {}
};

// Shared by all tests below, those on a fake channel as well as those that bring up the simulated
// board.
class ChannelOps : public enctest::BoardTest {
 protected:
  // The base set-up comes first, then three waits are lowered from the current values and the rest
  // kept. The bounds must stay above what the Responder steps need: the detect test lets about 30
  // wakes of at least 1 ms pass before it answers, which has to fit into the 300 ms.
  void SetUp() override {
    BoardTest::SetUp();
    Timeouts t = timeouts();
    t.detect_ms = 300;
    t.iic_polls = 25;
    t.snapshot_ms = 500;
    set_timeouts_for_tests(t);
  }
};

using Op = std::function<int(int)>;
// One export bound to fixed, plausible arguments, so that the handle is the only thing that can
// make the call fail.
struct NamedOp {
  const char* name;
  Op call;
  int bad_answer;  // what an unusable handle gets
};

// The buffers are static because the returned lambdas use them after this function has ended, and
// statics need no capture. They are shared by all calls, which is fine for the sweeps since those
// run on one thread. A new channel export belongs in this list together with its answer to a bad
// handle: -19 for most, 1 for SetVideoCover, FrDetect and BeDetect.
std::vector<NamedOp> every_channel_op() {
  static uint8_t mask[kCoverMaskSize] = {};
  static uint8_t buf[512] = {};
  static OsdLineRecord line;
  return {
      {"ChannelClose", [](int h) { return ChannelClose(h); }, -19},
      {"ChannelReset", [](int h) { return ChannelReset(h); }, -19},
      {"GetVideoSignal", [](int h) { return GetVideoSignal(h); }, -19},
      {"StartVideoPreview",
       [](int h) {
         // Built anew for each call, because StartVideoPreview writes the corrected rectangle back
         // through the pointer.
         ChannelRect r{10, 10, 100, 100};
         return StartVideoPreview(h, 0, &r, 0, 0, 0);
       },
       -19},
      {"StopVideoPreview", [](int h) { return StopVideoPreview(h); }, -19},
      {"SetVideoPara", [](int h) { return SetVideoPara(h, 1, 2, 3, 4); }, -19},
      {"GetVideoPara",
       [](int h) {
         uint32_t s;
         int32_t a, b, c, d;
         return GetVideoPara(h, &s, &a, &b, &c, &d);
       },
       -19},
      {"SetSubSmooth", [](int h) { return SetSubSmooth(h, 1, 2); }, -19},
      {"SetVideoCover", [](int h) { return int(SetVideoCover(h, mask)); }, 1},
      {"SetRotateAngle", [](int h) { return SetRotateAngle(h, 90); }, -19},
      {"ZoomViewPset", [](int h) { return ZoomViewPset(h, 0, 0, 100, 100); }, -19},
      {"SetIBPMode", [](int h) { return SetIBPMode(h, 25, 0, 0, 25); }, -19},
      {"SetFrameRateControl", [](int h) { return SetFrameRateControl(h, 25, 25); }, -19},
      {"SetDefaultQuant", [](int h) { return SetDefaultQuant(h, 5, 0, 0); }, -19},
      {"SetupQuanlityControl", [](int h) { return SetupQuanlityControl(h, 3); }, -19},
      {"SetupBitrateControl", [](int h) { return SetupBitrateControl(h, 300000); }, -19},
      {"SetStreamType", [](int h) { return SetStreamType(h, 3); }, -19},
      {"GetStreamType",
       [](int h) {
         uint16_t t;
         return GetStreamType(h, &t);
       },
       -19},
      {"HightdefinitionSet", [](int h) { return HightdefinitionSet(h); }, -19},
      {"SetRecMode", [](int h) { return SetRecMode(h, 1); }, -19},
      {"whhh", [](int h) { return whhh(h); }, -19},
      {"StartMotionDetection", [](int h) { return StartMotionDetection(h); }, -19},
      {"StopMotionDetection", [](int h) { return StopMotionDetection(h); }, -19},
      {"AdjustMotionDetectPrecision", [](int h) { return AdjustMotionDetectPrecision(h, 5, 0, 0); },
       -19},
      {"MotionAnalyzer", [](int h) { return MotionAnalyzer(h, buf, 0, 0); }, -19},
      {"FrDetect", [](int h) { return int(FrDetect(h)); }, 1},
      {"BeDetect", [](int h) { return int(BeDetect(h, buf)); }, 1},
      {"iicRead",
       [](int h) {
         int32_t v = 0;
         return iicRead(h, 0x30, 0, &v);
       },
       -19},
      {"iicWrite", [](int h) { return iicWrite(h, 0x30, 2, 1); }, -19},
      {"SetOsdDisplayMode", [](int h) { return SetOsdDisplayMode(h, 0, 0, 0, &line, &line); }, -19},
      {"SetOsd", [](int h) { return SetOsd(h, 1); }, -19},
      {"SnapBitMap", [](int h) { return SnapBitMap(h, "C:\\sweep.bmp"); }, -19},
  };
}

// Handles are the processor index plus one, so the processor at index 2 that fails to load makes
// handle 3 unusable while 1, 2 and 4 work. The sweep runs the whole list on bad handles, first
// with the board up and again after tear-down.
TEST_F(ChannelOps, UnusableHandlesAnswerMinus19OnEveryExportAndLogNothing) {
  simhw::ProcessorFaults broken;
  broken.fails_to_load = true;
  set_faults(2, broken);
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_EQ(GetChannelHandle(2), -1);
  // With verbose mode off, the search of the log at the end would find nothing whatever the
  // exports did.
  set_verbose(true);
  write_setting("Msg", "tp2", "1");

  // Each handle is tried with the complete list, and the trace names the export and handle of a
  // mismatch.
  auto sweep = [&](const std::vector<int>& handles) {
    for (int h : handles) {
      for (const NamedOp& op : every_channel_op()) {
        SCOPED_TRACE(std::string(op.name) + " handle " + std::to_string(h));
        int expect = op.bad_answer;
        // Handle 0 is the one exception: ChannelClose answers it with -1, while the other exports
        // treat 0 like any other bad handle.
        if (h == 0 && std::string(op.name) == "ChannelClose") expect = -1;
        EXPECT_EQ(op.call(h), expect);
      }
    }
  };
  // 0, a processor that did not come up, one that is not there, outside the table.
  sweep({0, 3, 5, 40, -1, 1000, 0x7fffffff});
  for (int h : {0, 3, 40, -1}) {
    // GetTimSta gives no result to check, so 7 and 9 are markers: if they survive, the call wrote
    // nothing through its pointers.
    uint32_t a = 7, b = 9;
    GetTimSta(h, &a, &b);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 9u);
  }
  // ChannelOpen takes the zero-based index and not the handle. It answers 0 on failure and index +
  // 1 on success, so index 2 fails here and index 1 gives handle 2.
  EXPECT_EQ(ChannelOpen(2), 0);
  EXPECT_EQ(ChannelOpen(-1), 0);
  EXPECT_EQ(ChannelOpen(39), 0);
  EXPECT_EQ(ChannelOpen(1), 2);
  // SnapBitMap must refuse the handle before it creates its output file.
  EXPECT_FALSE(current_folder_has("C:\\sweep.bmp"));
  std::string log = current_folder_file("DspSta.txt");
  // The comma after the name matches the form in which a logged call would start, so that one name
  // being part of other text does not count.
  for (const NamedOp& op : every_channel_op())
    EXPECT_EQ(log.find(std::string(op.name) + ","), std::string::npos) << op.name;

  // Taken down: every handle is unusable again.
  DeInitDSPs();
  // The log has been read by now. The handles swept next include ones that worked before the
  // tear-down and must now be refused in the same way.
  set_verbose(false);
  sweep({1, 2, 4});
  EXPECT_EQ(ChannelOpen(0), 0);
}

// No board is brought up and the arguments are zeros and nulls, so these answers cannot depend on
// any channel.
TEST_F(ChannelOps, StubsAnswerTheirConstants) {
  EXPECT_EQ(SetupMotionDetection(0, nullptr, 3), 0);
  EXPECT_EQ(SnapHightdefinitionBitMap(0, nullptr), 0);
  EXPECT_EQ(LoadYUVFromBmpFile("Logo", 0, 0, 0, 0), -1);
  EXPECT_EQ(SaveYUVToBmpFile(0, 0, 0, 0), 0);
  EXPECT_EQ(GetOriginalImage(0, 0, 0), 0);
}

// The rules in order: clip to 1024 x 768, refuse an empty rest with -2, then make the top odd. A
// top of 100 becomes 99, but a top clipped to 0 becomes 1, since lowering it would leave the
// surface.
TEST_F(ChannelOps, PreviewRectangleIsClippedLoweredToAnOddTopAndWrittenBack) {
  // For a refused case the last rectangle is left empty and not compared.
  struct Case {
    ChannelRect in;
    int rc;
    ChannelRect kept;  // as stored in the record
  } cases[] = {
      {{10, 100, 362, 388}, 0, {10, 99, 362, 388}},       // even top lowered by one
      {{11, 51, 100, 90}, 0, {11, 51, 100, 90}},          // odd top kept
      {{-8, 0, 1100, 800}, 0, {0, 1, 1024, 768}},         // clipped to the surface, top at line 1
      {{-8, -6, 30, 40}, 0, {0, 1, 30, 40}},
      {{100, 100, 100, 200}, -2, {}},                     // empty
      {{0, 800, 100, 900}, -2, {}},                       // below the surface
      {{1030, 10, 1100, 20}, -2, {}},                     // right of the surface
      {{50, 10, 40, 20}, -2, {}},                         // right before left
  };
  FakeChannel ch;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.left) + "," + std::to_string(c.in.top) + "," +
                 std::to_string(c.in.right) + "," + std::to_string(c.in.bottom));
    // All cases share one channel, so the offset gets a marker and the flags are cleared;
    // otherwise the results of the case before could pass for this one's.
    word_store(ch.b().POffice, 0xDEADu);
    comm_write(ch.b(), 0);
    // A copy, because the call changes the rectangle and the case's own values are still needed
    // for the comparison.
    ChannelRect r = c.in;
    ASSERT_EQ(StartVideoPreview(ch.handle(), 0, &r, 0, 0, 0), c.rc);
    if (c.rc != 0) {
      // A refused rectangle must leave the offset, the flags and the caller's rectangle as they
      // were.
      EXPECT_EQ(ch.b().POffice, 0xDEADu);
      EXPECT_EQ(comm_flags(ch.b()), 0u);
      EXPECT_EQ(r.top, c.in.top);
      continue;
    }
    EXPECT_EQ(r.top, c.kept.top);
    EXPECT_EQ(ch.rec.clleft, c.kept.left);
    EXPECT_EQ(ch.rec.cltop, c.kept.top);
    EXPECT_EQ(ch.rec.clright, c.kept.right);
    EXPECT_EQ(ch.rec.clbottom, c.kept.bottom);
    // Width and height follow from the corrected edges, not from the ones passed in.
    EXPECT_EQ(ch.rec.preview_width, c.kept.right - c.kept.left);
    EXPECT_EQ(ch.rec.preview_height, c.kept.bottom - c.kept.top);
    EXPECT_TRUE(ch.rec.preview_on);
    // Two bytes per pixel and one stride per row: the second case gives 51 * 2048 + 11 * 2 =
    // 104470.
    EXPECT_EQ(ch.b().POffice, uint32_t(c.kept.top * 2048 + c.kept.left * 2));
    EXPECT_EQ(ch.b().PreviewWidth, c.kept.right - c.kept.left);
    EXPECT_EQ(ch.b().PreviewHeight, c.kept.bottom - c.kept.top);
    EXPECT_EQ(ch.b().SizeChgflg, 1u);
    EXPECT_TRUE(comm_test(ch.b(), PreviewOn));
  }
  // An even top of 100 becomes 99: the height is bottom - 99.
  ChannelRect r{0, 100, 352, 400};
  // The lowered top adds one row: 400 - 99 = 301, not 300.
  ASSERT_EQ(StartVideoPreview(ch.handle(), 0, &r, 0, 0, 0), 0);
  EXPECT_EQ(ch.b().PreviewHeight, 301);
  // A missing rectangle gets -1, which keeps it apart from the -2 of an empty one.
  EXPECT_EQ(StartVideoPreview(ch.handle(), 0, nullptr, 0, 0, 0), -1);

  ASSERT_EQ(StopVideoPreview(ch.handle()), 0);
  EXPECT_FALSE(comm_test(ch.b(), PreviewOn));
  EXPECT_FALSE(ch.rec.preview_on);

  // Rows start at the surface's pitch.
  word_store(ch.b().Dstride, 4096);
  // The stride is taken from the block at the time of the call, so this offset is 11 * 4096 + 8 *
  // 2 = 45072. A fixed 2048 would pass the cases above and fail here.
  r = ChannelRect{8, 11, 100, 100};
  ASSERT_EQ(StartVideoPreview(ch.handle(), 0, &r, 0, 0, 0), 0);
  EXPECT_EQ(ch.b().POffice, uint32_t(11 * 4096 + 8 * 2));
}

// The steps are ordered: exchange the axes if rotated, clamp, refuse zero width or height, then
// exchange edges that are the wrong way round. Left and top are clamped at 0 only, right and
// bottom at 704 and 576 only. That is why 800..900 becomes 704..800: right drops to 704, and then
// the two are exchanged.
TEST_F(ChannelOps, ZoomRectangleNormalisation) {
  // The inputs l, t, r, b are in call order; el, et, er, eb are the words expected in the block,
  // all 0 where the call is refused.
  struct Case {
    bool rotated;
    int l, t, r, b;
    int rc;
    int el, et, er, eb;
  } cases[] = {
      {false, 100, 50, 900, 700, 0, 100, 50, 704, 576},
      {false, 300, 200, 100, 80, 0, 100, 80, 300, 200},
      {false, 300, 700, 100, 80, 0, 100, 80, 300, 700},  // clamps come before the exchanges
      {false, -20, -5, 50, 60, 0, 0, 0, 50, 60},
      {false, 100, 10, 100, 90, -2, 0, 0, 0, 0},
      {false, 10, 90, 20, 90, -2, 0, 0, 0, 0},
      {false, 800, 10, 900, 90, 0, 704, 10, 800, 90},   // only right is clamped, then exchanged
      {false, 704, 10, 900, 90, -2, 0, 0, 0, 0},        // right clamps onto left
      {true, 10, 20, 30, 40, 0, 20, 10, 40, 30},        // rotated: axes exchanged first
      {true, 100, 50, 900, 700, 0, 50, 100, 700, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + "," + std::to_string(c.t) + "," + std::to_string(c.r) +
                 "," + std::to_string(c.b) + (c.rotated ? " rotated" : ""));
    // A new channel for each case: the refused ones expect the four words still at 0, and a
    // rotation must not carry over to the next case.
    FakeChannel ch;
    if (c.rotated) {
      // The rotation has to be set before the zoom, which looks at it when it is called. With 90
      // degrees, 100, 50, 900, 700 turns into 50, 100, 700, 900, and the bottom is then clamped to
      // 576.
      ASSERT_EQ(SetRotateAngle(ch.handle(), 90), 0);
    }
    ASSERT_EQ(ZoomViewPset(ch.handle(), c.l, c.t, c.r, c.b), c.rc);
    EXPECT_EQ(ch.b().DLeft, c.el);
    EXPECT_EQ(ch.b().DTop, c.et);
    EXPECT_EQ(ch.b().DRight, c.er);
    EXPECT_EQ(ch.b().DBottom, c.eb);
    // The change flag is raised for an accepted rectangle only.
    EXPECT_EQ(ch.b().SizeChgflg, c.rc == 0 ? 1u : 0u);
  }
}

// Only the sign of the angle counts: positive gives 90, negative 270, and 0 stays 0. So 270 is
// stored as 90 and -90 as 270.
TEST_F(ChannelOps, RotationAngles) {
  const int cases[][2] = {{-5, 270}, {3, 90}, {0, 0}, {270, 90}, {-90, 270}};
  FakeChannel ch;
  for (auto [in, out] : cases) {
    SCOPED_TRACE(in);
    // Cleared each time, since the request bit of the case before would otherwise satisfy the
    // check below.
    comm_write(ch.b(), 0);
    ASSERT_EQ(SetRotateAngle(ch.handle(), in), 0);
    EXPECT_EQ(ch.b().ResiveFlag2, out);
    EXPECT_EQ(ch.rec.rotation, out);
    EXPECT_TRUE(comm_test(ch.b(), RotateRequest));
  }
}

// Takes one field out of the encoder word as a plain number, so that it can be compared with the
// value passed to the call.
uint32_t field(uint32_t word, uint32_t mask, int shift) { return (word & mask) >> shift; }

// Several calls share this one word, so each has to replace its own fields and leave the others.
// The frame rate is held to 0..31 and the key interval to 1..255.
TEST_F(ChannelOps, EncoderWordFieldsAreClampedAndCopied) {
  using namespace reg_statu;
  // The two calls take their arguments in opposite order: SetIBPMode has the key interval first
  // and the rate last, SetFrameRateControl the rate first.
  struct Case {
    const char* what;
    std::function<int(int)> call;
    uint32_t rate, key;
  } cases[] = {
      {"IBP key 300", [](int h) { return SetIBPMode(h, 300, 0, 0, 25); }, 25, 255},
      {"IBP key 0", [](int h) { return SetIBPMode(h, 0, 0, 0, 12); }, 12, 1},
      {"IBP key -3", [](int h) { return SetIBPMode(h, -3, 0, 0, 5); }, 5, 1},
      {"IBP rate 40", [](int h) { return SetIBPMode(h, 50, 0, 0, 40); }, 31, 50},
      {"IBP rate -1", [](int h) { return SetIBPMode(h, 50, 0, 0, -1); }, 0, 50},
      {"frame rate control", [](int h) { return SetFrameRateControl(h, 15, 30); }, 15, 30},
      {"frame rate control 99, 1000", [](int h) { return SetFrameRateControl(h, 99, 1000); }, 31,
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeChannel ch;
    // Other fields and bit 19 before the call.
    word_store(ch.b().RegStatu, 0xFE000000u | kBit19 | (7u << kQuantShift) | (2u << kQualityShift) |
                                   kStandardNtsc);
    ASSERT_EQ(c.call(ch.handle()), 0);
    uint32_t w = ch.b().RegStatu;
    EXPECT_EQ(field(w, kFrameRateMask, kFrameRateShift), c.rate);
    EXPECT_EQ(field(w, kKeyIntervalMask, kKeyIntervalShift), c.key);
    // Both calls clear bit 19, which was set on purpose before the call.
    EXPECT_EQ(w & kBit19, 0u);
    // The top seven bits, the quantiser, the quality and the standard were preset to non-zero
    // values, so a call that rebuilt the word from nothing would show up here.
    EXPECT_EQ(w & 0xFE000000u, 0xFE000000u);
    EXPECT_EQ(field(w, kQuantMask, kQuantShift), 7u);
    EXPECT_EQ(field(w, kQualityMask, kQualityShift), 2u);
    EXPECT_EQ(w & kStandardMask, kStandardNtsc);
    // The record keeps a copy of the word, and each change has to reach both.
    EXPECT_EQ(ch.rec.encoder_word_copy, w);
  }

  FakeChannel ch;
  ASSERT_EQ(SetDefaultQuant(ch.handle(), 12, 0, 0), 0);
  EXPECT_EQ(field(ch.b().RegStatu, kQuantMask, kQuantShift), 12u);
  ASSERT_EQ(SetupQuanlityControl(ch.handle(), 5), 0);
  EXPECT_EQ(field(ch.b().RegStatu, kQualityMask, kQualityShift), 5u);
  EXPECT_EQ(ch.rec.encoder_word_copy, ch.b().RegStatu);
  // Quality from the settings file: the call changes nothing.
  ch.rec.quality_by_call = false;
  // Answers 0 as if it had worked, yet the 5 set before stays.
  ASSERT_EQ(SetupQuanlityControl(ch.handle(), 2), 0);
  EXPECT_EQ(field(ch.b().RegStatu, kQualityMask, kQualityShift), 5u);

  ASSERT_EQ(SetupBitrateControl(ch.handle(), 768000), 0);
  EXPECT_EQ(ch.b().Bitrat, 768000);
  EXPECT_EQ(ch.rec.bitrate_copy, 768000);
}

// The three standard bits of the encoder word are translated into a different code for the caller:
// 1 becomes 2, 2 becomes 1, 3 becomes 4. Other values tried here, 0, 5 and 7, give 0x80000000.
TEST_F(ChannelOps, VideoStandardCodesAndPictureParameters) {
  const uint32_t cases[][2] = {{0, 0x80000000u}, {1, 2}, {2, 1}, {3, 4}, {5, 0x80000000u}, {7, 0x80000000u}};
  for (auto [bits, code] : cases) {
    SCOPED_TRACE(bits);
    FakeChannel ch(bits);
    ASSERT_EQ(SetVideoPara(ch.handle(), 10, 200, 250, -3), 0);
    EXPECT_TRUE(comm_test(ch.b(), VideoParaChanged));
    // The values are stored as given, without clamping, so 250 and -3 come back unchanged.
    EXPECT_EQ(ch.rec.picture_params, (std::array<int32_t, 4>{10, 200, 250, -3}));
    uint32_t standard = 0;
    int32_t br = 0, co = 0, sa = 0, hu = 0;
    ASSERT_EQ(GetVideoPara(ch.handle(), &standard, &br, &co, &sa, &hu), 0);
    EXPECT_EQ(standard, code);
    EXPECT_EQ(br, 10);
    EXPECT_EQ(co, 200);
    EXPECT_EQ(sa, 250);
    EXPECT_EQ(hu, -3);
    // These two words pin down the argument order: hue is the last argument and saturation the one
    // before it.
    EXPECT_EQ(ch.b().HueValue, -3);
    EXPECT_EQ(ch.b().SaturationValue, 250);
  }
}

TEST_F(ChannelOps, SettingsWordsAndFlags) {
  FakeChannel ch;
  const int h = ch.handle();

  struct StreamCase {
    int in;
    uint16_t out;
  } stream_cases[] = {{1, 1}, {3, 3}, {2, 2}, {0, 0}, {0x103, 3}};
  // The last case shows that the 0x100 bit is dropped: 0x103 reads back as 3.
  for (auto c : stream_cases) {
    ASSERT_EQ(SetStreamType(h, c.in), 0);
    // Preset to all ones, so that a call that wrote only one of the two bytes would be noticed.
    uint16_t t = 0xFFFF;
    ASSERT_EQ(GetStreamType(h, &t), 0);
    EXPECT_EQ(t, c.out) << c.in;
  }

  // The stored word is level + 1 when smoothing is on and 0 when it is off, so level 0 can be told
  // from off. The switch is judged by its low byte: 0x100 counts as off, 0x101 as on.
  const int smooth_cases[][3] = {{1, 4, 5}, {0, 4, 0}, {0x100, 4, 0}, {0x101, 0, 1}};
  for (auto [on, level, out] : smooth_cases) {
    ASSERT_EQ(SetSubSmooth(h, on, level), 0);
    EXPECT_EQ(ch.b().iLimitValu, out) << on << " " << level;
  }

  uint8_t mask[kCoverMaskSize];
  // Neighbouring bytes differ in this pattern, so a mask copied with an offset would not compare
  // equal.
  for (size_t i = 0; i < sizeof mask; ++i) mask[i] = uint8_t(i * 7);
  ASSERT_EQ(SetVideoCover(h, mask), 0);
  EXPECT_EQ(std::memcmp(ch.b().CoverMask, mask, sizeof mask), 0);
  EXPECT_EQ(ch.b().MastotSet, kNewCoverMask);
  // A null mask gets the same answer as an unusable handle.
  EXPECT_EQ(SetVideoCover(h, nullptr), 1);

  comm_write(ch.b(), 0);
  ASSERT_EQ(SetRecMode(h, 1), 0);
  EXPECT_TRUE(comm_test(ch.b(), RecModeOn));
  EXPECT_EQ(ch.rec.high_definition, 1);
  EXPECT_TRUE(ch.rec.record_mode);
  // The block's flag follows the whole word and the record's field its low byte, so for 0x100 the
  // two disagree.
  ASSERT_EQ(SetRecMode(h, 0x100), 0);  // a non-zero word whose low byte is 0
  EXPECT_TRUE(comm_test(ch.b(), RecModeOn));
  EXPECT_FALSE(ch.rec.record_mode);
  ASSERT_EQ(SetRecMode(h, 0), 0);
  EXPECT_FALSE(comm_test(ch.b(), RecModeOn));

  // SetRecMode writes this field too; it is zeroed so that the 1 checked below can come only from
  // HightdefinitionSet.
  ch.rec.high_definition = 0;
  ASSERT_EQ(HightdefinitionSet(h), 0);
  EXPECT_TRUE(comm_test(ch.b(), D1Request));
  EXPECT_EQ(ch.rec.high_definition, 1);
  ASSERT_EQ(whhh(h), 0);
  EXPECT_TRUE(comm_test(ch.b(), StreamOn));
  ASSERT_EQ(ChannelReset(h), 0);
  EXPECT_TRUE(comm_test(ch.b(), ResetRequest));

  // StartMotionDetection copies the library-wide message number into the record, and
  // StopMotionDetection sets that copy back to 0.
  library().notify_message.store(5024);
  ASSERT_EQ(StartMotionDetection(h), 0);
  EXPECT_TRUE(comm_test(ch.b(), MotionDetectOn));
  EXPECT_EQ(ch.rec.motion_message, 5024u);
  EXPECT_TRUE(ch.rec.motion_on);
  ASSERT_EQ(StopMotionDetection(h), 0);
  EXPECT_FALSE(comm_test(ch.b(), MotionDetectOn));
  EXPECT_EQ(ch.rec.motion_message, 0u);
  EXPECT_FALSE(ch.rec.motion_on);
  // The number belongs to the library and not to this channel, so it is put back for whatever runs
  // next.
  library().notify_message.store(0);

  ASSERT_EQ(AdjustMotionDetectPrecision(h, 37, 0, 0), 0);
  EXPECT_EQ(ch.b().MotionValu, 37);
  EXPECT_TRUE(comm_test(ch.b(), PrecisionChanged));

  for (uint32_t i = 0; i < kMotionGridBytes; ++i) ch.b().MotionGrid[i] = uint8_t(i);
  // Four bytes longer than the grid and filled with 0xEE, so that a copy running past the end
  // changes the first spare byte.
  uint8_t grid[kMotionGridBytes + 4];
  std::memset(grid, 0xEE, sizeof grid);
  ASSERT_EQ(MotionAnalyzer(h, grid, 0, 0), 0);
  EXPECT_EQ(std::memcmp(grid, ch.b().MotionGrid, kMotionGridBytes), 0);
  EXPECT_EQ(grid[kMotionGridBytes], 0xEE);  // exactly 396 bytes

  ch.b().CodeTime = 1234;
  ch.b().ZoomCoverTime = 5678;
  uint32_t a = 0, b = 0;
  // The first output is ZoomCoverTime and the second CodeTime; the differing values would reveal
  // an exchange.
  GetTimSta(h, &a, &b);
  EXPECT_EQ(a, 5678u);
  EXPECT_EQ(b, 1234u);

  // Only the no-video bit makes the answer 1. A failed two-wire transfer sets another bit of the
  // same word and must not look like a lost picture.
  ch.b().ErrorFlag = kErrorNoVideo | kErrorIic;
  EXPECT_EQ(GetVideoSignal(h), 1);
  ch.b().ErrorFlag = kErrorIic;
  EXPECT_EQ(GetVideoSignal(h), 0);

  // The flag is inverted: 0 sets OsdOff, and a non-zero value such as 7 clears it.
  ASSERT_EQ(SetOsd(h, 0), 0);
  EXPECT_TRUE(comm_test(ch.b(), OsdOff));
  ASSERT_EQ(SetOsd(h, 7), 0);
  EXPECT_FALSE(comm_test(ch.b(), OsdOff));
}

TEST_F(ChannelOps, CloseChangesOnlyAnArmedChannelAndOpenLetsItGo) {
  FakeChannel ch;
  comm_write(ch.b(), PreviewOn | MotionDetectOn);
  // Opening starts the encoder; closing a channel never armed only stops it.
  EXPECT_EQ(ChannelOpen(FakeChannel::kIndex), ch.handle());
  // Opening adds the two encoder bits and leaves those already set.
  EXPECT_EQ(comm_flags(ch.b()), PreviewOn | MotionDetectOn | StreamOn | AudioEncodeOn);
  EXPECT_TRUE(ch.rec.channel_open);
  ASSERT_EQ(ChannelClose(ch.handle()), 0);  // never armed
  EXPECT_EQ(comm_flags(ch.b()), PreviewOn | MotionDetectOn);
  EXPECT_FALSE(ch.rec.channel_open);
  EXPECT_EQ(ch.b().ExitDspFlag, 0);
  EXPECT_FALSE(ch.rec.service_suspended.load());
  // Set by hand, because the close above removed it and the armed close should have a running
  // stream to stop.
  comm_set(ch.b(), StreamOn);

  ch.rec.stream_armed = true;
  ASSERT_EQ(ChannelClose(ch.handle()), 0);
  // Closing an armed channel also ends the preview, and only motion detection is left. It also
  // sets ExitDspFlag to -1 and suspends the service, neither of which the unarmed close did.
  EXPECT_EQ(comm_flags(ch.b()), uint32_t(MotionDetectOn));
  EXPECT_EQ(ch.b().ExitDspFlag, -1);
  EXPECT_FALSE(ch.rec.stream_armed);
  EXPECT_TRUE(ch.rec.service_suspended.load());

  EXPECT_EQ(ChannelOpen(FakeChannel::kIndex), ch.handle());
  // Opening lifts the suspension but does not bring the preview back.
  EXPECT_FALSE(ch.rec.service_suspended.load());
  EXPECT_EQ(comm_flags(ch.b()), MotionDetectOn | StreamOn | AudioEncodeOn);
}

// Plays the processor's side of the detect requests and two-wire transfers.
class Responder {
 public:
  using Step = std::function<void(DspSharedBlock&)>;
  // The step runs on its own thread, about once a millisecond, at the same time as the call under
  // test. It must therefore use the atomic word helpers, and whatever it captures has to be
  // declared before the Responder so that it outlives the thread.
  Responder(DspSharedBlock& b, Step step) : thread_([&b, step](std::stop_token st) {
      while (!st.stop_requested()) {
        step(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }) {}

 private:
  // Its destructor requests the stop and joins, so once a Responder is gone no step touches the
  // block any more.
  std::jthread thread_;
};

// The answer word is preset to the opposite of the coming answer. A call that read it without
// waiting for the request bit to be cleared would return the wrong value in both rounds.
TEST_F(ChannelOps, DetectTakesTheAnswerOnlyAfterTheProcessorTookTheRequest) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    FakeChannel ch;
    // A stale answer from an earlier request.
    word_store(ch.b().BusyFlag, answer ? 0u : kBusyDetectAnswer);
    std::atomic<int> seen{0};
    Responder r(ch.b(), [&](DspSharedBlock& b) {
      uint32_t f = comm_flags(b);
      if (!(f & (FrDetectRequest | BeDetectRequest))) return;
      // The counter's old value is compared, so sights 0 to 29 are ignored and the 31st is
      // answered.
      if (seen.fetch_add(1) < 30) return;  // takes its time
      uint8_t result[kDetectResultSize];
      for (uint32_t i = 0; i < kDetectResultSize; ++i) result[i] = uint8_t(i + 1);
      for (uint32_t i = 0; i < kDetectResultSize; i += 4) {
        // The bytes are stored as whole atomic words, because the calling thread may read them
        // while this one writes.
        uint32_t w;
        std::memcpy(&w, result + i, 4);
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(b.DetectResult + i)).store(w);
      }
      word_store(b.BusyFlag, answer ? kBusyDetectAnswer : 0u);
      // Clearing the request comes last, since it tells the waiting call that result and answer
      // are ready. Done earlier, the call could still pick up the old ones.
      comm_clear(b, FrDetectRequest | BeDetectRequest);
      // Makes the next request wait its 30 sights as well.
      seen.store(0);
    });
    EXPECT_EQ(FrDetect(ch.handle()), answer ? 1 : 0);
    // The Responder has left the right answer in the word, so the opposite one is planted again
    // for BeDetect.
    word_store(ch.b().BusyFlag, answer ? 0u : kBusyDetectAnswer);
    uint8_t out[kDetectResultSize] = {};
    EXPECT_EQ(BeDetect(ch.handle(), out), answer ? 1 : 0);
    // The 48 result bytes, 1 to 48, are handed over for either answer, also when the call returns
    // 0.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[47], 48);
    EXPECT_FALSE(ch.rec.detect_pending.load());
  }
}

// With no Responder the request is never taken, and both calls have to end by their own time
// limit.
TEST_F(ChannelOps, DetectGivesUpWithinItsBound) {
  FakeChannel ch;
  word_store(ch.b().BusyFlag, 0u);
  auto t0 = std::chrono::steady_clock::now();
  // The answer word says 0, so the 1 shows that a time-out is reported as 1 and not read from that
  // word.
  EXPECT_EQ(FrDetect(ch.handle()), 1);
  uint8_t out[kDetectResultSize] = {};
  EXPECT_EQ(BeDetect(ch.handle(), out), 1);
  // Two waits of 300 ms are expected; the wide margin keeps a busy machine from failing the test.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_FALSE(comm_test(ch.b(), FrDetectRequest | BeDetectRequest));  // withdrawn
  EXPECT_FALSE(ch.rec.detect_pending.load());
}

TEST_F(ChannelOps, TwoWireTransfers) {
  // The failed transfers are looked up in the log at the end, so verbose mode is on until then.
  set_verbose(true);
  FakeChannel ch;
  const int h = ch.handle();
  std::atomic<bool> fail{false};
  std::atomic<uint32_t> last_word{0};
  {
    Responder r(ch.b(), [&](DspSharedBlock& b) {
      if (!(word_load(b.IICCommFlag) & kIicPending)) return;
      uint32_t w = word_load(b.IICRwFlmW);
      last_word.store(w);
      if (fail.load()) {
        // Set before the pending bit is cleared below, because the caller looks at the error and
        // the data as soon as that bit is gone.
        word_fetch_or(b.ErrorFlag, kErrorIic);
      } else {
        word_fetch_and(b.ErrorFlag, ~kErrorIic);
        if (w & kIicReadBit) word_store(b.IICRwFlmW, (w & 0xFFFFFF00u) | 0x5A);
      }
      word_fetch_and(b.IICCommFlag, ~kIicPending);
    });
    int32_t v = -1;
    ASSERT_EQ(iicRead(h, 0x30, 3, &v), 0);
    EXPECT_EQ(v, 0x5A);
    // Read bit, address, sub-address and data byte share one word: here 0x80300300.
    EXPECT_EQ(last_word.load(), 0x80000000u | (0x30u << 16) | (3u << 8));
    EXPECT_EQ(ch.b().Addres, 0x30u);
    EXPECT_EQ(ch.b().SubsAddr, 3u);
    // Only the low byte of the value is sent: 0x1C7 goes out as 0xC7, which makes the word
    // 0x003002C7.
    ASSERT_EQ(iicWrite(h, 0x30, 2, 0x1C7), 0);
    EXPECT_EQ(last_word.load(), (0x30u << 16) | (2u << 8) | 0xC7u);

    fail.store(true);
    // A marker: a failed read must leave the caller's variable alone.
    v = 77;
    EXPECT_EQ(iicRead(h, 0x44, 9, &v), -1);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(iicWrite(h, 0x44, 9, 1), -1);
  }
  // Nobody answers: -1 after the polls, never the stale value with 0.
  word_store(ch.b().ErrorFlag, 0u);
  // If the call did not notice that nobody answered, it would return the low byte 0x78 of this
  // word. The error word was cleared just before, so the -1 has to come from the polls running
  // out.
  word_store(ch.b().IICRwFlmW, 0x12345678u);
  int32_t v = 77;
  EXPECT_EQ(iicRead(h, 0x30, 0, &v), -1);
  EXPECT_EQ(v, 77);
  // The request is withdrawn after the last poll, so that a processor answering late does not
  // carry it out.
  EXPECT_EQ(word_load(ch.b().IICCommFlag) & kIicPending, 0u);
  set_verbose(false);
  std::string log = current_folder_file("DspSta.txt");
  // The log gives addresses in decimal: 0x44 is 68 and 0x30 is 48.
  EXPECT_NE(log.find("IICRWerr30,addr(68),subaddr(9)"), std::string::npos) << log;
  EXPECT_NE(log.find("IICRWerr30,addr(48),subaddr(0)"), std::string::npos) << log;
}

// Runs against the simulated processors, which answer in their own time. The configuration and the
// fault are set before apply_config and InitDSPs.
TEST_F(ChannelOps, SimulatedBoard) {
  config_.detect_answer = true;
  for (int i = 0; i < 48; ++i) config_.detect_result[i] = uint8_t(0xA0 + i);
  simhw::ProcessorFaults no_video;
  no_video.no_signal = true;
  // Index 3, so it is handle 4 that reports the missing video further down.
  set_faults(3, no_video);
  simhw::alarm_chips_reset();
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  // Taken before the channel is opened; the wait below ends at the first picture beyond this
  // count.
  const uint64_t coded = simhw::encoding_counters(0).pictures_encoded;
  ASSERT_EQ(ChannelOpen(0), 1);
  // Opening starts the encoder; its set-up delays the processor's answers
  // for a moment, longer than this test's short bound on transfers.
  ASSERT_TRUE(enctest::eventually([&] { return simhw::encoding_counters(0).pictures_encoded > coded; }));

  uint32_t standard = 0;
  int32_t a, b, c, d;
  ASSERT_EQ(GetVideoPara(1, &standard, &a, &b, &c, &d), 0);
  EXPECT_EQ(standard, kStdCodePal);

  // The alarm chip on the card's first channel.
  int32_t v = 0;
  ASSERT_EQ(iicRead(1, simhw::kAlarmChipAddress, 0, &v), 0);
  EXPECT_EQ(v, simhw::kAlarmChipKind);
  ASSERT_EQ(iicWrite(1, simhw::kAlarmChipAddress, 2, 0x05), 0);
  EXPECT_EQ(simhw::alarm_chip_outputs(0), 0x05);
  v = 99;
  EXPECT_EQ(iicRead(2, simhw::kAlarmChipAddress, 0, &v), -1);  // no chip behind channel 2
  EXPECT_EQ(v, 99);

  EXPECT_EQ(FrDetect(1), 1);
  uint8_t result[48] = {};
  EXPECT_EQ(BeDetect(2, result), 1);
  EXPECT_EQ(result[0], 0xA0);
  EXPECT_EQ(result[47], 0xA0 + 47);

  // Polled, because the processor reports the missing signal on its own and not necessarily by the
  // time InitDSPs returns.
  EXPECT_TRUE(enctest::eventually([] { return GetVideoSignal(4) == 1; }));
  EXPECT_EQ(GetVideoSignal(1), 0);

  // The processor takes the settings' one-shot bits.
  ASSERT_EQ(SetVideoPara(1, 10, 200, 250, 0), 0);
  ASSERT_EQ(SetRotateAngle(1, -1), 0);
  DspSharedBlock* blk = record(0)->block();
  // The calls only raise the bits and return; the running program clears them later, so the check
  // has to wait for it.
  EXPECT_TRUE(enctest::eventually([&] { return !comm_test(*blk, VideoParaChanged | RotateRequest); }));
}

}  // namespace
