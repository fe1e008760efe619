// A remote viewer while the site records (a clock 10 times faster): a
// loopback client of the video link watches a camera while it records, and
// the network stream stops when the viewer leaves.
#include "recstation/tests/site_viewer_support.h"

namespace {

using namespace siterun;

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
