// A remote viewer while the site records (a clock 10 times faster): a
// loopback client of the video link watches a camera while it records, and
// the network stream stops when the viewer leaves; the viewer's pictures come
// back whole when its camera's processor falls silent and is restarted.
#include <cstring>

#include "outside/vcodec/vcodec.h"
#include "recstation/tests/site_faults_support.h"
#include "vidhost/vidlink/testing/viewer.h"
#include "vidhost/vidlink/video_link.h"

namespace {

using namespace siterun;
using Bytes = std::vector<uint8_t>;

// A loopback viewer of the video link: logs in, asks for a channel, and
// counts the pictures it receives.
class Viewer {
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
      while (pending_.size() >= vidlink::kHeadSize) {
        const auto h = vidlink::classify_at_client(pending_.data());
        if (h.kind == vidlink::PacketKind::Unknown) {
          pending_.clear();
          break;
        }
        if (pending_.size() < h.whole_size) break;
        if (h.kind == vidlink::PacketKind::VideoParam) ++params;
        if (h.kind == vidlink::PacketKind::VideoFrame || h.kind == vidlink::PacketKind::Split) ++pictures;
        if (h.kind == vidlink::PacketKind::VideoFrame) picture(pending_.data(), uint32_t(h.whole_size));
        if (h.kind == vidlink::PacketKind::Split) piece(pending_.data());
        pending_.erase(pending_.begin(), pending_.begin() + long(h.whole_size));
      }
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
    // picture of zero bytes decodes to a luma of nearly 0 throughout.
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

TEST_F(SiteFaults, ARemoteViewerWatchesARecordingCameraAndItsStreamStopsWhenItLeaves) {
  write_schedule_site();
  start(10, "2026-12-14 11:00:00");
  wait_all_recording();
  auto viewing = [&] {
    uint8_t v = 0;
    on_main([&] { v = form_.load()->channels().card_use(1).viewing; });
    return v;
  };
  EXPECT_EQ(viewing(), 0);
  Viewer v;
  ASSERT_TRUE(v.connect(port_, 3));
  ASSERT_TRUE(v.read_for(3s));
  EXPECT_EQ(v.params, 1);
  EXPECT_GT(v.pictures, 10) << "the viewer saw camera 3's pictures";
  EXPECT_EQ(viewing(), 1u << 3) << "the recorder streams channel 3 to the network";
  v.leave();
  // The server notices the closed link and the recorder stops the stream.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (viewing() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(viewing(), 0) << "the network stream went on after the viewer left";
  ASSERT_EQ(stop(), 0);
  // Recording went on through it all, in one file per camera.
  const auto all = recordings();
  auto cams = by_camera(all);
  EXPECT_EQ(cams.size(), 4u);
  for (auto& [camera, files] : cams) EXPECT_EQ(files.size(), 1u) << camera;
  for (const Recording& r : all) check_recording(r, 0, kLengthTolerance);
  const std::string server_log = read_text(root_.path() / "C" / "Vql-Video" / "VidHost.log");
  EXPECT_FALSE(server_log.empty());
}

// The processor of the viewed camera falls silent; the board library
// restarts it after 10 s of silence. The viewer's pictures come back, each a
// picture of the camera: the restart neither stops the network stream nor
// hands the server an empty picture to send.
TEST_F(SiteFaults, AViewersPicturesComeBackWholeAfterItsCamerasProcessorIsRestarted) {
  write_schedule_site();
  start(10, "2026-12-14 11:00:00");
  wait_all_recording();
  Viewer v;
  ASSERT_TRUE(v.connect(port_, 2));  // camera 2, "Back door", on processor 1
  ASSERT_TRUE(v.read_until([&] { return v.decoded >= 10; }, 60s)) << v.pictures << " pictures, " << v.decoded
                                                                  << " decoded";
  EXPECT_EQ(v.empty, 0);

  simhw::ProcessorFaults f = simhw::live_faults(1);
  f.silent_after_s = 1;
  simhw::set_processor_faults(1, f);
  // Silence, then the restart (after 10 s of silence on the test's clock).
  const auto restart_due = plat::clock().monotonic() + 12s;
  ASSERT_TRUE(v.read_until([&] { return plat::clock().monotonic() >= restart_due; }, 12s));
  const int before = v.decoded;
  EXPECT_TRUE(v.read_until([&] { return v.decoded >= before + 10; }, 60s))
      << "the viewer got " << v.decoded - before << " pictures after the restart";
  EXPECT_EQ(v.empty, 0) << "pictures of nothing reached the viewer";
  v.leave();
  ASSERT_EQ(stop(), 0);
}

}  // namespace
