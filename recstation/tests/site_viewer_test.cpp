// A remote viewer while the site records (a clock 10 times faster): a
// loopback client of the video link watches a camera while it records, and
// the network stream stops when the viewer leaves.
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
        pending_.erase(pending_.begin(), pending_.begin() + long(h.whole_size));
      }
    }
    return true;
  }
  void leave() { s_.reset(); }
  int params = 0;
  int pictures = 0;

 private:
  std::optional<plat::net::Socket> s_;
  Bytes pending_;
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

}  // namespace
