// Edge cases of the decoder instance, the bitstream, reconstruction, the
// loop filter and motion compensation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ravplaym4/decoder/decoder_internal.h"
#include "ravplaym4/decoder/picture_decoder.h"
#include "ravplaym4/decoder/tools/reference_decoder.h"
#include "ravplaym4/decoder/tools/test_encoder.h"

namespace {

using testenc::BitWriter;

DecoderParams params(int w = 352, int h = 288, int qpel = 0, int quality = 0) {
  return DecoderParams{15, 15, 20, 25, qpel, quality, w, h, 0x10001};
}

struct DecoderPtr {
  PictureDecoder* d;
  explicit DecoderPtr(const DecoderParams& p) : d(CreatePictureDecoder(&p)) {}
  ~DecoderPtr() { DestroyPictureDecoder(d); }
};

std::vector<uint8_t> block_of(std::vector<std::vector<uint8_t>> payloads) {
  return testenc::pack_sub_blocks(payloads);
}

size_t picture_bytes(const PictureDecoder* d) { return size_t(d->width) * d->height * 3 / 2; }

// An intra picture whose every macroblock codes nothing: flat 128.
std::vector<uint8_t> flat_intra(const PictureDecoder* d, uint32_t cbp_code = 31) {
  BitWriter w;
  for (int i = 0; i < (d->width / 16) * (d->height / 16); ++i) {
    w.code(cbp_code);
    if (cbp_code == 0)  // all coded, every block empty: 16 x 2 + 8 end codes
      for (int k = 0; k < 40; ++k) w.code(0);
  }
  return w.finish();
}

// --- Instance ------------------------------------------------------------------

TEST(DecoderInstance, CreationChecksAndLimitsTheSize) {
  struct Case { int w, h; bool ok; int want_w, want_h; };
  const Case cases[] = {{352, 290, false, 0, 0}, {1024, 288, true, 352, 288}, {704, 576, true, 704, 576},
                        {720, 608, true, 720, 288}, {-16, 144, true, 352, 144}, {176, 144, true, 176, 144}};
  for (const Case& c : cases) {
    DecoderPtr d(params(c.w, c.h));
    ASSERT_EQ(d.d != nullptr, c.ok) << c.w << "x" << c.h;
    if (!c.ok) continue;
    EXPECT_EQ(d.d->width, c.want_w);
    EXPECT_EQ(d.d->height, c.want_h);
    EXPECT_EQ(d.d->b_mode, 2);
  }
  EXPECT_EQ(CreatePictureDecoder(nullptr), nullptr);
  DestroyPictureDecoder(nullptr);
}

TEST(DecoderInstance, SettersCheckTheirArguments) {
  DecoderPtr d(params());
  EXPECT_FALSE(SetQuantisers(nullptr, 1, 2, 3));
  EXPECT_FALSE(SetPictureQuality(nullptr, 1));
  EXPECT_FALSE(SetBPictureMode(nullptr, 1));
  EXPECT_TRUE(SetBPictureMode(d.d, 1));
  EXPECT_FALSE(SetBPictureMode(d.d, 3));
  EXPECT_FALSE(SetBPictureMode(d.d, -1));
  EXPECT_EQ(d.d->b_mode, 1);
  // Quantisers outside 0..31 are clamped, never used as table indices.
  EXPECT_TRUE(SetQuantisers(d.d, -5, 40, 99));
  EXPECT_EQ(d.d->intra_quantiser, 0);
  EXPECT_EQ(d.d->inter_quantiser, 31);
  EXPECT_EQ(d.d->bidirectional_quantiser, 31);
  DecoderParams p = params();
  p.intra_quantiser = 1000, p.bidirectional_quantiser = -1;
  DecoderPtr e(p);
  EXPECT_EQ(e.d->intra_quantiser, 31);
  EXPECT_EQ(e.d->bidirectional_quantiser, 0);
}

TEST(DecoderInstance, BlockTypesAndLengths) {
  DecoderPtr d(params(176, 144));
  const size_t n = picture_bytes(d.d);
  std::vector<uint8_t> out(3 * n, 0xEE);
  const auto intra = flat_intra(d.d);
  struct Case { int type; std::vector<std::vector<uint8_t>> payloads; int32_t length_override; int want; };
  const Case cases[] = {
      {kBlockNoVideo, {intra, intra}, -1, 0},
      {0x1006, {intra}, -1, 0},
      {0, {intra}, -1, 0},
      {kBlockIntra, {intra}, 262145, 0},
      {kBlockIntra, {intra}, -1000, 0},
      {kBlockIntra, {intra}, -1, 1},
      {kBlockThreeIntra, {intra, intra, intra}, -1, 3},
  };
  for (const Case& c : cases) {
    std::fill(out.begin(), out.end(), 0xEE);
    std::vector<uint8_t> sub = block_of(c.payloads);
    if (c.length_override != -1) std::memcpy(&sub[16], &c.length_override, 4);
    if (c.length_override > 0) sub.resize(sub.size() + size_t(c.length_override));
    EXPECT_EQ(DecodeBlock(d.d, sub.data(), c.type, out.data()), c.want) << std::hex << c.type;
    if (c.want == 0) EXPECT_EQ(out[0], 0xEE) << "nothing written";
    for (int i = 0; i < c.want; ++i) EXPECT_EQ(out[i * n + 77], 128);
  }
  EXPECT_EQ(DecodeBlock(nullptr, out.data(), kBlockIntra, out.data()), 0);
}

TEST(DecoderInstance, ReferencesStartMidGrey) {
  constexpr int kMacroblocks = (176 / 16) * (144 / 16);
  // A predicted picture whose first skip count covers the whole picture.
  BitWriter p;
  p.code(uint32_t(kMacroblocks));
  const std::vector<uint8_t> predicted = p.finish();
  // A bidirectional picture of uncoded macroblocks averaging both references.
  BitWriter b;
  for (int i = 0; i < kMacroblocks; ++i) b.code(1), b.code(0);
  const std::vector<uint8_t> bidirectional = b.finish();
  struct Case {
    int type;
    std::vector<std::vector<uint8_t>> payloads;
    int want;
  } cases[] = {
      {kBlockPredicted, {predicted}, 1},
      {kBlockPredictedB, {predicted, bidirectional, bidirectional}, 3},
  };
  for (const Case& c : cases) {
    // A new decoder for each case: its references were never written.
    DecoderPtr d(params(176, 144));
    const auto sub = block_of(c.payloads);
    std::vector<uint8_t> out(picture_bytes(d.d) * 3, 0xEE);
    ASSERT_EQ(DecodeBlock(d.d, sub.data(), c.type, out.data()), c.want);
    for (size_t i = 0; i < picture_bytes(d.d) * size_t(c.want); ++i) ASSERT_EQ(out[i], 128) << c.type << " at " << i;
  }
}

// A P+2B block decoded in modes 0, 1 and 2 gives the predicted picture last,
// and the next predicted picture predicts from it in every mode.
TEST(DecoderInstance, BPictureModesAndOutputOrder) {
  testenc::Settings s;
  s.width = 176, s.height = 144, s.quarter_pel = true, s.seed = 3;
  for (int mode = 0; mode <= 2; ++mode) {
    testenc::TestEncoder enc(s);
    DecoderPtr d(params(176, 144, 1));
    ASSERT_TRUE(SetBPictureMode(d.d, mode));
    const size_t n = picture_bytes(d.d);
    std::vector<uint8_t> out(3 * n);
    int t = 0;
    auto f = [&] { return testenc::synthetic_frame(176, 144, t++); };
    auto e = enc.intra(f());
    ASSERT_EQ(DecodeBlock(d.d, block_of(e.payloads).data(), kBlockIntra, out.data()), 1);
    auto b1 = f(), b2 = f(), p = f();
    e = enc.predicted_b(p, b1, b2);
    std::vector<std::vector<uint8_t>> payloads(e.payloads.begin(), e.payloads.begin() + 1 + mode);
    ASSERT_EQ(DecodeBlock(d.d, block_of(payloads).data(), kBlockPredictedB, out.data()), mode + 1);
    for (int i = 0; i < mode; ++i)
      EXPECT_TRUE(std::equal(out.begin() + i * n, out.begin() + (i + 1) * n, e.pictures[i].begin())) << mode;
    EXPECT_TRUE(std::equal(out.begin() + mode * n, out.begin() + (mode + 1) * n, e.pictures[2].begin())) << mode;
    e = enc.predicted(f());
    ASSERT_EQ(DecodeBlock(d.d, block_of(e.payloads).data(), kBlockPredicted, out.data()), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, e.pictures[0].begin())) << mode;
  }
}

