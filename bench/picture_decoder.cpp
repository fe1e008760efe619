// Picture decoder speed, single thread, decode only, from memory: CIF and D1
// streams of the test encoder (an intra picture, then predicted pictures with
// quarter-sample refinement) against libavcodec's decoders on streams of the
// same pictures at the same bytes per picture (within 3 %). The anchor is
// H.264 with variable-length codes (x264 --no-cabac, ref=1, no B pictures,
// keyint 50), like ours; H.264 with arithmetic codes and MPEG-4 Part 2 are
// measured beside it. Every encoder and decoder runs on one thread. The
// decoders are timed in turn on this thread's processor time, best stretch of
// each. Prints pictures per
// second of all, instructions per picture (the processor's counter where
// there is one, and callgrind's count of our decoder in a child process),
// the ratios against the side anchors, and last the ratio of our pictures per
// second to the CAVLC anchor's (the lower of CIF and D1).
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "encboard/aviformat/testing/libav_encode.h"
#include "ravplaym4/decoder/picture_decoder.h"
#include "ravplaym4/decoder/tools/test_encoder.h"
#include "platform/program_start.h"

namespace {

constexpr int kPictures = 50;

struct OurStream {
  int width, height;
  std::vector<std::vector<uint8_t>> blocks;  // sub-blocks of each block
  std::vector<int> types;
  size_t payload_bytes = 0;
};

// One anchor stream of libavcodec: its decoder, packets and extradata.
struct AnchorStream {
  AVCodecID decoder = AV_CODEC_ID_NONE;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> extradata;
  size_t bytes = 0;
};

// How one anchor is encoded: a libavcodec encoder, its decoder and its
// private settings.
struct AnchorKind {
  const char* name;     // as printed
  const char* encoder;  // libavcodec encoder name
  AVCodecID decoder;
  const char* x264_params;  // for libx264 only
};

std::vector<refdec::Frame> source(int w, int h) {
  std::vector<refdec::Frame> frames;
  for (int t = 0; t < kPictures; ++t) frames.push_back(testenc::synthetic_frame(w, h, t, 5));
  return frames;
}

OurStream encode_ours(const std::vector<refdec::Frame>& frames) {
  OurStream s{frames[0].y.w, frames[0].y.h, {}, {}, 0};
  testenc::Settings set;
  set.width = s.width, set.height = s.height, set.quarter_pel = true, set.search_range = 4;
  testenc::TestEncoder enc(set);
  for (size_t i = 0; i < frames.size(); ++i) {
    const testenc::Encoded e = i == 0 ? enc.intra(frames[i]) : enc.predicted(frames[i]);
    for (const auto& p : e.payloads) s.payload_bytes += p.size();
    s.blocks.push_back(testenc::pack_sub_blocks(e.payloads));
    s.types.push_back(i == 0 ? kBlockIntra : kBlockPredicted);
  }
  return s;
}

AnchorStream encode_anchor(const AnchorKind& kind, const std::vector<refdec::Frame>& frames,
                           size_t target_bytes) {
  AnchorStream s;
  s.decoder = kind.decoder;
  const AVCodec* codec = avcodec_find_encoder_by_name(kind.encoder);
  if (!codec) {
    std::fprintf(stderr, "%s encoder missing from libavcodec\n", kind.encoder);
    std::exit(1);
  }
  const int width = frames[0].y.w, height = frames[0].y.h;
  auto setup = [&](AVCodecContext& c) {
    c.width = width, c.height = height;
    c.time_base = AVRational{1, 25};
    c.framerate = AVRational{25, 1};
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.bit_rate = int64_t(target_bytes) * 8 * 25 / int64_t(frames.size());
    c.gop_size = 50;
    c.max_b_frames = 0;
    c.thread_count = 1;
    if (kind.x264_params) {
      av_opt_set(c.priv_data, "preset", "medium", 0);
      av_opt_set(c.priv_data, "x264-params", kind.x264_params, 0);
    }
  };
  auto draw = [&](AVFrame& f, int i) {
    const refdec::Frame& fr = frames[size_t(i)];
    for (int y = 0; y < height; ++y) std::memcpy(f.data[0] + y * f.linesize[0], &fr.y.px[size_t(y) * width], size_t(width));
    for (int y = 0; y < height / 2; ++y) {
      std::memcpy(f.data[1] + y * f.linesize[1], &fr.cb.px[size_t(y) * width / 2], size_t(width / 2));
      std::memcpy(f.data[2] + y * f.linesize[2], &fr.cr.px[size_t(y) * width / 2], size_t(width / 2));
    }
  };
  avitest::EncodedPictures e = avitest::encode_with_libavcodec(codec, int(frames.size()), setup, draw);
  if (!e.opened) {
    std::fprintf(stderr, "%s encoder refused the settings\n", kind.encoder);
    std::exit(1);
  }
  s.packets = std::move(e.packets);
  s.extradata = std::move(e.extradata);
  for (const auto& p : s.packets) s.bytes += p.size();
  return s;
}

// The anchor at the bytes per picture of our stream: rate control lands near
// its target; a few corrections bring the total to within a few per cent.
AnchorStream encode_anchor_like(const AnchorKind& kind, const std::vector<refdec::Frame>& frames,
                                size_t bytes) {
  size_t target = bytes;
  AnchorStream s = encode_anchor(kind, frames, target);
  for (int k = 0; k < 3 && (s.bytes < bytes * 97 / 100 || s.bytes > bytes * 103 / 100); ++k) {
    target = size_t(double(target) * double(bytes) / double(s.bytes));
    s = encode_anchor(kind, frames, target);
  }
  return s;
}

// One pass over the stream; returns pictures decoded.
int decode_ours(const OurStream& s, std::vector<uint8_t>& out) {
  const DecoderParams p{15, 15, 20, 25, 1, 0, s.width, s.height, 0x10002};
  PictureDecoder* d = CreatePictureDecoder(&p);
  int pictures = 0;
  for (size_t i = 0; i < s.blocks.size(); ++i) pictures += DecodeBlock(d, s.blocks[i].data(), s.types[i], out.data());
  DestroyPictureDecoder(d);
  return pictures;
}

// One pass of libavcodec's decoder over an anchor stream, on one thread.
int decode_anchor(const AnchorStream& s) {
  const AVCodec* codec = avcodec_find_decoder(s.decoder);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  c->thread_type = 0;
  if (!s.extradata.empty()) {
    c->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, s.extradata.data(), s.extradata.size());
    c->extradata_size = int(s.extradata.size());
  }
  avcodec_open2(c, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  int pictures = 0;
  for (const auto& data : s.packets) {
    av_new_packet(pkt, int(data.size()));
    std::memcpy(pkt->data, data.data(), data.size());
    avcodec_send_packet(c, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(c, f) == 0) ++pictures;
  }
  avcodec_send_packet(c, nullptr);
  while (avcodec_receive_frame(c, f) == 0) ++pictures;
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  return pictures;
}

// Processor time of this thread: every decoder here runs on the calling
// thread, and time the thread spends waiting for a core that others on the
// machine hold counts for no decoder.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Pictures per second of one timed stretch of at least 0.1 s of passes.
double pictures_per_second(const std::function<int()>& pass) {
  int pictures = 0;
  const double t0 = thread_seconds();
  double seconds = 0;
  do {
    pictures += pass();
    seconds = thread_seconds() - t0;
  } while (seconds < 0.1);
  return pictures / seconds;
}

// The decoders in turn, fifteen rounds of one stretch each after a warm-up
// pass; the best stretch of each counts, so that a moment of load from
// elsewhere on the machine falls on no side alone.
std::vector<double> best_of_alternating(const std::vector<std::function<int()>>& passes) {
  for (const auto& pass : passes) pass();
  std::vector<double> best(passes.size(), 0.0);
  for (int round = 0; round < 15; ++round)
    for (size_t i = 0; i < passes.size(); ++i) best[i] = std::max(best[i], pictures_per_second(passes[i]));
  return best;
}

// --- Instruction counts -----------------------------------------------------------------
// Counted with the processor's instruction counter for one decoding pass.
// (callgrind cannot run libavcodec here: valgrind 3.19 stops at an rdtscp
// instruction in the start-up code of a library that libavcodec loads.)

template <class F>
double instructions(F&& pass) {
  perf_event_attr pe{};
  pe.type = PERF_TYPE_HARDWARE;
  pe.size = sizeof pe;
  pe.config = PERF_COUNT_HW_INSTRUCTIONS;
  pe.disabled = 1;
  pe.exclude_kernel = 1;
  pe.exclude_hv = 1;
  const int fd = int(syscall(__NR_perf_event_open, &pe, 0, -1, -1, 0));
  if (fd < 0) return -1;
  ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  pass();
  ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
  long long count = -1;
  if (read(fd, &count, sizeof count) != sizeof count) count = -1;
  close(fd);
  return double(count);
}

// Writes the stream in the form picture-decoder-count reads.
bool write_stream(const OurStream& s, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto put32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  for (size_t i = 0; i < s.blocks.size(); ++i) {
    put32(uint32_t(s.types[i]));
    put32(uint32_t(s.blocks[i].size()));
    std::fwrite(s.blocks[i].data(), 1, s.blocks[i].size(), f);
  }
  return std::fclose(f) == 0;
}

// Instructions of one decoding pass of our stream, counted by callgrind in a
// child process that holds the decoder alone; -1 when valgrind is missing or
// the run fails.
double callgrind_instructions(const OurStream& s) {
  char dir_template[] = "/tmp/bench-picture-decoder-XXXXXX";
  if (!mkdtemp(dir_template)) return -1;
  const std::string dir = dir_template, stream = dir + "/stream.bin", log = dir + "/callgrind.log";
  double count = -1;
  if (write_stream(s, stream)) {
    const std::string w = std::to_string(s.width), h = std::to_string(s.height);
    const std::string log_option = "--log-file=" + log;
    const char* argv[] = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          "--toggle-collect=decode_stream_passes", log_option.c_str(),
                          PICTURE_DECODER_COUNT, stream.c_str(), w.c_str(), h.c_str(), "1", nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, 1), dup2(null_fd, 2);
      execvp(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      if (FILE* f = std::fopen(log.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
          const char* at = std::strstr(line, "Collected :");
          if (at) count = std::strtod(at + std::strlen("Collected :"), nullptr);
        }
        std::fclose(f);
      }
    }
  }
  std::remove(stream.c_str());
  std::remove(log.c_str());
  rmdir(dir.c_str());
  return count;
}

}  // namespace

