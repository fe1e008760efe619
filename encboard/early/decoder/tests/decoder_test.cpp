// The early build's picture decoder against libavcodec: streams come from
// libavcodec's MPEG-4 encoder (the ffmpeg program), are rewritten to the early
// board's start codes by tools/mpeg4-early-stream, and must decode within
// 48 dB PSNR of libavcodec's own decode of the original stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

struct Planes {
  int w = 0, h = 0;
  Bytes y, cb, cr;
};

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct StreamCase {
  const char* name;
  int w, h;
  int q;
  int gop;
  int frames;
  std::vector<std::string> options;  // more encoder options
  const char* source = "testsrc2";
};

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
  enc.insert(enc.end(), c.options.begin(), c.options.end());
  enc.insert(enc.end(), {"-f", "m4v", m4v.string()});
  auto r = vqltest::run_program(enc);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const fs::path yuv = dir / (std::string(c.name) + ".yuv");
  r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-flags", "+bitexact", "-i",
                            m4v.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv.string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const fs::path pics = dir / (std::string(c.name) + ".pictures");
  r = vqltest::run_program({MPEG4_EARLY_STREAM_TOOL, "--pictures", m4v.string(), pics.string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (int n = 0;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.bin", n);
    if (!fs::exists(pics / name)) break;
    s.pictures.push_back(read_file(pics / name));
  }
  const Bytes all = read_file(yuv);
  const size_t frame = static_cast<size_t>(c.w) * c.h * 3 / 2;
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
  EXPECT_EQ(s.pictures.size(), static_cast<size_t>(c.frames));
  EXPECT_EQ(s.reference.size(), static_cast<size_t>(c.frames));
  return s;
}

double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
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

struct Context {
  void* ctx;
  Context(int w, int h) : ctx(earlydec::init_decoder(w, h, nullptr)) {}
  ~Context() { earlydec::exit_decoder(ctx); }
};

// --- a plain reading of the post-filter, for filtering libavcodec's decode --

void reference_filter_plane(Bytes& p, int w, int h, int qp) {
  auto smooth = [&](std::vector<int> s, bool horizontal) {
    auto keep = [&](int a, int b) { return horizontal ? std::abs(a - b) <= qp : std::abs(a - b) < qp; };
    std::vector<int> ext(18);
    const int p0 = keep(s[0], s[1]) ? s[0] : s[1];
    const int p9 = keep(s[9], s[8]) ? s[9] : s[8];
    for (int m = -4; m <= 13; ++m) ext[m + 4] = m < 1 ? p0 : m > 8 ? p9 : s[m];
    const int b[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    std::vector<int> out = s;
    for (int n = 1; n <= 8; ++n) {
      int sum = 0;
      for (int k = -4; k <= 4; ++k) sum += b[k + 4] * ext[n + k + 4];
      out[n] = (sum + 8) / 16;
    }
    return out;
  };
  auto deflt = [&](std::vector<int> s) {
    const int a30 = 2 * (s[3] - s[6]) - 5 * (s[4] - s[5]);
    const int a31 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
    const int a32 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
    const int half = (s[4] - s[5]) / 2;
    if (half == 0 || std::abs(a30) >= 8 * qp) return s;
    const int d = static_cast<int>(std::floor((5.0 * (std::abs(a30) - std::min(std::abs(a31), std::abs(a32))) + 32) / 64));
    if (d <= 0) return s;
    int dd;
    if (s[4] > s[5] && a30 < 0) dd = std::min(d, half);
    else if (s[4] < s[5] && a30 > 0) dd = std::max(-d, half);
    else return s;
    s[4] -= dd;
    s[5] += dd;
    return s;
  };
  auto near = [](const std::vector<int>& s) {
    int n = 0;
    for (int i = 1; i <= 7; ++i) n += std::abs(s[i] - s[i + 1]) <= 1;
    return n;
  };
  auto px = [&](int x, int y) -> uint8_t& { return p[static_cast<size_t>(y) * w + x]; };
  for (int x = 8; x < w; x += 8)
    for (int y0 = 0; y0 < h; y0 += 4) {
      std::vector<std::vector<int>> lines(4, std::vector<int>(10));
      int count = 0;
      for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 10; ++i) lines[r][i] = px(x - 5 + i, y0 + r);
        count += near(lines[r]);
      }
      for (int r = 0; r < 4; ++r) {
        std::vector<int> out = lines[r];
        if (count >= 16) {
          if (std::abs(lines[0][1] - lines[0][8]) < 2 * qp) out = smooth(lines[r], false);
        } else {
          out = deflt(lines[r]);
        }
        for (int i = 0; i < 10; ++i) px(x - 5 + i, y0 + r) = static_cast<uint8_t>(out[i]);
      }
    }
  for (int y = 8; y < h; y += 8)
    for (int x0 = 0; x0 < w; x0 += 8) {
      std::vector<std::vector<int>> lines(8, std::vector<int>(10));
      int count = 0;
      bool flat = true;
      for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 10; ++i) lines[c][i] = px(x0 + c, y - 5 + i);
        count += near(lines[c]);
        flat = flat && std::abs(lines[c][1] - lines[c][8]) <= 2 * qp;
      }
      for (int c = 0; c < 8; ++c) {
        std::vector<int> out = lines[c];
        if (count > 32) {
          if (flat) out = smooth(lines[c], true);
        } else {
          out = deflt(lines[c]);
        }
        for (int i = 0; i < 10; ++i) px(x0 + c, y - 5 + i) = static_cast<uint8_t>(out[i]);
      }
    }
}

