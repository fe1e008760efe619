// The simulated camera: sizes, determinism, the moving object, the burnt-in
// counter read back (also after MPEG-4 coding), the no-signal picture and
// the raw file source.
#include "simhw/camera.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/testing/temp_root.h"

namespace {

using simhw::Camera;
using simhw::CameraConfig;
using simhw::Rect;

struct Size {
  int w, h;
};
// Landscape and portrait shapes, all with even sides, because the chroma planes are half the width
// and half the height of the luma plane.
const Size kSizes[] = {{352, 288}, {352, 240}, {704, 576}, {704, 480}, {288, 352}, {240, 352}};

// EXPECT_TRUE does not stop the test: if the camera refuses the size, the caller still gets the
// buffer, zero-filled at the right length, and its own checks run on that.
std::vector<std::uint8_t> render(const Camera& cam, std::uint64_t frame, int w, int h) {
  std::vector<std::uint8_t> pic(simhw::i420_size(w, h));
  EXPECT_TRUE(cam.render(frame, w, h, pic.data()));
  return pic;
}

// The clock starts at 07:14:29, or 26069 seconds after midnight. Fields not set here keep their
// defaults, so two cameras made for the same channel are configured alike.
CameraConfig pattern(int channel) {
  CameraConfig c;
  c.channel = channel;
  c.clock_start = 7 * 3600 + 14 * 60 + 29;
  return c;
}

TEST(Camera, DeterministicAtEverySizeAndDistinctPerFrameAndChannel) {
  Camera a(pattern(3)), b(pattern(3)), other(pattern(4));
  for (const auto& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const auto p1 = render(a, 41, s.w, s.h);
    EXPECT_EQ(p1.size(), static_cast<std::size_t>(s.w * s.h * 3 / 2));
    // The first comparison uses a second camera with the same configuration, the next the same
    // camera again. Together they show that a picture depends on configuration, frame and size,
    // not on the object or on earlier renders. Other tests rely on this when they use a reference
    // camera.
    EXPECT_EQ(p1, render(b, 41, s.w, s.h));
    EXPECT_EQ(p1, render(a, 41, s.w, s.h));
    EXPECT_NE(p1, render(a, 42, s.w, s.h));
    EXPECT_NE(p1, render(other, 41, s.w, s.h));
  }
}

TEST(Camera, RejectsUnusableSizes) {
  Camera cam(pattern(0));
  // Larger than every size tried below, so a size accepted by mistake would still write inside the
  // buffer. The 0xAB fill shows whether a refused call touched the first byte.
  std::vector<std::uint8_t> buf(simhw::i420_size(360, 290), 0xAB);
  // The four refusals are an odd width, an odd height, a zero width and a null destination.
  EXPECT_FALSE(cam.render(0, 351, 288, buf.data()));
  EXPECT_FALSE(cam.render(0, 352, 287, buf.data()));
  EXPECT_FALSE(cam.render(0, 0, 288, buf.data()));
  EXPECT_FALSE(cam.render(0, 352, 288, nullptr));
  EXPECT_EQ(buf[0], 0xAB);
  // Tiny pictures render without the box.
  EXPECT_TRUE(cam.render(0, 16, 16, buf.data()));
  EXPECT_TRUE(simhw::burnt_in_rect(16, 16).empty());
}

TEST(Camera, BurntInCounterChannelAndClockReadBack) {
  // 99999999 is the largest value eight digits can show. 100000123 wraps and must read back as
  // 123, hence the modulo in the check below.
  const std::uint64_t frames[] = {0, 1, 9, 250, 12345, 99999999, 100000123};
  for (const auto& s : kSizes) {
    for (int channel : {0, 7, 15}) {
      Camera cam(pattern(channel));
      for (auto f : frames) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " frame " + std::to_string(f));
        const auto pic = render(cam, f, s.w, s.h);
        EXPECT_EQ(simhw::read_burnt_in_counter(pic.data(), s.w, s.h), static_cast<std::int64_t>(f % 100000000));
        EXPECT_EQ(simhw::read_burnt_in_channel(pic.data(), s.w, s.h), channel);
        // This only proves that the picture agrees with clock_seconds(); the two checks after the
        // loops tie that function to absolute times.
        EXPECT_EQ(simhw::read_burnt_in_clock(pic.data(), s.w, s.h), cam.clock_seconds(f));
      }
    }
  }
  Camera cam(pattern(0));
  EXPECT_EQ(cam.clock_seconds(0), 7 * 3600 + 14 * 60 + 29);
  // At 25 frames a second, 775 frames are 31 seconds, which takes 07:14:29 to exactly 07:15:00 and
  // so covers the carry into the minutes.
  EXPECT_EQ(cam.clock_seconds(25 * 31), 7 * 3600 + 15 * 60);
}