// --- Bitstream -----------------------------------------------------------------

struct Reader {
  std::vector<uint8_t> buf;
  ravdec::BitReader r;
  explicit Reader(std::vector<uint8_t> bytes) : buf(std::move(bytes)) {
    buf.resize(std::max<size_t>(buf.size(), 1));
    r.buffer = buf.data();
    ravdec::reader_start(r, int(buf.size()));
  }
};

std::vector<uint8_t> bits_of(const char* s) {
  BitWriter w;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') w.bits(uint32_t(*s - '0'), 1);
  return w.finish();
}

TEST(Bitstream, CodeNumbers) {
  struct Case { const char* bits; std::vector<uint32_t> codes; };
  const Case cases[] = {
      {"1", {0}},
      {"010", {1}},
      {"011", {2}},
      {"00100", {3}},
      {"1 010 011 00100 00111", {0, 1, 2, 3, 6}},
      // 16 zeros, marker, 16 info bits: 65535 + info, modulo 65,536.
      {"0000000000000000 1 0000000000000011", {2}},
      // More than 16 zeros: the 17th bit is taken as the marker whatever it is.
      {"0000000000000000 0 0000000000000000 1", {65535, 0}},
  };
  for (const Case& c : cases) {
    Reader rd(bits_of(c.bits));
    for (uint32_t want : c.codes) EXPECT_EQ(ravdec::read_code(rd.r), want) << c.bits;
  }
  // Past the end of the payload every bit is zero: 16 zeros + marker + info.
  Reader rd({0x80});
  EXPECT_EQ(ravdec::read_code(rd.r), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ravdec::read_code(rd.r), 65535u);
  // Signed values 0, 1, -1, 2, -2, 3 for code numbers 0..5.
  BitWriter w;
  for (uint32_t n = 0; n < 6; ++n) w.code(n);
  Reader sv(w.finish());
  for (int want : {0, 1, -1, 2, -2, 3}) EXPECT_EQ(ravdec::read_signed(sv.r), want);
}

