// The early build's picture decoder against libavcodec: streams come from
// libavcodec's MPEG-4 encoder (the ffmpeg program), are rewritten to the early
// board's start codes by tools/mpeg4-early-stream, and must decode within
// 48 dB PSNR of libavcodec's own decode of the original stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "encboard/early/decoder/decoder.h"
#include "encboard/early/decoder/dsp.h"
#include "encboard/early/decoder/tables.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One 4:2:0 picture without row padding: y holds w * h bytes, cb and cr a quarter of that each.
struct Planes {
  int w = 0, h = 0;
  Bytes y, cb, cr;
};

// A file that cannot be opened gives an empty result rather than an error, so a missing output
// shows up later as a wrong picture count.
Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// q has two uses that must agree: it is the encoder's fixed quantiser and the strength at which
// check_stream filters the reference pictures. gop is the distance between key pictures, so a case
// with gop 6 and 8 frames has a second key picture at index 6.
struct StreamCase {
  const char* name;
  int w, h;
  int q;
  int gop;
  int frames;
  std::vector<std::string> options;  // more encoder options
  const char* source = "testsrc2";
};

// Found by gtest through the argument's namespace; a failing case is then reported by its name
// instead of as a dump of bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// pictures[n] and reference[n] are the same picture. This pairing by index relies on the encoder
// making no B pictures, since coding order and display order are then equal.
struct Stream {
  std::vector<Bytes> pictures;     // early start codes, one VOP each
  std::vector<Planes> reference;   // libavcodec's decode of the original
  int w = 0, h = 0;
};