TEST(Camera, CounterIsNotReadFromPicturesWithoutIt) {
  const int w = 352, h = 288;
  // All three planes are mid-grey, so the reader has no digits to find and must answer -1 rather
  // than a number.
  std::vector<std::uint8_t> flat(simhw::i420_size(w, h), 128);
  EXPECT_EQ(simhw::read_burnt_in_counter(flat.data(), w, h), -1);
  CameraConfig c = pattern(0);
  c.burn_in = false;
  // The temporary picture lives until the end of the full expression, so data() stays valid during
  // the read.
  EXPECT_EQ(simhw::read_burnt_in_counter(render(Camera(c), 5, w, h).data(), w, h), -1);
  Camera none(CameraConfig{.channel = 0, .source = "none"});
  EXPECT_EQ(simhw::read_burnt_in_counter(render(none, 5, w, h).data(), w, h), -1);
}

TEST(Camera, ObjectMovesAndIsTheOnlyChangeOutsideTheBox) {
  Camera cam(pattern(2));
  for (const auto& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Rect box = simhw::burnt_in_rect(s.w, s.h);
    ASSERT_FALSE(box.empty());
    // Each start frame is compared with its successor, so one step of movement must already be
    // visible.
    for (std::uint64_t f : {0u, 5u, 30u}) {
      const Rect r0 = cam.object_rect(f, s.w, s.h), r1 = cam.object_rect(f + 1, s.w, s.h);
      ASSERT_FALSE(r0.empty());
      EXPECT_EQ(r0.width(), r1.width());
      EXPECT_EQ(r0.top, r1.top);
      EXPECT_NE(r0.left, r1.left);
      EXPECT_GE(r0.left, 0);
      EXPECT_LE(r0.right, s.w);
      // The object has to lie wholly above or below the box. Otherwise the burnt-in digits could
      // cover it and the test for luma 235 inside its rectangle would fail.
      EXPECT_TRUE(r0.bottom <= box.top || r0.top >= box.bottom) << "object overlaps the box";
      const auto p0 = render(cam, f, s.w, s.h), p1 = render(cam, f + 1, s.w, s.h);
      int changed_in_object = 0;
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          // The index stays within the first width x height bytes, so only luma is compared;
          // chroma changes are not checked.
          const std::size_t i = static_cast<std::size_t>(y) * s.w + x;
          if (r1.contains(x, y)) EXPECT_EQ(p1[i], 235);
          if (p0[i] == p1[i]) continue;
          // Both rectangles count: the old one uncovers background while the new one covers it.
          if (r0.contains(x, y) || r1.contains(x, y)) {
            ++changed_in_object;
          } else {
            ASSERT_TRUE(box.contains(x, y)) << "change outside object and box at " << x << "," << y;
          }
        }
      // Guards against an object that moves by its rectangle but hardly shows. With a 40 x 40
      // object, more than 200 luma pixels would have to differ.
      EXPECT_GT(changed_in_object, r0.width() * r0.height() / 8);
    }
  }
}

TEST(Camera, NoSignalIsFlatBlue) {
  Camera cam(pattern(1));
  cam.set_no_signal(true);
  const auto pic = render(cam, 3, 352, 288);
  // Plane sizes for 352x288: U begins right after the luma bytes, and V follows after another cs
  // bytes.
  const std::size_t ys = 352 * 288, cs = 176 * 144;
  for (std::size_t i = 0; i < ys; ++i) ASSERT_EQ(pic[i], simhw::kNoSignalY);
  for (std::size_t i = 0; i < cs; ++i) {
    ASSERT_EQ(pic[ys + i], simhw::kNoSignalU);
    ASSERT_EQ(pic[ys + cs + i], simhw::kNoSignalV);
  }
  EXPECT_TRUE(cam.object_rect(3, 352, 288).empty());
  cam.set_no_signal(false);
  // Clearing the flag brings the pattern back on the same camera, and the counter shows the frame
  // asked for, not a count of pictures rendered.
  EXPECT_EQ(simhw::read_burnt_in_counter(render(cam, 3, 352, 288).data(), 352, 288), 3);
}

