// Picture decoder speed, single thread, decode only, from memory: CIF and D1
// streams of the test encoder (an intra picture, then predicted pictures with
// quarter-sample refinement) against libavcodec's H.264 decoder on an x264
// stream of the same pictures at the same bytes per picture (ref=1, no B
// pictures, keyint 50). The two are timed in turn, best stretch of each.
// Prints pictures per second of both, instructions per picture (the
// processor's counter where there is one, and callgrind's count of our
// decoder in a child process), and last the ratio of our pictures per second
// to libavcodec's (the lower of CIF and D1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

constexpr int kPictures = 50;

struct OurStream {
  int width, height;
  std::vector<std::vector<uint8_t>> blocks;  // sub-blocks of each block
  std::vector<int> types;
  size_t payload_bytes = 0;
};

struct H264Stream {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> extradata;
  size_t bytes = 0;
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

H264Stream encode_x264(const std::vector<refdec::Frame>& frames, size_t target_bytes) {
  H264Stream s;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    std::fprintf(stderr, "libx264 encoder missing from libavcodec\n");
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
    av_opt_set(c.priv_data, "preset", "medium", 0);
    av_opt_set(c.priv_data, "x264-params", "ref=1:bframes=0:keyint=50:min-keyint=50:scenecut=0", 0);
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
  if (!e.opened) std::exit(1);
  s.packets = std::move(e.packets);
  s.extradata = std::move(e.extradata);
  for (const auto& p : s.packets) s.bytes += p.size();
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

int decode_h264(const H264Stream& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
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

// Pictures per second of one timed stretch of at least 0.2 s of passes.
template <class F>
double pictures_per_second(F&& pass) {
  int pictures = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    pictures += pass();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  } while (seconds < 0.2);
  return pictures / seconds;
}

// The two decoders in turn, seven stretches each after a warm-up pass; the
// best stretch of each counts, so that a moment of load from elsewhere on the
// machine falls on neither side alone.
template <class A, class B>
std::pair<double, double> best_of_alternating(A&& a, B&& b) {
  a();
  b();
  double best_a = 0, best_b = 0;
  for (int round = 0; round < 7; ++round) {
    best_a = std::max(best_a, pictures_per_second(a));
    best_b = std::max(best_b, pictures_per_second(b));
  }
  return {best_a, best_b};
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
  av_log_set_level(AV_LOG_ERROR);
  double worst = 1e9;
  for (auto [w, h, name] : {std::tuple{352, 288, "CIF"}, std::tuple{704, 576, "D1"}}) {
    const auto frames = source(w, h);
    const OurStream ours = encode_ours(frames);
    // x264's rate control lands near its target; two corrections bring its
    // bytes per picture to ours.
    size_t target = ours.payload_bytes;
    H264Stream x264 = encode_x264(frames, target);
    for (int k = 0; k < 2; ++k) {
      target = size_t(double(target) * double(ours.payload_bytes) / double(x264.bytes));
      x264 = encode_x264(frames, target);
    }
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2 * 3);
    const auto [ours_pps, h264_pps] = best_of_alternating([&] { return decode_ours(ours, out); },
                                                          [&] { return decode_h264(x264); });
    std::printf("%s %dx%d, %d pictures: ours %.0f bytes/picture, x264 %.0f bytes/picture\n", name, w, h, kPictures,
                double(ours.payload_bytes) / kPictures, double(x264.bytes) / kPictures);
    std::printf("%s ours %.1f pictures/s, libavcodec h264 %.1f pictures/s (anchor)\n", name, ours_pps, h264_pps);
    const double ours_ir = instructions([&] { return decode_ours(ours, out); });
    const double h264_ir = instructions([&] { return decode_h264(x264); });
    if (ours_ir > 0 && h264_ir > 0)
      std::printf("%s instructions/picture (processor counter): ours %.0f, libavcodec h264 %.0f\n", name,
                  ours_ir / kPictures, h264_ir / kPictures);
    else
      std::printf("%s instructions (processor counter): not available on this machine\n", name);
    const double ours_cg = callgrind_instructions(ours);
    if (ours_cg > 0)
      std::printf("%s instructions/picture (callgrind): ours %.0f, libavcodec h264 not countable "
                  "(valgrind stops at an rdtscp in a library libavcodec loads)\n",
                  name, ours_cg / kPictures);
    else
      std::printf("%s instructions (callgrind): not measured (valgrind missing or failed)\n", name);
    const double ratio = ours_pps / h264_pps;
    std::printf("%s ratio %.2f\n", name, ratio);
    if (ratio < worst) worst = ratio;
  }
  std::printf("ratio %.2f\n", worst);
  return 0;
}