// Encodes, decodes with libavcodec and rewrites; fails the test on an error.
// One encoder thread: more would split pictures into video packets, which the
// early board never sends.
Stream make_stream(const fs::path& dir, const StreamCase& c) {
  Stream s;
  s.w = c.w;
  s.h = c.h;
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  const fs::path m4v = dir / (std::string(c.name) + ".m4v");
  std::vector<std::string> enc = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  std::string(c.source) + "=size=" + size + ":rate=25",
                                  "-frames:v", std::to_string(c.frames), "-threads", "1", "-c:v", "mpeg4", "-bf",
                                  "0", "-flags", "+bitexact", "-q:v", std::to_string(c.q), "-g",
                                  std::to_string(c.gop)};
  // The extra options must come before the output name, because ffmpeg applies options to the
  // output file that follows them.
  enc.insert(enc.end(), c.options.begin(), c.options.end());
  enc.insert(enc.end(), {"-f", "m4v", m4v.string()});
  auto r = vqltest::run_program(enc);
  // EXPECT is used instead of ASSERT because a fatal assertion cannot return from a function that
  // yields a value. After an error the function goes on and may return short or empty vectors, so
  // callers check before they index.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const fs::path yuv = dir / (std::string(c.name) + ".yuv");
  // The reference comes from the file as the encoder wrote it, before the start codes are
  // rewritten. Raw yuv420p has no headers, so it can be cut into pictures by size alone.
  r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-flags", "+bitexact", "-i",
                            m4v.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv.string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const fs::path pics = dir / (std::string(c.name) + ".pictures");
  r = vqltest::run_program({MPEG4_EARLY_STREAM_TOOL, "--pictures", m4v.string(), pics.string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The rewriting tool numbers its files from 0000.bin, and the first missing number ends the
  // loop.
  for (int n = 0;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.bin", n);
    if (!fs::exists(pics / name)) break;
    s.pictures.push_back(read_file(pics / name));
  }
  const Bytes all = read_file(yuv);
  // Bytes per picture: 352 x 288 gives 101376 of luma and 2 x 25344 of chroma, 152064 in all. The
  // cast comes first so that the whole product is computed as size_t.
  const size_t frame = static_cast<size_t>(c.w) * c.h * 3 / 2;
  // The bound leaves out an incomplete picture at the end, which the count check below then
  // reports.
  for (size_t at = 0; at + frame <= all.size(); at += frame) {
    Planes p;
    p.w = c.w;
    p.h = c.h;
    const auto* f = all.data() + at;
    const size_t ys = static_cast<size_t>(c.w) * c.h;
    p.y.assign(f, f + ys);
    p.cb.assign(f + ys, f + ys + ys / 4);
    p.cr.assign(f + ys + ys / 4, f + ys + ys / 2);
    s.reference.push_back(std::move(p));
  }
  // check_stream stops at the shorter of the two lists, so a lost picture would go unnoticed
  // there; the counts are checked here.
  EXPECT_EQ(s.pictures.size(), static_cast<size_t>(c.frames));
  EXPECT_EQ(s.reference.size(), static_cast<size_t>(c.frames));
  return s;
}

// Peak signal-to-noise ratio over bytes; b must be at least as long as a. An error of exactly 1 in
// each byte gives 10 * log10(65025), about 48.1 dB, so the 48 dB limit of the tests allows a mean
// squared error of about 1.
double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  // Equal data would divide by zero; 99 stands for identical and is also the starting value of the
  // minima in check_stream.
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// The planes of a packed 4:2:2 picture (chroma from the first row of each pair).
Planes from_yuy2(const Bytes& out, int w, int h, int stride) {
  Planes p;
  p.w = w;
  p.h = h;
  p.y.resize(static_cast<size_t>(w) * h);
  p.cb.resize(p.y.size() / 4);
  p.cr.resize(p.y.size() / 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) {
      // Four bytes carry two pixels in the order Y, Cb, Y, Cr, so x counts pixel pairs here. Width
      // and height must be even.
      const uint8_t* d = out.data() + y * stride + 4 * x;
      p.y[y * w + 2 * x] = d[0];
      p.y[y * w + 2 * x + 1] = d[2];
      if (y % 2 == 0) {
        p.cb[(y / 2) * (w / 2) + x] = d[1];
        p.cr[(y / 2) * (w / 2) + x] = d[3];
      }
    }
  return p;
}

// Ties a decoder to a scope, so that it is released even when a fatal assertion leaves the test
// early. ctx is null when the size was refused.
struct Context {
  void* ctx;
  Context(int w, int h) : ctx(earlydec::init_decoder(w, h, nullptr)) {}
  ~Context() { earlydec::exit_decoder(ctx); }
};

// --- a plain reading of the post-filter, for filtering libavcodec's decode --

using Line = std::array<int, 10>;

// Filters one plane in place. A Line holds ten samples across a block edge, which lies between
// s[4] and s[5]; at most s[1] to s[8] change. Vertical edges are done for the whole plane first,
// then horizontal ones on the result. Swapping the passes would change the output, since the
// second reads what the first wrote.
void reference_filter_plane(Bytes& p, int w, int h, int qp) {
  // The strong filter for flat areas: a nine-tap low-pass over s[1] to s[8]. The flag horizontal
  // names the direction of the edge, not that of the filtering.
  auto smooth = [&](Line s, bool horizontal) {
    // Decides whether the outermost sample is close enough to its neighbour to serve as padding.
    // The limit itself counts as close for horizontal edges but not for vertical ones.
    auto keep = [&](int a, int b) { return horizontal ? std::abs(a - b) <= qp : std::abs(a - b) < qp; };
    std::array<int, 18> ext{};
    const int p0 = keep(s[0], s[1]) ? s[0] : s[1];
    const int p9 = keep(s[9], s[8]) ? s[9] : s[8];
    // The window reaches from -3 to 12, so positions below 1 and above 8 are padded with p0 and
    // p9. Index m is stored at m + 4 to keep it non-negative.
    for (int m = -4; m <= 13; ++m) ext[m + 4] = m < 1 ? p0 : m > 8 ? p9 : s[m];
    // The weights add up to 16, so a constant line stays as it is. For five samples of 10 and five
    // of 14, out[4] has 14 under weights 2, 2, 1 and 1: (160 + 24 + 8) / 16 = 12.
    const int b[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    Line out = s;
    for (int n = 1; n <= 8; ++n) {
      int sum = 0;
      for (int k = -4; k <= 4; ++k) sum += b[k + 4] * ext[n + k + 4];
      out[n] = (sum + 8) / 16;
    }
    return out;
  };
  // The weak filter for areas with detail: it moves only the two samples at the edge. a30 measures
  // the activity across the edge, a31 and a32 apply the same pattern inside the two blocks.
  auto deflt = [&](Line s) {
    const int a30 = 2 * (s[3] - s[6]) - 5 * (s[4] - s[5]);
    const int a31 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
    const int a32 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
    const int half = (s[4] - s[5]) / 2;
    // Half the step, cut toward zero, is the most either sample may move, so the two can meet but
    // not cross. A step below 2 leaves nothing to correct, and an a30 of 8 * qp or more is taken
    // for a real edge.
    if (half == 0 || std::abs(a30) >= 8 * qp) return s;
    // Only activity beyond that of the calmer neighbouring block counts. With 10s left and 30s
    // right and qp 8, a30 is 60 and the other two are 0, so d = floor((300 + 32) / 64) = 5 and the
    // edge samples become 15 and 25.
    const int d = static_cast<int>(std::floor((5.0 * (std::abs(a30) - std::min(std::abs(a31), std::abs(a32))) + 32) / 64));
    if (d <= 0) return s;
    int dd;
    // For a plain step a30 has the opposite sign of s[4] - s[5]. If the signs do not fit this, the
    // line is left alone. dd takes the sign of half, so the updates below pull both samples toward
    // each other.
    if (s[4] > s[5] && a30 < 0) {
      dd = std::min(d, half);
    } else if (s[4] < s[5] && a30 > 0) {
      dd = std::max(-d, half);
    } else {
      return s;
    }
    s[4] -= dd;
    s[5] += dd;
    return s;
  };
  // Counts how many of the seven neighbouring pairs in s[1] to s[8] differ by at most 1. The sum
  // over a group of lines chooses between the strong and the weak filter.
  auto near = [](const Line& s) {
    int n = 0;
    for (int i = 1; i <= 7; ++i) n += std::abs(s[i] - s[i + 1]) <= 1;
    return n;
  };
  auto px = [&](int x, int y) -> uint8_t& { return p[static_cast<size_t>(y) * w + x]; };
  // Starts at 8 because the border of the plane is no block edge. The line reaches to x + 4, so
  // the width must be a multiple of 8.
  for (int x = 8; x < w; x += 8)
    for (int y0 = 0; y0 < h; y0 += 4) {
      // Four rows are decided together, so all are read and counted before one is written back.
      std::array<Line, 4> lines{};
      int count = 0;
      for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 10; ++i) lines[r][i] = px(x - 5 + i, y0 + r);
        count += near(lines[r]);
      }
      for (int r = 0; r < 4; ++r) {
        Line out = lines[r];
        // At least 16 of the 28 pairs must be near for the strong filter. Whether the step is
        // small enough is then judged on the first row alone and applies to all four; if it is too
        // large, the rows stay unchanged and do not fall back to the weak filter.
        if (count >= 16) {
          if (std::abs(lines[0][1] - lines[0][8]) < 2 * qp) out = smooth(lines[r], false);
        } else {
          out = deflt(lines[r]);
        }
        for (int i = 0; i < 10; ++i) px(x - 5 + i, y0 + r) = static_cast<uint8_t>(out[i]);
      }
    }
  // Horizontal edges follow different rules: groups of eight columns, more than 32 of 56 near
  // pairs, and a step limit of 2 * qp that includes the limit and must hold in all eight columns.
  for (int y = 8; y < h; y += 8)
    for (int x0 = 0; x0 < w; x0 += 8) {
      std::array<Line, 8> lines{};
      int count = 0;
      bool flat = true;
      for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 10; ++i) lines[c][i] = px(x0 + c, y - 5 + i);
        count += near(lines[c]);
        flat = flat && std::abs(lines[c][1] - lines[c][8]) <= 2 * qp;
      }
      for (int c = 0; c < 8; ++c) {
        Line out = lines[c];
        if (count > 32) {
          if (flat) out = smooth(lines[c], true);
        } else {
          out = deflt(lines[c]);
        }
        for (int i = 0; i < 10; ++i) px(x0 + c, y - 5 + i) = static_cast<uint8_t>(out[i]);
      }
    }
}