TEST(Camera, AStillSceneChangesOnlyInTheBurntInBox) {
  Camera cam(pattern(2));
  cam.set_still(true);
  const auto a = render(cam, 10, 352, 288);
  const auto b = render(cam, 40, 352, 288);
  // Thirty frames apart the object has not moved, while the counter read further down still
  // advances to 40.
  EXPECT_EQ(cam.object_rect(10, 352, 288), cam.object_rect(40, 352, 288));
  const simhw::Rect box = simhw::burnt_in_rect(352, 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x)
      if (!box.contains(x, y)) ASSERT_EQ(a[size_t(y) * 352 + x], b[size_t(y) * 352 + x]) << x << "," << y;
  EXPECT_EQ(simhw::read_burnt_in_counter(b.data(), 352, 288), 40);
  cam.set_still(false);
  EXPECT_NE(cam.object_rect(10, 352, 288), cam.object_rect(40, 352, 288));
}

TEST(Camera, RawFileLoopsScaledWithTheCounter) {
  vqltest::TempRoot root;
  const auto file = (root.path() / "clip.yuv").string();
  const int fw = 176, fh = 144;
  {
    // The inner scope closes and flushes the file before the camera opens it.
    std::ofstream out(file, std::ios::binary);
    for (int n = 0; n < 3; ++n) {
      std::vector<std::uint8_t> pic(simhw::i420_size(fw, fh), 128);
      // The three pictures have luma 50, 90 and 130, so a single pixel tells which one was shown.
      std::memset(pic.data(), 50 + 40 * n, static_cast<std::size_t>(fw) * fh);
      out.write(reinterpret_cast<const char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
    }
    out.write("xx", 2);  // a partial picture at the end is ignored
  }
  Camera cam(CameraConfig{.channel = 5, .source = "yuv:176x144:" + file});
  ASSERT_TRUE(cam.source_ok());
  EXPECT_FALSE(cam.no_signal());
  // Frames 3 and 7 go past the end of the clip: 3 % 3 gives picture 0 with luma 50, and 7 % 3
  // gives picture 1 with luma 90.
  for (std::uint64_t f : {0u, 1u, 2u, 3u, 7u}) {
    const auto pic = render(cam, f, 352, 288);
    EXPECT_EQ(pic[0], 50 + 40 * (f % 3)) << f;
    // The last pixel of the top row shows that the 176-wide source is stretched over the full 352
    // rather than copied into a corner.
    EXPECT_EQ(pic[351], 50 + 40 * (f % 3)) << f;
    EXPECT_EQ(simhw::read_burnt_in_counter(pic.data(), 352, 288), static_cast<std::int64_t>(f));
    EXPECT_EQ(simhw::read_burnt_in_channel(pic.data(), 352, 288), 5);
  }
  EXPECT_TRUE(cam.object_rect(0, 352, 288).empty());

  // With the file absent, source_ok() is false, yet rendering still succeeds and gives the
  // no-signal colour.
  Camera missing(CameraConfig{.source = "yuv:" + (root.path() / "absent.yuv").string()});
  EXPECT_FALSE(missing.source_ok());
  EXPECT_EQ(render(missing, 0, 352, 288)[0], simhw::kNoSignalY);
}

TEST(Camera, RendersFromManyThreadsAlike) {
  Camera cam(pattern(9));
  std::vector<std::vector<std::uint8_t>> expect;
  Camera ref(pattern(9));
  // The expected pictures come from a separate camera on one thread, before the shared one is used
  // concurrently.
  for (int f = 0; f < 8; ++f) expect.push_back(render(ref, f, 352, 288));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> pic(simhw::i420_size(352, 288));
      for (int f = 0; f < 8; ++f) {
        // Each thread starts at a different frame, so different frames tend to be rendered at the
        // same time; thread 3 goes 3, 4, 5, 6, 7, 0, 1, 2.
        const int frame = (f + t) % 8;
        cam.render(frame, 352, 288, pic.data());
        if (pic != expect[frame]) ++bad;
      }
    });
  // The threads use locals by reference, so they must be joined before the count is read and
  // before those locals go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// Codes pictures with libavcodec's MPEG-4 video encoder at a fixed quantiser