TEST(Bitstream, LevelRunTablesFollowTheRule) {
  ravdec::build_level_run_tables();
  for (int dbl = 0; dbl < 2; ++dbl) {
    const ravdec::CodeEntry* t = dbl ? ravdec::double_scan_table() : ravdec::single_scan_table();
    for (unsigned n = 1; n < 65536; ++n) {
      int level, run;
      refdec::level_run(n, dbl, &level, &run);
      ASSERT_EQ(t[n].level, level) << n << " " << dbl;
      ASSERT_EQ(t[n].run, run) << n << " " << dbl;
    }
  }
  const ravdec::CodeEntry* s = ravdec::single_scan_table();
  EXPECT_EQ(s[1].level, 1);
  EXPECT_EQ(s[2].level, -1);
  EXPECT_EQ(s[3].run, 1);
  EXPECT_EQ(s[7].level, 2);
  const ravdec::CodeEntry* d = ravdec::double_scan_table();
  EXPECT_EQ(d[5].level, 2);
  EXPECT_EQ(d[5].run, 0);
  EXPECT_EQ(d[29].level, 9);
}

TEST(Bitstream, ScansWrapAndHalves) {
  ravdec::build_level_run_tables();
  // Single scan: level 1 at position 14, then a run of 5 carries the position
  // to 20: coefficient index scan[20 mod 16] = scan[4] = 5, and the block ends.
  {
    BitWriter w;
    w.code(uint32_t(testenc::code_for(1, 14, false)));
    w.code(uint32_t(testenc::code_for(3, 5, false)));
    w.code(uint32_t(testenc::code_for(1, 0, false)));  // belongs to what follows
    Reader rd(w.finish());
    int16_t coef[16] = {};
    ravdec::read_single_scan(rd.r, ravdec::single_scan_table(), coef);
    EXPECT_EQ(coef[ravdec::kSingleScan[14]], 1);
    EXPECT_EQ(coef[5], 3);
    EXPECT_EQ(ravdec::read_code(rd.r), uint32_t(testenc::code_for(1, 0, false)));
  }
  // Double scan: a first half that fills positions 0..7 runs straight into
  // the second half, which has its own end code.
  {
    BitWriter w;
    for (int i = 0; i < 8; ++i) w.code(uint32_t(testenc::code_for(i + 1, 0, true)));
    w.code(uint32_t(testenc::code_for(-2, 1, true)));  // position 9
    w.code(0);
    w.code(5);
    Reader rd(w.finish());
    int16_t coef[16] = {};
    ravdec::read_double_scan(rd.r, ravdec::double_scan_table(), coef);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(coef[ravdec::kDoubleScan[i]], i + 1);
    EXPECT_EQ(coef[ravdec::kDoubleScan[9]], -2);
    EXPECT_EQ(ravdec::read_code(rd.r), 5u);
  }
}