// Takes the picture by value, so the caller's reference stays unfiltered. One qp for the whole
// picture is enough because the streams are encoded with a fixed quantiser.
Planes reference_filtered(Planes p, int qp) {
  reference_filter_plane(p.y, p.w, p.h, qp);
  reference_filter_plane(p.cb, p.w / 2, p.h / 2, qp);
  reference_filter_plane(p.cr, p.w / 2, p.h / 2, qp);
  return p;
}

// --- a plain reading of the RGB conversions ---------------------------------

int term(double c, int v, int offset) {
  // One product in units of 1/64. The sign of c is applied after rounding, which matters for the
  // last digit: for c = -0.391 and v = 0 the value is -3202.572, cut to -3202 and then negated to
  // 3202.
  const double x = std::fabs(c) * 64 * (v - offset) + 0.5;
  const int t = static_cast<int>(x);  // truncation toward zero
  return c < 0 ? -t : t;
}

// Writes the picture into a buffer filled with 0xEE, so that comparing whole buffers also shows
// bytes the decoder should have left alone. start receives the offset of the first picture row.
Bytes reference_convert(const Planes& p, int format, bool flip, int stride, size_t buffer_size,
                        size_t* start) {
  const int bpp = format == 516 ? 4 : format == 771 ? 3 : 2;
  Bytes out(buffer_size, 0xEE);
  // Packed 4:2:2 (258) ignores the flip request.
  const bool flipped = flip && format != 258;
  long long first = 0;
  // A flipped picture starts at its lowest row and runs upward. 24-bit output starts at row h - 1;
  // the other formats are centred in the buffer. For 704-byte rows, 288 lines and a buffer of 290
  // rows: (287 * 704 - 704 + 204160) / 2 = 202752, which is row 288, leaving row 0 and row 289
  // free.
  if (flipped)
    first = format == 771 ? (long long)(p.h - 1) * stride
                          : ((((long long)buffer_size / stride) % 2 + p.h - 1) * stride -
                             (long long)bpp * p.w + (long long)buffer_size) / 2;
  *start = static_cast<size_t>(first);
  for (int y = 0; y < p.h; ++y) {
    uint8_t* row = out.data() + first + (flipped ? -1LL : 1LL) * y * stride;
    for (int x = 0; x < p.w; ++x) {
      const int Y = p.y[y * p.w + x], U = p.cb[(y / 2) * (p.w / 2) + x / 2],
                V = p.cr[(y / 2) * (p.w / 2) + x / 2];
      // No colour conversion here: each row takes its chroma from the row of its pair, U at even
      // and V at odd pixels.
      if (format == 258) {
        row[2 * x] = static_cast<uint8_t>(Y);
        row[2 * x + 1] = static_cast<uint8_t>(x % 2 == 0 ? U : V);
        continue;
      }
      auto clip = [](int v) { return std::clamp(v, 0, 255); };
      const int ly = term(1.164, Y, 16);
      // The terms are summed at full precision and shifted once, then clipped. With neutral
      // chroma, Y = 235 gives 16315 >> 6 = 254, not 255.
      const int b = clip((ly + term(2.018, U, 128)) >> 6);
      const int g = clip((ly + term(-0.391, U, 128) + term(-0.813, V, 128)) >> 6);
      const int r = clip((ly + term(1.596, V, 128)) >> 6);
      uint8_t* d = row + bpp * x;
      if (format == 516 || format == 771) {
        d[0] = static_cast<uint8_t>(b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(r);
        // The fourth byte carries the scaled luma, not a constant.
        if (format == 516) d[3] = static_cast<uint8_t>(clip(ly >> 6));
      } else {
        // 1026 packs 5-6-5 bits and the remaining format 5-5-5, both stored low byte first. Full
        // red is 0xF800 in the first and 0x7C00 in the second.
        const int v = format == 1026 ? (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
                                     : (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  return out;
}

// Decodes every picture of a stream as packed 4:2:2 and compares it with
// libavcodec's decode (post-filtered by the plain reading when filter is on).
void check_stream(const StreamCase& c, const Stream& s, bool filter) {
  // Each call starts a new decoder, because predicted pictures build on the ones before and the
  // two filter settings must not mix.
  Context d(c.w, c.h);
  ASSERT_NE(d.ctx, nullptr);
  earlydec::set_post_filter(d.ctx, filter);
  const int32_t size = c.w * c.h * 2;
  earlydec::output_setup(d.ctx, 0, 0, 258, size);
  Bytes out(static_cast<size_t>(size));
  double worst[3] = {99, 99, 99};
  double against_unfiltered = 99;
  for (size_t n = 0; n < s.pictures.size() && n < s.reference.size(); ++n) {
    // decode takes a non-const pointer, so it gets a copy; the stream is used again by the next
    // run.
    Bytes pic = s.pictures[n];
    ASSERT_EQ(earlydec::decode(d.ctx, pic.data(), out.data(), static_cast<int32_t>(pic.size())), 1)
        << c.name << " picture " << n;
    const Planes ours = from_yuy2(out, c.w, c.h, c.w * 2);
    // The filter is applied to each finished reference picture separately. The comparison
    // therefore holds only if the decoder predicts from unfiltered pictures and filters its output
    // alone.
    const Planes ref = filter ? reference_filtered(s.reference[n], c.q) : s.reference[n];
    worst[0] = std::min(worst[0], psnr(ours.y, ref.y));
    worst[1] = std::min(worst[1], psnr(ours.cb, ref.cb));
    worst[2] = std::min(worst[2], psnr(ours.cr, ref.cr));
    against_unfiltered = std::min(against_unfiltered, psnr(ours.y, s.reference[n].y));
  }
  std::printf("%-14s %dx%d q%-2d %s  PSNR Y %.1f Cb %.1f Cr %.1f dB (worst picture; 99 = identical)\n",
              c.name, c.w, c.h, c.q, filter ? "filtered  " : "unfiltered", worst[0], worst[1],
              worst[2]);
  for (double v : worst) EXPECT_GE(v, 48.0) << c.name << (filter ? " filtered" : " unfiltered");
  // The filter does change these pictures.
  if (filter && c.q >= 8) {
    // Guards against a filter switch without effect: filtered output must be measurably different
    // from the unfiltered reference.
    EXPECT_LT(against_unfiltered, 60.0) << c.name;
  }
}

// gtest builds a new fixture for each case, so each one works in its own temporary directory.
class EarlyDecoderStreams : public ::testing::TestWithParam<StreamCase> {
 protected:
  vqltest::TempRoot root;
};

TEST_P(EarlyDecoderStreams, DecodeWithin48dBOfLibavcodec) {
  if (!vqltest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const StreamCase& c = GetParam();
  const Stream s = make_stream(root.path(), c);
  // With no pictures the comparison loop would not run and the minima of 99 would pass.
  ASSERT_FALSE(s.pictures.empty()) << c.name;
  check_stream(c, s, false);
  check_stream(c, s, true);
}

// The cases range over fine and coarse quantisers, four-vector macroblocks, noise, the matrix
// quantiser and two picture sizes. Names become part of the test name, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, EarlyDecoderStreams,
    ::testing::Values(StreamCase{"cif_q2", 352, 288, 2, 6, 8, {}},
                      StreamCase{"cif_q5_4mv", 352, 288, 5, 8, 8, {"-flags", "+mv4+bitexact"}},
                      StreamCase{"cif_q12", 352, 288, 12, 8, 8, {}},
                      StreamCase{"cif_q31_4mv", 352, 288, 31, 8, 8, {"-flags", "+mv4+bitexact"}},
                      StreamCase{"cif_q3_noise", 352, 288, 3, 4, 6, {"-vf", "noise=alls=12:allf=t"}},
                      StreamCase{"cif_q6_matrix", 352, 288, 6, 8, 8, {"-mpeg_quant", "1"}},
                      StreamCase{"d1_q4_4mv", 720, 576, 4, 4, 5, {"-flags", "+mv4+bitexact"}},
                      StreamCase{"d1_q10", 720, 576, 10, 4, 5, {}}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// One short CIF stream (I, P, P, P) shared by the tests below.
class EarlyDecoderTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the external programs run once for the shared
  // stream. Without ffmpeg the pointers stay null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (!vqltest::have_program("ffmpeg")) return;
    root_ = new vqltest::TempRoot;
    stream_ = new Stream(make_stream(root_->path(), kCase));
  }
  static void TearDownTestSuite() {
    delete stream_;
    delete root_;
    stream_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    if (stream_ == nullptr) GTEST_SKIP() << "ffmpeg is not installed";
  }
  static const Stream& stream() { return *stream_; }

  // With gop equal to the number of frames, only picture 0 is a key picture; the tests below rely
  // on pictures 1 and 2 being predicted.
  static inline const StreamCase kCase{"cif_q8", 352, 288, 8, 4, 4, {}};
  static inline vqltest::TempRoot* root_ = nullptr;
  static inline Stream* stream_ = nullptr;
};

// Each output format, flipped and not, against the plain conversion of the
// decoder's own picture (exactly: layout, flip, untouched bytes) and of
// libavcodec's filtered decode (PSNR).
TEST_F(EarlyDecoderTest, OutputFormatsMatchAConversionOfTheDecode) {
  const int w = 352, h = 288;
  // The decoder's own last picture, as packed 4:2:2.
  Planes ours;
  {
    // The filter is not set here, so the comparison with the filtered reference also checks that
    // it is on by default.
    Context d(w, h);
    earlydec::output_setup(d.ctx, 0, 0, 258, w * h * 2);
    Bytes out(static_cast<size_t>(w) * h * 2);
    for (Bytes pic : stream().pictures)
      ASSERT_EQ(earlydec::decode(d.ctx, pic.data(), out.data(), static_cast<int32_t>(pic.size())), 1);
    ours = from_yuy2(out, w, h, w * 2);
  }
  const Planes theirs = reference_filtered(stream().reference.back(), kCase.q);
  struct Layout {
    int format;
    int bytes;
  };
  for (const Layout f : {Layout{258, 2}, Layout{516, 4}, Layout{771, 3}, Layout{1026, 2}, Layout{1282, 2}}) {
    for (const bool flip : {false, true}) {
      SCOPED_TRACE("format " + std::to_string(f.format) + (flip ? " flipped" : ""));
      // Two spare rows, so that the flipped picture is centred in the buffer.
      const int stride = f.format == 771 ? 3 * w : (f.bytes * w + 31) / 32 * 32;
      const size_t size = static_cast<size_t>(stride) * (h + 2);
      Context d(w, h);
      earlydec::output_setup(d.ctx, 0, flip ? 1 : 0, f.format, static_cast<int32_t>(size));
      // Fatal, because the expected buffers below are laid out with this stride.
      ASSERT_EQ(earlydec::output_stride(d.ctx), stride);
      Bytes out(size, 0xEE);
      for (Bytes pic : stream().pictures)
        ASSERT_EQ(earlydec::decode(d.ctx, pic.data(), out.data(), static_cast<int32_t>(pic.size())), 1);
      size_t start = 0;
      const Bytes want = reference_convert(ours, f.format, flip, stride, size, &start);
      EXPECT_TRUE(out == want) << "differs from the plain conversion of the decoder's picture";
      const Bytes want_theirs = reference_convert(theirs, f.format, flip, stride, size, &start);
      const double p = psnr(out, want_theirs);
      std::printf("format %4d %-9s PSNR against libavcodec's decode converted: %.1f dB\n", f.format,
                  flip ? "flipped" : "unflipped", p);
      EXPECT_GE(p, 48.0);
      if (flip && f.format != 258 && f.format != 771) {
        // The first row lands on the centred last row: rows 1 .. 288 of 290.
        EXPECT_EQ(start, static_cast<size_t>(stride) * h);
      }
    }
  }
}

// Reverses every 32-bit word (the data padded with zeros to whole words).
Bytes byte_reversed(Bytes b) {
  // Rounds the size up to a multiple of four, for example 5 to 8, so that the loop handles whole
  // words only.
  b.resize((b.size() + 3) / 4 * 4, 0);
  for (size_t i = 0; i < b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

constexpr size_t kNone = static_cast<size_t>(-1);

// Returns the offset of the 00 00 01 prefix, not of the code byte, so data cut at the result
// begins with a complete start code.
size_t find_code(const Bytes& b, uint8_t code) {
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return i;
  return kNone;
}

// Decodes pictures [0, n) and then `last`; returns decode's result for last
// and its output.
int decode_after(const Stream& s, size_t n, Bytes last, Bytes* out, int format = 258,
                 bool with_output = true) {
  Context d(352, 288);
  earlydec::output_setup(d.ctx, 0, 0, format, 352 * 288 * 2);
  out->assign(352 * 288 * 2, 0xEE);
  for (size_t i = 0; i < n; ++i) {
    Bytes pic = s.pictures[i];
    earlydec::decode(d.ctx, pic.data(), out->data(), static_cast<int32_t>(pic.size()));
  }
  // Filled again so that only what the last picture writes is seen; the results of the earlier
  // pictures are not checked.
  out->assign(352 * 288 * 2, 0xEE);
  (void)with_output;
  return earlydec::decode(d.ctx, last.data(), out->data(), static_cast<int32_t>(last.size()));
}

TEST_F(EarlyDecoderTest, StreamEdgeCases) {
  const Stream& s = stream();
  Bytes natural, got;
  // The expected picture for the checks below: the first predicted picture, decoded directly after
  // the key picture.
  ASSERT_EQ(decode_after(s, 1, s.pictures[1], &natural), 1);

  // Byte-reversed words (the first bytes then read 01 01 00 00 or B6 01 00 00).
  Bytes key_reversed = byte_reversed(s.pictures[0]);
  EXPECT_EQ(key_reversed[0], 0x01);
  EXPECT_EQ(key_reversed[1], 0x01);
  Bytes p_reversed = byte_reversed(s.pictures[1]);
  EXPECT_EQ(p_reversed[0], 0xB6);
  {
    Context d(352, 288);
    earlydec::output_setup(d.ctx, 0, 0, 258, 352 * 288 * 2);
    Bytes out(352 * 288 * 2);
    ASSERT_EQ(earlydec::decode(d.ctx, key_reversed.data(), out.data(), static_cast<int32_t>(key_reversed.size())), 1);
    ASSERT_EQ(earlydec::decode(d.ctx, p_reversed.data(), out.data(), static_cast<int32_t>(p_reversed.size())), 1);
    EXPECT_TRUE(out == natural) << "a byte-reversed stream decodes like the natural one";
  }

  // A key picture whose GOV header stands first (the layer header came before).
  const Bytes& key = s.pictures[0];
  const size_t gov = find_code(key, 0xB3);
  ASSERT_NE(gov, kNone);
  Bytes key_natural;
  ASSERT_EQ(decode_after(s, 0, key, &key_natural), 1);
  // The cut drops the headers in front of the GOV, so the decoder must still hold the layer header
  // from the picture decoded before.
  EXPECT_EQ(decode_after(s, 1, Bytes(key.begin() + static_cast<long>(gov), key.end()), &got), 1);
  EXPECT_TRUE(got == key_natural) << "a VOP behind a GOV header decodes";

  // User data in front of the VOP: no VOP start code where it must be.
  Bytes with_user_data = s.pictures[1];
  const Bytes user_data = {0, 0, 1, 0xB2, 'e', 'a', 'r', 'l', 'y'};
  with_user_data.insert(with_user_data.begin(), user_data.begin(), user_data.end());
  Context d(352, 288);
  earlydec::output_setup(d.ctx, 0, 0, 258, 352 * 288 * 2);
  Bytes out(352 * 288 * 2, 0xEE);
  Bytes k = key;
  ASSERT_EQ(earlydec::decode(d.ctx, k.data(), out.data(), static_cast<int32_t>(k.size())), 1);
  // Any write by the refused picture would replace some of these bytes.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(earlydec::decode(d.ctx, with_user_data.data(), out.data(), static_cast<int32_t>(with_user_data.size())), 0);
  EXPECT_EQ(earlydec::last_status(d.ctx), earlydec::Status::kNoVop);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
  // The frames are unchanged: the next picture decodes as before.
  Bytes p1 = s.pictures[1];
  EXPECT_EQ(earlydec::decode(d.ctx, p1.data(), out.data(), static_cast<int32_t>(p1.size())), 1);
  EXPECT_TRUE(out == natural);

  // A VOP without coded data repeats the reference picture.
  const size_t vop = find_code(s.pictures[1], 0xB6);
  // Starts at the VOP start code: four bytes of code, then four bytes of header whose first bits
  // are set by hand below.
  Bytes not_coded(s.pictures[1].begin() + static_cast<long>(vop), s.pictures[1].end());
  // coding type (2 bits) 01, modulo time base 0, marker 1, 5 bits of time, marker 1, vop_coded 0.
  not_coded.resize(8);
  // The time field has five bits because a rate of 25 needs the values 0 to 24. Four of them end
  // this byte; the fifth opens the next, followed by the marker and vop_coded.
  not_coded[4] = 0b01011000;  // 01 0 1 0000
  not_coded[5] = 0b01000000;  // 0 1 0 ...
  EXPECT_EQ(decode_after(s, 1, not_coded, &got), 1);
  EXPECT_TRUE(got == key_natural) << "vop_coded 0 shows the reference again";
}

// The layer header itself must cause the refusal: the status is kRefused rather than kDamaged, and
// the output stays untouched.
TEST_F(EarlyDecoderTest, InterlacedLayerIsRefused) {
  vqltest::TempRoot root;
  const Stream il = make_stream(root.path(), {"cif_interlaced", 352, 288, 6, 4, 1, {"-flags", "+ildct+bitexact"}});
  ASSERT_EQ(il.pictures.size(), 1u);
  Context d(352, 288);
  earlydec::output_setup(d.ctx, 0, 0, 258, 352 * 288 * 2);
  Bytes out(352 * 288 * 2, 0xEE);
  Bytes pic = il.pictures[0];
  EXPECT_EQ(earlydec::decode(d.ctx, pic.data(), out.data(), static_cast<int32_t>(pic.size())), 0);
  EXPECT_EQ(earlydec::last_status(d.ctx), earlydec::Status::kRefused);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
}

// Damaged data: a cut picture is reported (0), predicted pictures wait for
// the next key picture, which decodes as libavcodec does; random damage in
// any picture never reads or writes outside the buffers.
TEST_F(EarlyDecoderTest, DamagedPicturesAreReportedAndTheNextKeyPictureDecodes) {
  const Stream& s = stream();
  Context d(352, 288);
  earlydec::output_setup(d.ctx, 0, 0, 258, 352 * 288 * 2);
  Bytes out(352 * 288 * 2);
  Bytes key = s.pictures[0];
  ASSERT_EQ(earlydec::decode(d.ctx, key.data(), out.data(), static_cast<int32_t>(key.size())), 1);
  Bytes cut(s.pictures[1].begin(), s.pictures[1].begin() + static_cast<long>(s.pictures[1].size() / 2));
  EXPECT_EQ(earlydec::decode(d.ctx, cut.data(), out.data(), static_cast<int32_t>(cut.size())), 0);
  EXPECT_EQ(earlydec::last_status(d.ctx), earlydec::Status::kDamaged);
  Bytes p2 = s.pictures[2];
  // This picture is intact, but its reference was damaged, so it is refused with kNeedKey until a
  // key picture has been decoded.
  EXPECT_EQ(earlydec::decode(d.ctx, p2.data(), out.data(), static_cast<int32_t>(p2.size())), 0);
  EXPECT_EQ(earlydec::last_status(d.ctx), earlydec::Status::kNeedKey);
  key = s.pictures[0];
  ASSERT_EQ(earlydec::decode(d.ctx, key.data(), out.data(), static_cast<int32_t>(key.size())), 1);
  EXPECT_GE(psnr(from_yuy2(out, 352, 288, 704).y, reference_filtered(s.reference[0], kCase.q).y), 48.0);

  // Random damage: flipped bytes and cut ends in every picture.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 200; ++round) {
    for (const Bytes& original : s.pictures) {
      Bytes pic = original;
      const int flips = 1 + static_cast<int>(next() % 8);
      // The first eight bytes are kept, so pictures must be longer than that. The XOR value is 1
      // to 255 and never 0, so each flip changes its byte.
      for (int f = 0; f < flips; ++f) pic[8 + next() % (pic.size() - 8)] ^= static_cast<uint8_t>(1 + next() % 255);
      if (next() % 4 == 0) pic.resize(8 + next() % (pic.size() - 8));
      // An exact-size copy, so that a read past the data is caught under asan.
      std::vector<uint8_t> exact(pic);
      // Either result is acceptable for damaged data. The same decoder runs through all 800
      // pictures, so state left by one damaged picture meets the next.
      earlydec::decode(d.ctx, exact.data(), out.data(), static_cast<int32_t>(exact.size()));
    }
  }
  // After all the damage, an intact key picture must bring the decoder back to full quality.
  key = s.pictures[0];
  ASSERT_EQ(earlydec::decode(d.ctx, key.data(), out.data(), static_cast<int32_t>(key.size())), 1);
  EXPECT_GE(psnr(from_yuy2(out, 352, 288, 704).y, reference_filtered(s.reference[0], kCase.q).y), 48.0);
}

// --- cases that need no stream -----------------------------------------------

TEST(EarlyDecoder, SizesAreCheckedAtSetUp) {
  struct Case {
    int w, h;
    bool ok;
  };
  // Sides must be positive multiples of 16. 736 and 592 are such multiples and are refused for
  // exceeding 720 x 576, while 350 fails the multiple itself.
  for (const Case c : {Case{352, 288, true}, Case{720, 576, true}, Case{16, 16, true},
                       Case{736, 576, false}, Case{720, 592, false}, Case{350, 288, false},
                       Case{352, 0, false}, Case{-352, 288, false}}) {
    void* ctx = earlydec::init_decoder(c.w, c.h, nullptr);
    EXPECT_EQ(ctx != nullptr, c.ok) << c.w << "x" << c.h;
    earlydec::exit_decoder(ctx);
  }
  // The caller's own memory of the documented size.
  const size_t size = earlydec::context_size(352, 288);
  // For 352 x 288 this is 1345248 bytes. The 64-bit elements below give the caller's memory 8-byte
  // alignment, with the size rounded up to whole elements.
  EXPECT_EQ(size, 352u * 288 + 2 * ((416u * 352 + 2u * 240 * 208) + 352u * 288 / 4) + 700640);
  std::vector<uint64_t> memory((size + 7) / 8);
  EXPECT_EQ(earlydec::init_decoder(352, 288, memory.data()), memory.data());
  EXPECT_EQ(earlydec::exit_decoder(nullptr), nullptr);
}

TEST(EarlyDecoder, OutputLayouts) {
  Context d(352, 288);
  struct Case {
    int stride, flip, format, buffer;
    int want_stride;  // 0: refused
  };
  // All cases use one decoder, so a refused setup must also clear the stride of an accepted one
  // before it.
  for (const Case c : {
           Case{0, 0, 1026, 352 * 2 * 288, 704},     // the decoder finds the stride
           Case{0, 0, 771, 0, 3 * 352},              // 24-bit: three bytes a pixel
           Case{0, 0, 516, 352 * 4 * 288, 1408},
           Case{0, 0, 1026, 704 * 288 + 32, 0},      // no multiple of 32 divides the buffer
           Case{1024, 0, 1282, 1024 * 288, 1024},
           Case{1024, 0, 1282, 1024 * 287, 0},       // the picture would not fit
           Case{0, 0, 999, 352 * 2 * 288, 0},        // no such format
       }) {
    earlydec::output_setup(d.ctx, c.stride, c.flip, c.format, c.buffer);
    EXPECT_EQ(earlydec::output_stride(d.ctx), c.want_stride) << c.format << " " << c.buffer;
  }
  // Without an output, decode writes nothing.
  earlydec::output_setup(d.ctx, 0, 0, 999, 1000);
  uint8_t data[8] = {0, 0, 1, 0xB6, 0, 0, 0, 0}, out[4] = {};
  EXPECT_EQ(earlydec::decode(d.ctx, data, out, 8), 0);
}

TEST(EarlyDecoder, PostFilterSmoothsAFlatEdgeAndKeepsARealOne) {
  struct Case {
    int right;
    std::array<int, 8> want;  // s1 .. s8
  };
  // In both cases six of seven pairs are near, 24 over four rows, so the strong filter is chosen.
  // The step to 14 is 4, below 2 * 8, and is smoothed; the step to 30 is 20 and leaves the rows
  // unchanged.
  for (const Case c : {Case{14, {10, 11, 11, 12, 13, 13, 14, 14}},
                       Case{30, {10, 10, 10, 10, 30, 30, 30, 30}}}) {
    // A 16 x 4 plane with one vertical block edge at x = 8, quantiser 8.
    std::vector<uint8_t> plane(16 * 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) plane[y * 16 + x] = static_cast<uint8_t>(x < 8 ? 10 : c.right);
    const uint8_t qp[1] = {8};
    earlydec::routines().post_filter(plane.data(), 16, 16, 4, qp, 1, 4);
    // Sample s[n] lies at x = 3 + n, which puts the edge at x = 8 between s4 and s5.
    for (int y = 0; y < 4; ++y)
      for (int n = 1; n <= 8; ++n) EXPECT_EQ(plane[y * 16 + 3 + n], c.want[n - 1]) << "row " << y << " s" << n;
  }
}

TEST(EarlyDecoder, ColourTablesHoldTheirTellingEntries) {
  const auto& t = earlydec::colour_tables();
  // Entries follow the rounding of term: 74.496 * -16 + 0.5 = -1191.436 is cut to -1191, where
  // rounding to nearest would give -1192. The entries at both ends of the tables catch a different
  // rounding or sign order.
  EXPECT_EQ(t.y[0], -1191);
  EXPECT_EQ(t.y[16], 0);
  EXPECT_EQ(t.y[235], 16315);
  EXPECT_EQ(t.y[255], 17805);
  EXPECT_EQ(t.cb_blue[0], -16530);
  EXPECT_EQ(t.cb_green[0], 3202);
  EXPECT_EQ(t.cb_blue[255], 16402);
  EXPECT_EQ(t.cb_green[255], -3178);
  EXPECT_EQ(t.cr_green[0], 6659);
  EXPECT_EQ(t.cr_red[0], -13073);
  EXPECT_EQ(t.cr_green[255], -6608);
  EXPECT_EQ(t.cr_red[255], 12972);
}

}  // namespace