// and decodes them again.
class Mpeg4RoundTrip {
 public:
  // Any early return leaves ok_ false, so callers must check ok() before coding. The destructor
  // copes with a half-built object because avcodec_free_context accepts a null context.
  Mpeg4RoundTrip(int w, int h, int q) : w_(w), h_(h) {
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!enc || !dec) return;
    ec_ = avcodec_alloc_context3(enc);
    ec_->width = w;
    ec_->height = h;
    ec_->pix_fmt = AV_PIX_FMT_YUV420P;
    ec_->time_base = AVRational{1, 25};
    ec_->gop_size = 12;
    // Without B-frames pictures are coded in input order, which lets the test match decoded[f]
    // with input frame f.
    ec_->max_b_frames = 0;
    ec_->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag, global_quality sets a constant quantiser, expressed in lambda units,
    // hence the conversion from q.
    ec_->global_quality = FF_QP2LAMBDA * q;
    if (avcodec_open2(ec_, enc, nullptr) < 0) return;
    dc_ = avcodec_alloc_context3(dec);
    if (avcodec_open2(dc_, dec, nullptr) < 0) return;
    ok_ = true;
  }
  ~Mpeg4RoundTrip() {
    avcodec_free_context(&ec_);
    avcodec_free_context(&dc_);
  }
  bool ok() const { return ok_; }

  // Codes one picture; appends every decoded picture's luma to `out`.
  void code(const std::vector<std::uint8_t>& pic, std::int64_t pts,
            std::vector<std::vector<std::uint8_t>>& out) {
    AVFrame* f = av_frame_alloc();
    f->width = w_;
    f->height = h_;
    f->format = AV_PIX_FMT_YUV420P;
    f->pts = pts;
    av_frame_get_buffer(f, 0);
    av_frame_make_writable(f);
    // The planes are packed without padding: at 352x288, U starts at byte 101376 and V at 126720.
    const std::uint8_t* planes[3] = {pic.data(), pic.data() + w_ * h_, pic.data() + w_ * h_ + (w_ / 2) * (h_ / 2)};
    const int widths[3] = {w_, w_ / 2, w_ / 2}, heights[3] = {h_, h_ / 2, h_ / 2};
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < heights[p]; ++r) std::memcpy(f->data[p] + r * f->linesize[p], planes[p] + r * widths[p], widths[p]);
    send(f, out);
    av_frame_free(&f);
  }
  // A null frame ends the stream. Both codecs are then draining, so code() must not be called
  // afterwards.
  void flush(std::vector<std::vector<std::uint8_t>>& out) { send(nullptr, out); }

 private:
  // Passes one frame through encoder and decoder. Sending a frame may yield no packet or several,
  // so the loop takes packets until the encoder has none ready and drains the decoder after each.
  void send(AVFrame* f, std::vector<std::vector<std::uint8_t>>& out) {
    avcodec_send_frame(ec_, f);
    AVPacket* pkt = av_packet_alloc();
    while (avcodec_receive_packet(ec_, pkt) == 0) {
      avcodec_send_packet(dc_, pkt);
      av_packet_unref(pkt);
      drain(out);
    }
    // The loop above has already emptied the encoder, so the decoder can now be told that no more
    // packets come and can release any picture it still holds.
    if (!f) {
      avcodec_send_packet(dc_, nullptr);
      drain(out);
    }
    av_packet_free(&pkt);
  }
  void drain(std::vector<std::vector<std::uint8_t>>& out) {
    AVFrame* d = av_frame_alloc();
    while (avcodec_receive_frame(dc_, d) == 0) {
      std::vector<std::uint8_t> y(static_cast<std::size_t>(w_) * h_);
      // Strips the decoder's row padding, because the burnt-in readers take tightly packed luma.
      for (int r = 0; r < h_; ++r) std::memcpy(y.data() + r * w_, d->data[0] + r * d->linesize[0], w_);
      out.push_back(std::move(y));
    }
    av_frame_free(&d);
  }
  int w_, h_;
  AVCodecContext* ec_ = nullptr;
  AVCodecContext* dc_ = nullptr;
  bool ok_ = false;
};

TEST(Camera, CounterSurvivesMpeg4CodingEvenAtTheCoarsestQuantiser) {
  for (const auto& s : {Size{352, 288}, Size{704, 576}, Size{288, 352}}) {
    for (int q : {4, 31}) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " q " + std::to_string(q));
      Mpeg4RoundTrip rt(s.w, s.h, q);
      ASSERT_TRUE(rt.ok());
      Camera cam(pattern(6));
      std::vector<std::vector<std::uint8_t>> decoded;
      // Fifteen pictures exceed the group size of 12, so the run covers predicted pictures and a
      // second intra picture.
      const int n = 15;
      for (int f = 0; f < n; ++f) rt.code(render(cam, 1000 + f, s.w, s.h), f, decoded);
      rt.flush(decoded);
      // Must be fatal: the loop below indexes decoded by frame number and would run past the end
      // if a picture were lost.
      ASSERT_EQ(decoded.size(), static_cast<std::size_t>(n));
      for (int f = 0; f < n; ++f) {
        EXPECT_EQ(simhw::read_burnt_in_counter(decoded[f].data(), s.w, s.h), 1000 + f);
        EXPECT_EQ(simhw::read_burnt_in_channel(decoded[f].data(), s.w, s.h), 6);
        EXPECT_EQ(simhw::read_burnt_in_clock(decoded[f].data(), s.w, s.h), cam.clock_seconds(1000 + f));
      }
    }
  }
}

}  // namespace
