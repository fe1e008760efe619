// The early build's MPEG-4 picture decoder, single thread, from memory: a CIF
// stream of I and P pictures made by libavcodec's MPEG-4 encoder (one key
// picture every 25) is decoded into packed 4:2:2. libavcodec runs no
// post-filter, so the compared decode runs without it; the decode with the
// post-filter, as the library's decode export does it, is printed beside.
// Anchor, measured in the same run: the same stream decoded by libavcodec's
// MPEG-4 decoder on one thread into its own planar pictures. Printed: pictures
// per second of each, the ratio (ours without the post-filter over
// libavcodec's) last; the goal is 1.0 or more.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "encboard/aviformat/testing/libav_encode.h"
#include "encboard/early/decoder/decoder.h"
#include "simhw/early_program.h"
#include "platform/program_start.h"

namespace {

constexpr int kWidth = 352, kHeight = 288, kPictures = 250, kRounds = 5;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A moving scene with texture, so that P pictures carry vectors and residue.
void draw(AVFrame& f, int i) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int u = x + 2 * i, v = y + i;
      f.data[0][y * f.linesize[0] + x] =
          static_cast<uint8_t>(128 + 60 * std::sin(u * 0.07) * std::cos(v * 0.05) + ((u ^ v) & 15));
    }
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      f.data[1][y * f.linesize[1] + x] = static_cast<uint8_t>(128 + ((x + i) & 31) - 16);
      f.data[2][y * f.linesize[2] + x] = static_cast<uint8_t>(128 + ((y - i) & 31) - 16);
    }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  plat::start_program();
  const auto stream = avitest::encode_with_libavcodec(
      avcodec_find_encoder(AV_CODEC_ID_MPEG4), kPictures,
      [](AVCodecContext& c) {
        c.width = kWidth;
        c.height = kHeight;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.time_base = {1, 25};
        c.gop_size = 25;
        c.max_b_frames = 0;
        c.thread_count = 1;
        c.flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
        c.global_quality = FF_QP2LAMBDA * 5;
      },
      draw);
  if (!stream.opened || stream.packets.size() != static_cast<size_t>(kPictures)) {
    std::fprintf(stderr, "mpeg4_decoder: libavcodec's encoder gave no stream\n");
    return 1;
  }
  size_t bytes = 0;
  std::vector<std::vector<uint8_t>> early;
  for (const auto& p : stream.packets) {
    bytes += p.size();
    early.push_back(p);
    simhw::to_early_start_codes(early.back());
  }

  // Ours: seconds per round without and with the post-filter.
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 2);
  std::vector<uint8_t> work;
  auto run_ours = [&](bool filter) -> double {
    void* ctx = earlydec::init_decoder(kWidth, kHeight, nullptr);
    earlydec::output_setup(ctx, 0, 0, earlydec::kYuy2, static_cast<int32_t>(out.size()));
    earlydec::set_post_filter(ctx, filter);
    int decoded = 0;
    double spent = 0;
    for (const auto& p : early) {
      work = p;  // decode may rewrite its data in place
      const double t0 = now();
      decoded += earlydec::decode(ctx, work.data(), out.data(), static_cast<int32_t>(work.size()));
      spent += now() - t0;
    }
    earlydec::exit_decoder(ctx);
    if (decoded != kPictures) {
      std::fprintf(stderr, "mpeg4_decoder: %d of %d pictures decoded\n", decoded, kPictures);
      return -1;
    }
    return spent;
  };
  // libavcodec's decoder, one thread: seconds per round.
  auto run_theirs = [&]() -> double {
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG4));
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    avcodec_open2(c, c->codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    double spent = 0;
    for (const auto& p : stream.packets) {
      av_new_packet(pkt, static_cast<int>(p.size()));
      std::copy(p.begin(), p.end(), pkt->data);
      const double t0 = now();
      avcodec_send_packet(c, pkt);
      while (avcodec_receive_frame(c, frame) == 0) ++decoded;
      spent += now() - t0;
      av_packet_unref(pkt);
    }
    const double t0 = now();
    avcodec_send_packet(c, nullptr);
    while (avcodec_receive_frame(c, frame) == 0) ++decoded;
    spent += now() - t0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    if (decoded != kPictures) {
      std::fprintf(stderr, "mpeg4_decoder: libavcodec decoded %d of %d pictures\n", decoded, kPictures);
      return -1;
    }
    return spent;
  };

  // The rounds interleave the three decodes, so that a change of the
  // machine's load falls on all of them alike.
  std::vector<double> ours_s, filtered_s, theirs_s;
  for (int r = 0; r < kRounds; ++r) {
    const double plain = run_ours(false), filtered = run_ours(true), anchor = run_theirs();
    if (plain < 0 || filtered < 0 || anchor < 0) return 1;
    ours_s.push_back(plain);
    filtered_s.push_back(filtered);
    theirs_s.push_back(anchor);
  }

  const double ours = kPictures / median(ours_s), theirs = kPictures / median(theirs_s);
  const double filtered = kPictures / median(filtered_s);
  std::printf("mpeg4_decoder: %d CIF pictures (I every 25, P else), %.1f KB each on average, median of %d rounds\n",
              kPictures, bytes / 1024.0 / kPictures, kRounds);
  std::printf("  ours with the post-filter (the export's decode), packed 4:2:2 out: %.0f pictures/s (ratio %.2f)\n",
              filtered, filtered / theirs);
  std::printf("  ours without the post-filter, packed 4:2:2 out: %.0f pictures/s\n", ours);
  std::printf("  anchor: libavcodec's MPEG-4 decoder, one thread: %.0f pictures/s\n", theirs);
  std::printf("ratio %.2f\n", ours / theirs);
  return 0;
}
