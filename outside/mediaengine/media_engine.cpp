#include "outside/mediaengine/media_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace mediaengine {

namespace {
constexpr double kFramesPerSecond = 25.0;

bool tag_is(uint32_t tag, const char* s) {
  for (int i = 0; i < 4; ++i) {
    char c = char((tag >> (8 * i)) & 0xFF);
    if (std::toupper(static_cast<unsigned char>(c)) != s[i]) return false;
  }
  return true;
}
}  // namespace

struct MediaPlayer::Impl {
  // Guards everything below that the playing thread and the caller share.
  mutable std::mutex m;
  std::condition_variable_any cv;
  std::string name;
  double duration = 0;
  double position = 0;
  int state = Stopped;
  double rate = 1.0;
  bool mute = false;
  PictureSink sink;
  // Pacing of the playing thread: the frame shown at base_time.
  plat::SteadyTime base_time{};
  double base_frame = 0;

  std::thread thread;
  bool stop_flag = false;  // under m

  // The decoder side: used by the caller while no thread plays, and by the
  // playing thread while it runs.
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;    // the picture last decoded
  AVFrame* shown = nullptr;    // the picture a seek shows
  bool has_pending = false;    // `frame` was decoded but not yet shown
  int vidx = -1;
  AVRational tb{1, 25};
  int64_t start_pts = 0;
  bool draining = false;
  std::vector<uint8_t> bgra;

  ~Impl() { close_file(); }

  void close_file() {
    if (sws) sws_freeContext(sws), sws = nullptr;
    if (dec) avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
    if (pkt) av_packet_free(&pkt);
    if (frame) av_frame_free(&frame);
    if (shown) av_frame_free(&shown);
    has_pending = false;
    vidx = -1;
    draining = false;
  }

  bool open_file(const std::string& host) {
    if (avformat_open_input(&fmt, host.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    vidx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vidx < 0) {
      // The recorder's coding is not known by its FOURCC: find the stream by hand.
      for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) vidx = int(i);
      if (vidx < 0) return false;
    }
    AVStream* st = fmt->streams[vidx];
    AVCodecParameters* par = st->codecpar;
    // The boards code MPEG-4 Part 2 under their own FOURCCs: "WPKZ", and "WPQW"
    // in the early board build's files.
    if (par->codec_id == AV_CODEC_ID_NONE && (tag_is(par->codec_tag, "WPKZ") || tag_is(par->codec_tag, "WPQW")))
      par->codec_id = AV_CODEC_ID_MPEG4;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, par) < 0) return false;
    dec->thread_count = 1;
    if (avcodec_open2(dec, codec, nullptr) < 0) return false;
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    shown = av_frame_alloc();
    if (!pkt || !frame || !shown) return false;
    tb = st->time_base;
    start_pts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (int(i) != vidx) fmt->streams[i]->discard = AVDISCARD_ALL;
    double seconds = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) seconds = double(st->duration) * av_q2d(tb);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) seconds = double(fmt->duration) / AV_TIME_BASE;
    duration = std::round(seconds * kFramesPerSecond);
    return true;
  }

  double frame_of(int64_t pts) const {
    if (pts == AV_NOPTS_VALUE) return position;
    // Whole thousandths of a frame: time bases of 1/25 s give whole numbers.
    return std::round(double(pts - start_pts) * av_q2d(tb) * kFramesPerSecond * 1000) / 1000;
  }

  // The next decoded picture into `frame`; false at the end of the file.
  bool decode_next() {
    if (has_pending) {
      has_pending = false;
      return true;
    }
    for (;;) {
      int r = avcodec_receive_frame(dec, frame);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN)) return false;
      if (draining) return false;
      r = av_read_frame(fmt, pkt);
      if (r < 0) {
        draining = true;
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      // Empty chunks are the recorder's fill frames: no picture, and an empty
      // packet would end the decoder's input.
      if (pkt->stream_index == vidx && pkt->size > 0) avcodec_send_packet(dec, pkt);
      av_packet_unref(pkt);
    }
  }

  void rewind_to(int64_t ts) {
    av_seek_frame(fmt, vidx, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(dec);
    draining = false;
    has_pending = false;
  }

  // Hands the decoded picture to the sink, out of the lock.
  void deliver(AVFrame* pic, double at) {
    PictureSink s;
    {
      std::lock_guard lk(m);
      s = sink;
    }
    if (!s) return;
    const int w = pic->width, h = pic->height;
    sws = sws_getCachedContext(sws, w, h, AVPixelFormat(pic->format), w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    if (!sws) return;
    bgra.resize(size_t(w) * size_t(h) * 4);
    uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
    int stride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, pic->data, pic->linesize, 0, h, dst, stride);
    Picture p;
    p.width = w;
    p.height = h;
    p.stride = w * 4;
    p.bgra = bgra.data();
    p.frame = at;
    s(p);
  }

  void run() {
    auto& clk = plat::clock();
    for (;;) {
      if (!decode_next()) {
        std::lock_guard lk(m);
        state = Stopped;  // the end: the position stays at the last picture
        return;
      }
      const double at = frame_of(frame->best_effort_timestamp);
      {
        std::unique_lock lk(m);
        if (stop_flag) return;
        const double ahead = (at - base_frame) / kFramesPerSecond / rate;
        const auto due = base_time + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::duration<double>(ahead > 0 ? ahead : 0));
        clk.wait_until(cv, lk, due, [&] { return stop_flag; });
        if (stop_flag) {
          has_pending = true;  // shown first when playing goes on
          return;
        }
        position = at;
      }
      deliver(frame, at);
    }
  }

  void halt() {
    {
      std::lock_guard lk(m);
      stop_flag = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard lk(m);
    stop_flag = false;
  }

  void start_thread() {
    {
      std::lock_guard lk(m);
      base_time = plat::clock().monotonic();
      base_frame = position;
      state = Playing;
    }
    thread = std::thread([this] { run(); });
  }

  // Moves to `target` frames and shows the picture there, or the last one
  // before it when the file has none there (a fill frame): the position is
  // the target all the same, so that stepping on from it passes the gap. A
  // picture decoded beyond it is kept for playing on.
  bool seek(double target) {
    if (!fmt) return false;
    if (target < 0) target = 0;
    {
      std::lock_guard lk(m);
      if (duration > 0 && target > duration) target = duration;
    }
    const int64_t ts = start_pts + int64_t(std::llround(target / kFramesPerSecond / av_q2d(tb)));
    rewind_to(ts);
    bool have = false;
    double at = 0;
    while (decode_next()) {
      const double here = frame_of(frame->best_effort_timestamp);
      if (have && here > target + 0.5) {
        has_pending = true;
        break;
      }
      av_frame_unref(shown);
      av_frame_move_ref(shown, frame);
      at = here;
      have = true;
      if (here + 0.5 >= target) break;
    }
    if (!have) return false;
    {
      std::lock_guard lk(m);
      position = std::max(at, target);
    }
    deliver(shown, at);
    return true;
  }
};