TEST(Bitstream, CodedBlockValues) {
  // Code 31 (nothing coded) and code 0 (everything coded, every block empty)
  // both give a flat picture of 128.
  for (uint32_t code : {31u, 0u}) {
    DecoderPtr d(params(176, 144));
    const auto sub = block_of({flat_intra(d.d, code)});
    std::vector<uint8_t> out(picture_bytes(d.d));
    ASSERT_EQ(DecodeBlock(d.d, sub.data(), kBlockIntra, out.data()), 1);
    for (uint8_t v : out) ASSERT_EQ(v, 128) << code;
  }
}

// A predicted picture built by hand: skips, an inter macroblock of type 2,
// displacements limited at the picture edge and stored in the tables.
TEST(Bitstream, PredictedPictureSyntax) {
  DecoderPtr d(params(720, 576));
  refdec::ReferenceDecoder ref(720, 576, false, false);
  const int mbs = 45 * 36;
  testenc::TestEncoder enc(testenc::Settings{720, 576});
  auto e = enc.intra(testenc::synthetic_frame(720, 576, 0));
  std::vector<uint8_t> out(picture_bytes(d.d));
  ASSERT_EQ(DecodeBlock(d.d, block_of(e.payloads).data(), kBlockIntra, out.data()), 1);
  ref.decode_block(e.payloads, kBlockIntra);
  BitWriter w;
  w.code(0);               // no skip: macroblock 0 is coded
  w.code(2), w.code(31);   // type 2 is inter; nothing coded
  w.code(0);               // whole-pixel
  w.signed_value(0), w.signed_value(200);  // 200 pixels right
  w.code(0);               // macroblock 1 coded
  w.code(0), w.code(31), w.code(3);
  w.signed_value(-9), w.signed_value(-40);  // limited to (0, 0)
  w.code(uint32_t(mbs - 2));  // the rest skipped
  const auto payload = w.finish();
  ASSERT_EQ(DecodeBlock(d.d, block_of({payload}).data(), kBlockPredicted, out.data()), 1);
  EXPECT_EQ(d.d->disp_x[0], -56);  // 200 stored in 8 bits
  EXPECT_EQ(d.d->disp_y[0], 0);
  EXPECT_EQ(d.d->disp_x[1], -16);
  EXPECT_EQ(d.d->disp_y[1], 0);
  EXPECT_EQ(d.d->disp_x[2], 0);
  const auto rp = ref.decode_block({payload}, kBlockPredicted);
  ASSERT_EQ(rp.size(), 1u);
  EXPECT_EQ(rp[0], out);
  // Macroblock 0 is the block 200 pixels to the right in the reference.
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) ASSERT_EQ(out[j * 720 + i], e.pictures[0][j * 720 + 200 + i]);
}