Planes reference_filtered(Planes p, int qp) {
  reference_filter_plane(p.y, p.w, p.h, qp);
  reference_filter_plane(p.cb, p.w / 2, p.h / 2, qp);
  reference_filter_plane(p.cr, p.w / 2, p.h / 2, qp);
  return p;
}

// --- a plain reading of the RGB conversions ---------------------------------

int term(double c, int v, int offset) {
  const double x = std::fabs(c) * 64 * (v - offset) + 0.5;
  const int t = static_cast<int>(x);  // truncation toward zero
  return c < 0 ? -t : t;
}

Bytes reference_convert(const Planes& p, int format, bool flip, int stride, size_t buffer_size,
                        size_t* start) {
  const int bpp = format == 516 ? 4 : format == 771 ? 3 : 2;
  Bytes out(buffer_size, 0xEE);
  const bool flipped = flip && format != 258;
  long long first = 0;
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
      if (format == 258) {
        row[2 * x] = static_cast<uint8_t>(Y);
        row[2 * x + 1] = static_cast<uint8_t>(x % 2 == 0 ? U : V);
        continue;
      }
      auto clip = [](int v) { return std::clamp(v, 0, 255); };
      const int ly = term(1.164, Y, 16);
      const int b = clip((ly + term(2.018, U, 128)) >> 6);
      const int g = clip((ly + term(-0.391, U, 128) + term(-0.813, V, 128)) >> 6);
      const int r = clip((ly + term(1.596, V, 128)) >> 6);
      uint8_t* d = row + bpp * x;
      if (format == 516 || format == 771) {
        d[0] = static_cast<uint8_t>(b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(r);
        if (format == 516) d[3] = static_cast<uint8_t>(clip(ly >> 6));
      } else {
        const int v = format == 1026 ? (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
                                     : (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  return out;
}

class EarlyDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vqltest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vqltest::TempRoot root;
};

// Decodes every picture of a stream as packed 4:2:2 and compares it with
// libavcodec's decode (post-filtered by the plain reading when filter is on).
void check_stream(const StreamCase& c, const Stream& s, bool filter) {
  Context d(c.w, c.h);
  ASSERT_NE(d.ctx, nullptr);
  earlydec::set_post_filter(d.ctx, filter);
  const int32_t size = c.w * c.h * 2;
  earlydec::output_setup(d.ctx, 0, 0, 258, size);
  Bytes out(static_cast<size_t>(size));
  double worst[3] = {99, 99, 99};
  for (size_t n = 0; n < s.pictures.size() && n < s.reference.size(); ++n) {
    Bytes pic = s.pictures[n];
    ASSERT_EQ(earlydec::decode(d.ctx, pic.data(), out.data(), static_cast<int32_t>(pic.size())), 1)
        << c.name << " picture " << n;
    const Planes ours = from_yuy2(out, c.w, c.h, c.w * 2);
    const Planes ref = filter ? reference_filtered(s.reference[n], c.q) : s.reference[n];
    worst[0] = std::min(worst[0], psnr(ours.y, ref.y));
    worst[1] = std::min(worst[1], psnr(ours.cb, ref.cb));
    worst[2] = std::min(worst[2], psnr(ours.cr, ref.cr));
  }
  std::printf("%-14s %dx%d q%-2d %s  PSNR Y %.1f Cb %.1f Cr %.1f dB (worst picture)\n", c.name,
              c.w, c.h, c.q, filter ? "filtered  " : "unfiltered", worst[0], worst[1], worst[2]);
  for (double v : worst) EXPECT_GE(v, 48.0) << c.name << (filter ? " filtered" : " unfiltered");
}

TEST_F(EarlyDecoderTest, DecodesLibavcodecStreamsWithin48dB) {
  const std::vector<StreamCase> cases = {
      {"cif-q2", 352, 288, 2, 6, 12, {}},
      {"cif-q5-4mv", 352, 288, 5, 12, 12, {"-flags", "+mv4+bitexact"}},
      {"cif-q12", 352, 288, 12, 8, 10, {}},
      {"cif-q31", 352, 288, 31, 10, 10, {"-flags", "+mv4+bitexact"}},
      {"cif-q3-noise", 352, 288, 3, 5, 8, {"-vf", "noise=alls=12:allf=t"}},
      {"cif-q6-matrix", 352, 288, 6, 8, 8, {"-mpeg_quant", "1"}},
      {"d1-q4-4mv", 720, 576, 4, 6, 8, {"-flags", "+mv4+bitexact"}},
      {"d1-q10", 720, 576, 10, 8, 8, {}},
  };
  for (const auto& c : cases) {
    const Stream s = make_stream(root.path(), c);
    ASSERT_FALSE(s.pictures.empty()) << c.name;
    check_stream(c, s, false);
    check_stream(c, s, true);
  }
}

}  // namespace