MediaPlayer::MediaPlayer() : impl_(std::make_unique<Impl>()) {
  // libav's own messages about files go nowhere: the engine reports by results.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}
MediaPlayer::~MediaPlayer() { impl_->halt(); }

bool MediaPlayer::set_file_name(std::string_view win_path) {
  Impl& d = *impl_;
  d.halt();
  d.close_file();
  {
    std::lock_guard lk(d.m);
    d.name.clear();
    d.duration = d.position = 0;
    d.state = Stopped;
  }
  if (win_path.empty()) return true;
  auto host = plat::host_path(win_path);
  if (!host || !plat::file_exists(win_path) || !d.open_file(host->string())) {
    d.close_file();
    std::lock_guard lk(d.m);
    d.duration = 0;
    return false;
  }
  std::lock_guard lk(d.m);
  d.name = std::string(win_path);
  return true;
}

std::string MediaPlayer::file_name() const {
  std::lock_guard lk(impl_->m);
  return impl_->name;
}

double MediaPlayer::duration() const {
  std::lock_guard lk(impl_->m);
  return impl_->duration;
}

double MediaPlayer::current_position() const {
  std::lock_guard lk(impl_->m);
  return impl_->position;
}

bool MediaPlayer::set_current_position(double frame) {
  Impl& d = *impl_;
  const bool was_playing = play_state() == Playing;
  d.halt();
  const bool ok = d.seek(frame);
  if (was_playing) d.start_thread();
  return ok;
}

void MediaPlayer::play() {
  Impl& d = *impl_;
  if (!d.fmt || play_state() == Playing) return;
  d.halt();
  bool at_end;
  {
    std::lock_guard lk(d.m);
    at_end = d.state == Stopped && d.duration > 0 && d.position + 1 >= d.duration;
  }
  if (at_end) d.seek(0);
  d.start_thread();
}

void MediaPlayer::pause() {
  Impl& d = *impl_;
  if (!d.fmt) return;
  d.halt();
  std::lock_guard lk(d.m);
  d.state = Paused;
}

void MediaPlayer::stop() {
  Impl& d = *impl_;
  d.halt();
  if (d.fmt) d.rewind_to(d.start_pts);
  std::lock_guard lk(d.m);
  d.state = Stopped;
  d.position = 0;
}

int MediaPlayer::play_state() const {
  std::lock_guard lk(impl_->m);
  return impl_->state;
}

void MediaPlayer::set_rate(double r) {
  Impl& d = *impl_;
  if (!(r >= 0.1)) r = 0.1;
  if (r > 6) r = 6;
  {
    std::lock_guard lk(d.m);
    // Pacing goes on from the picture shown now at the new rate.
    d.base_time = plat::clock().monotonic();
    d.base_frame = d.position;
    d.rate = r;
  }
  d.cv.notify_all();
}

double MediaPlayer::rate() const {
  std::lock_guard lk(impl_->m);
  return impl_->rate;
}

void MediaPlayer::set_mute(bool m) {
  std::lock_guard lk(impl_->m);
  impl_->mute = m;
}

bool MediaPlayer::mute() const {
  std::lock_guard lk(impl_->m);
  return impl_->mute;
}

void MediaPlayer::set_picture_sink(PictureSink sink) {
  std::lock_guard lk(impl_->m);
  impl_->sink = std::move(sink);
}

}  // namespace mediaengine