// --- Reconstruction ---------------------------------------------------------------

TEST(Reconstruction, DcOnlyResidualRoundsSymmetrically) {
  struct Case { int level, q, want; };
  const Case cases[] = {{1, 0, 1}, {-1, 0, -1}, {0, 5, 0}, {10, 15, 35}, {-10, 15, -35}, {30000, 31, 255}};
  for (const auto* set : {&ravdec::plain_routines(), ravdec::simd_routines()}) {
    if (!set) continue;
    for (const Case& c : cases) {
      alignas(16) int16_t coef[16] = {int16_t(c.level)};
      alignas(16) uint8_t pred[256];
      std::memset(pred, 100, sizeof pred);
      uint8_t dst[4 * 8] = {};
      set->ReconstructInterLuma4x4(coef, dst, pred, 16, c.q, 8);
      const long long v = 169LL * c.level * ravdec::kDequant[c.q];
      const int r = int(v >= 0 ? (v + (1 << 19)) >> 20 : -(((1 << 19) - v) >> 20));
      EXPECT_EQ(r == c.want || c.level == 30000, true) << c.level;
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(dst[i * 8 + k], ravdec::clip_pixel(100 + int16_t(r))) << c.level;
      for (int16_t x : coef) EXPECT_EQ(x, 0);  // cleared after use
    }
  }
}

TEST(Reconstruction, DcPredictions) {
  std::vector<uint8_t> plane(64 * 64, 0);
  EXPECT_EQ(ravdec::luma_dc_prediction(plane.data(), 64, 0, 0), 128);
  for (int r = 0; r < 4; ++r) plane[r * 64 + 3] = uint8_t(10 + r);  // left column of block (4, 0)
  EXPECT_EQ(ravdec::luma_dc_prediction(plane.data(), 64, 4, 0), (10 + 11 + 12 + 13 + 2) >> 2);
  for (int c = 0; c < 4; ++c) plane[3 * 64 + c] = 40;  // row above block (0, 4)
  EXPECT_EQ(ravdec::luma_dc_prediction(plane.data(), 64, 0, 4), 40);
  // Chroma of a macroblock in the top row: left averages in both columns.
  std::vector<uint8_t> c(32 * 32, 0);
  for (int r = 0; r < 8; ++r) c[r * 32 + 7] = r < 4 ? 20 : 60;
  int dc[4];
  ravdec::chroma_dc_prediction(c.data(), 32, 8, 0, dc);
  EXPECT_EQ(dc[0], 20);
  EXPECT_EQ(dc[1], 20);
  EXPECT_EQ(dc[2], 60);
  EXPECT_EQ(dc[3], 60);
  ravdec::chroma_dc_prediction(c.data(), 32, 0, 0, dc);
  EXPECT_EQ(dc[0], 128);
  EXPECT_EQ(dc[3], 128);
}

// --- Loop filter -----------------------------------------------------------------

struct FilterPicture {
  std::vector<uint8_t> mem;
  DecodedPicture pic;
  int w = 64, h = 64;
  FilterPicture() : mem(size_t(64) * 64 * 3 / 2) {
    pic = {mem.data(), mem.data(), mem.data() + 64 * 64 * 5 / 4, mem.data() + 64 * 64};
  }
  uint8_t& y(int c, int r) { return pic.y[r * w + c]; }
};

