// A loopback viewer of the video link for the site tests: it logs in, asks
// for a channel, counts what it receives and decodes the pictures as the
// remote client decodes them.
#pragma once
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "outside/vcodec/vcodec.h"
#include "recstation/tests/site_faults_support.h"
#include "vidhost/vidlink/testing/viewer.h"
#include "vidhost/vidlink/video_link.h"

namespace siterun {

class Viewer {
  using Bytes = std::vector<uint8_t>;

 public:
  ~Viewer() {
    if (hic_) {
      vcodec::ICDecompressEnd(hic_);
      vcodec::ICClose(hic_);
    }
  }
  bool connect(uint16_t port, int channel) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      s_ = plat::net::Socket::tcp();
      if (s_ && s_->connect("127.0.0.1", port)) break;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    s_->set_receive_timeout(50);
    return vqltest::send_viewer_opening(*s_, channel - 1);
  }
  // Reads for a while of real time; false when the server closed.
  bool read_for(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      uint8_t buf[65536];
      const int k = s_->recv(buf, sizeof buf);
      if (k == 0) return false;
      if (k > 0) pending_.insert(pending_.end(), buf, buf + k);
      vqltest::take_packets(pending_, [&](const vidlink::HeadInfo& h, const uint8_t* packet) {
        if (h.kind == vidlink::PacketKind::VideoParam) ++params;
        if (h.kind == vidlink::PacketKind::VideoFrame || h.kind == vidlink::PacketKind::Split) ++pictures;
        if (h.kind == vidlink::PacketKind::VideoFrame) picture(packet, uint32_t(h.whole_size));
        if (h.kind == vidlink::PacketKind::Split) piece(packet);
      });
    }
    return true;
  }
  // Reads until pred() holds or `limit` of the test's clock has passed.
  bool read_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto end = plat::clock().monotonic() + limit;
    while (!pred() && plat::clock().monotonic() < end)
      if (!read_for(50ms)) break;
    return pred();
  }
  void leave() { s_.reset(); }
  int params = 0;
  int pictures = 0;
  // Whole pictures the viewer decoded, and those that show no camera (a
  // picture made of nothing: the viewer shows it as a flat green).
  int decoded = 0;
  int empty = 0;

 private:
  static constexpr int kW = 352, kH = 288;

  // The pieces of a split record, put together at their places.
  void piece(const uint8_t* p) {
    const auto h = vidlink::SplitHead::parse(p);
    if (h.start_plus1 == 1) record_.assign(h.record_length, 0);
    if (record_.size() != h.record_length || h.end_plus1 - 1 > record_.size()) return;
    std::memcpy(record_.data() + h.start_plus1 - 1, p + vidlink::kSplitHeadSize, h.piece_length);
    if (h.completes()) picture(record_.data(), uint32_t(record_.size()));
  }
  // One VideoFrame record: decoded as the remote client decodes it.
  void picture(const uint8_t* rec, uint32_t size) {
    if (!hic_) {
      hic_ = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_MP42, vcodec::ICMODE_FASTDECOMPRESS);
      in_.biWidth = out_.biWidth = kW;
      in_.biHeight = out_.biHeight = kH;
      in_.biBitCount = 16;
      in_.biCompression = vcodec::FOURCC_MP42;
      out_.biBitCount = 12;
      out_.biCompression = vcodec::FOURCC_I420;
      out_.biSizeImage = uint32_t(kW * kH * 3 / 2);
      if (!hic_ || vcodec::ICDecompressBegin(hic_, &in_, &out_) != vcodec::ICERR_OK) return;
      out_pic_.resize(out_.biSizeImage);
    }
    const uint32_t length = vidlink::get_u32(rec + 4);
    if (length + 8 != size) return;
    const bool key = vidlink::get_u32(rec) == vidlink::kKindVideoKey;
    in_.biSizeImage = length;
    if (vcodec::ICDecompress(hic_, key ? 0 : vcodec::ICDECOMPRESS_NOTKEYFRAME, &in_, rec + 8, &out_,
                             out_pic_.data()) != vcodec::ICERR_OK)
      return;
    ++decoded;
    // The simulated camera's picture is colour bars with a counter; a
    // picture whose bytes are all zero decodes to a luma of nearly 0 throughout.
    uint64_t luma = 0;
    for (int i = 0; i < kW * kH; ++i) luma += out_pic_[size_t(i)];
    if (luma / uint64_t(kW * kH) < 16) ++empty;
  }

  std::optional<plat::net::Socket> s_;
  Bytes pending_;
  Bytes record_;
  vcodec::Hic hic_ = nullptr;
  vcodec::BitmapInfoHeader in_{}, out_{};
  Bytes out_pic_;
};

// A loopback viewer on a thread of its own: logs in, asks for a camera and
// counts the bytes that come until it is told to leave.
class Watcher {
 public:
  Watcher(uint16_t port, int camera) : t_([this, port, camera] { run(port, camera); }) {}
  ~Watcher() {
    stop_ = true;
    t_.join();
  }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  void run(uint16_t port, int camera) {
    std::optional<plat::net::Socket> s;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      s = plat::net::Socket::tcp();
      if (s && s->connect("127.0.0.1", port)) break;
      s.reset();
      std::this_thread::sleep_for(50ms);
    }
    if (!s) return;
    s->set_receive_timeout(50);
    if (!vqltest::send_viewer_opening(*s, camera - 1)) return;
    uint8_t buf[65536];
    while (!stop_) {
      const int k = s->recv(buf, sizeof buf);
      if (k == 0) return;
      if (k > 0) bytes_ += uint64_t(k);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread t_;
};

}  // namespace siterun