int main() {
  plat::start_program();
  av_log_set_level(AV_LOG_ERROR);
  // The like-for-like anchor first: H.264 with variable-length codes (x264
  // --no-cabac), then H.264 with arithmetic codes and MPEG-4 Part 2 beside it.
  // Every encoder and decoder runs on one thread.
  const AnchorKind kinds[] = {
      {"h264 CAVLC", "libx264", AV_CODEC_ID_H264,
       "ref=1:bframes=0:keyint=50:min-keyint=50:scenecut=0:cabac=0:threads=1"},
      {"h264 CABAC", "libx264", AV_CODEC_ID_H264,
       "ref=1:bframes=0:keyint=50:min-keyint=50:scenecut=0:cabac=1:threads=1"},
      {"mpeg4 part 2", "mpeg4", AV_CODEC_ID_MPEG4, nullptr},
  };
  constexpr size_t kAnchors = sizeof kinds / sizeof kinds[0];
  double worst = 1e9;
  for (auto [w, h, name] : {std::tuple{352, 288, "CIF"}, std::tuple{704, 576, "D1"}}) {
    const auto frames = source(w, h);
    const OurStream ours = encode_ours(frames);
    std::vector<AnchorStream> anchors;
    for (const AnchorKind& k : kinds) anchors.push_back(encode_anchor_like(k, frames, ours.payload_bytes));
    std::printf("%s %dx%d, %d pictures: ours %.0f bytes/picture", name, w, h, kPictures,
                double(ours.payload_bytes) / kPictures);
    for (size_t i = 0; i < kAnchors; ++i)
      std::printf(", %s %.0f", kinds[i].name, double(anchors[i].bytes) / kPictures);
    std::printf("\n");

    std::vector<uint8_t> out(size_t(w) * h * 3 / 2 * 3);
    std::vector<std::function<int()>> passes{[&] { return decode_ours(ours, out); }};
    for (const AnchorStream& a : anchors) passes.push_back([&a] { return decode_anchor(a); });
    const std::vector<double> pps = best_of_alternating(passes);
    std::printf("%s ours %.1f pictures/s; libavcodec", name, pps[0]);
    for (size_t i = 0; i < kAnchors; ++i) std::printf(" %s %.1f%s", kinds[i].name, pps[i + 1], i == 0 ? " (anchor)" : "");
    std::printf(" pictures/s\n");

    const double ours_ir = instructions([&] { return decode_ours(ours, out); });
    const double cavlc_ir = instructions([&] { return decode_anchor(anchors[0]); });
    if (ours_ir > 0 && cavlc_ir > 0)
      std::printf("%s instructions/picture (processor counter): ours %.0f, libavcodec h264 CAVLC %.0f\n", name,
                  ours_ir / kPictures, cavlc_ir / kPictures);
    else
      std::printf("%s instructions (processor counter): not available on this machine\n", name);
    const double ours_cg = callgrind_instructions(ours);
    if (ours_cg > 0)
      std::printf("%s instructions/picture (callgrind): ours %.0f, libavcodec not countable "
                  "(valgrind stops at an rdtscp in a library libavcodec loads)\n",
                  name, ours_cg / kPictures);
    else
      std::printf("%s instructions (callgrind): not measured (valgrind missing or failed)\n", name);
    std::printf("%s ratio against h264 CABAC %.2f, against mpeg4 part 2 %.2f\n", name, pps[0] / pps[2],
                pps[0] / pps[3]);
    const double ratio = pps[0] / pps[1];
    std::printf("%s ratio against h264 CAVLC %.2f\n", name, ratio);
    if (ratio < worst) worst = ratio;
  }
  std::printf("ratio (h264 CAVLC, lower of CIF and D1) %.2f\n", worst);
  return 0;
}