TEST(LoopFilter, ThresholdsAndEdges) {
  for (const auto* set : {&ravdec::plain_routines(), ravdec::simd_routines()}) {
    if (!set) continue;
    // A clean vertical step of 100 at column 16 is filtered at quantiser 29
    // (alpha 128) and left at quantiser 20 (alpha 30).
    for (int q : {29, 20, 5}) {
      FilterPicture f;
      for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) f.y(c, r) = c < 16 ? 50 : 150;
      std::memset(f.pic.cb, 80, 32 * 32), std::memset(f.pic.cr, 80, 32 * 32);
      set->LoopFilterMacroblock(f.pic, 16, 16, 64, q);
      const bool changed = f.y(15, 20) != 50 || f.y(16, 20) != 150;
      EXPECT_EQ(changed, q == 29) << q;
      if (q == 29) {
        // At most the two rightmost columns of the left neighbour change.
        for (int c = 0; c < 14; ++c) EXPECT_EQ(f.y(c, 20), 50);
        EXPECT_NE(f.y(15, 20), 50);
      }
    }
    // Macroblocks of the top row and the left column stay untouched.
    for (auto [x, y] : {std::pair{0, 16}, std::pair{16, 0}}) {
      FilterPicture f;
      for (size_t i = 0; i < f.mem.size(); ++i) f.mem[i] = uint8_t((i * 37) % 7 * 3);
      const auto before = f.mem;
      set->LoopFilterMacroblock(f.pic, x, y, 64, 31);
      EXPECT_EQ(f.mem, before);
    }
  }
}

TEST(LoopFilter, CorrectionLimits) {
  // q 19: alpha 26, beta 9, C0 2. With p2 = p1 = p0 and q0 = q1 = q2 both
  // sides qualify (ap = aq = 1), so d lies in -5..4: a computed -9 becomes
  // -5 and a computed 9 becomes 4.
  struct Case { int p, q, want_p0, want_q0; };
  const Case cases[] = {{100, 76, 95, 81}, {100, 123, 104, 119}, {100, 104, 102, 102}, {100, 126, 100, 126}};
  for (const auto* set : {&ravdec::plain_routines(), ravdec::simd_routines()}) {
    if (!set) continue;
    for (const Case& c : cases) {
      FilterPicture f;
      for (int r = 0; r < 64; ++r)
        for (int col = 0; col < 64; ++col) f.y(col, r) = col < 16 ? uint8_t(c.p) : uint8_t(c.q);
      std::memset(f.pic.cb, 80, 32 * 32), std::memset(f.pic.cr, 80, 32 * 32);
      set->LoopFilterMacroblock(f.pic, 16, 16, 64, 19);
      EXPECT_EQ(f.y(15, 18), c.want_p0) << c.p << " " << c.q;
      EXPECT_EQ(f.y(16, 18), c.want_q0) << c.p << " " << c.q;
    }
  }
}

// --- Motion compensation -------------------------------------------------------------

struct RefPicture {
  std::vector<uint8_t> mem;
  DecodedPicture pic;
  int w, h;
  RefPicture(int width, int height, uint32_t seed) : mem(size_t(width) * height * 3 / 2), w(width), h(height) {
    uint32_t s = seed;
    for (auto& v : mem) s = s * 1103515245u + 12345u, v = uint8_t(s >> 24);
    pic = {mem.data(), mem.data(), mem.data() + width * height * 5 / 4, mem.data() + width * height};
  }
};

TEST(MotionCompensation, EdgeRules) {
  RefPicture r(64, 48, 9);
  for (const auto* set : {&ravdec::plain_routines(), ravdec::simd_routines()}) {
    if (!set) continue;
    alignas(16) uint8_t a[256], b[256];
    for (auto [p1, p2] : {std::pair{1, 2}, std::pair{5, 6}, std::pair{7, 8}}) {
      set->PredictLumaHalfPel(r.pic, a, 64, 48, 0, 16, p1);
      set->PredictLumaHalfPel(r.pic, b, 64, 48, 0, 16, p2);
      EXPECT_EQ(0, std::memcmp(a, b, 256)) << p1 << " " << p2;
    }
    set->PredictLumaHalfPel(r.pic, a, 64, 48, 48, 16, 2);
    for (int j = 0; j < 16; ++j)
      for (int i = 12; i < 16; ++i) EXPECT_EQ(a[j * 16 + i], r.pic.y[(16 + j) * 64 + 48 + i]);
    // Against the reference decoder for every position at every corner.
    refdec::Plane plane(64, 48, 0);
    std::memcpy(plane.px.data(), r.pic.y, 64 * 48);
    for (int pos = 0; pos <= 8; ++pos)
      for (auto [x, y] : {std::pair{0, 0}, std::pair{48, 32}, std::pair{17, 3}, std::pair{3, 29}}) {
        uint8_t want[256];
        refdec::predict_luma(plane, x, y, pos, 0, false, want);
        set->PredictLumaHalfPel(r.pic, a, 64, 48, x, y, pos);
        EXPECT_EQ(0, std::memcmp(a, want, 256)) << pos << " at " << x << "," << y;
        for (int s = 1; s <= 8; ++s) {
          refdec::predict_luma(plane, x, y, pos, s, true, want);
          ravdec::PredictLumaQuarterPel(r.pic, a, 64, 48, x, y, pos, s);
          EXPECT_EQ(0, std::memcmp(a, want, 256)) << pos << "/" << s << " at " << x << "," << y;
        }
      }
  }
}

TEST(MotionCompensation, DirectModePositions) {
  struct Case { int vx, index, want_f, want_b; };
  const Case cases[] = {{7, 1, 2, -4}, {7, 2, 4, -2}, {-7, 1, -2, 4}, {3, 1, 1, -2}, {-56, 2, -37, 18}};
  for (const Case& c : cases) {
    int fx, fy, bx, by;
    ravdec::direct_positions(320, 160, c.vx, 0, c.index, 3, 720, 576, &fx, &fy, &bx, &by);
    EXPECT_EQ(fx - 320, c.want_f) << c.vx << " " << c.index;
    EXPECT_EQ(bx - 320, c.want_b) << c.vx << " " << c.index;
    EXPECT_EQ(fy, 160);
    EXPECT_EQ(by, 160);
  }
}

// After an all-skipped predicted picture every displacement is zero, so an
// uncoded direct macroblock averages the two references in place.
TEST(MotionCompensation, DirectAfterAllSkipped) {
  DecoderPtr d(params(176, 144));
  testenc::TestEncoder enc(testenc::Settings{176, 144});
  std::vector<uint8_t> out(3 * picture_bytes(d.d));
  auto e = enc.intra(testenc::synthetic_frame(176, 144, 0));
  ASSERT_EQ(DecodeBlock(d.d, block_of(e.payloads).data(), kBlockIntra, out.data()), 1);
  e = enc.predicted(testenc::synthetic_frame(176, 144, 5));
  ASSERT_EQ(DecodeBlock(d.d, block_of(e.payloads).data(), kBlockPredicted, out.data()), 1);
  const std::vector<uint8_t> past(out.begin(), out.begin() + picture_bytes(d.d));
  BitWriter all_skip, direct;
  all_skip.code(99);
  for (int i = 0; i < 99; ++i) direct.code(0), direct.code(0);
  const auto sub = block_of({all_skip.finish(), direct.finish(), direct.finish()});
  ASSERT_EQ(DecodeBlock(d.d, sub.data(), kBlockPredictedB, out.data()), 3);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(d.d->disp_x[i], 0);
  const size_t n = picture_bytes(d.d);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(out[2 * n + i], past[i]);  // the all-skipped picture copies its reference
    ASSERT_EQ(out[i], past[i]);          // the average of two equal pictures
  }
}

}  // namespace
