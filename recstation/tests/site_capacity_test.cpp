// A site with more cameras than the board library holds processors (a clock
// 5 times faster): 64 cameras on 16 cards, where the main build's board
// library holds 39 processors. The recorder records the 39 cameras it can,
// names each of the other 25 once at start, on its output and in the error
// log, with the reason, and leaves them alone afterwards: no file name is
// built for them, no capture is tried again, nothing more is logged.
#include <set>

#include "recstation/tests/camera_site.h"
#include "recstation/tests/site_run_support.h"

namespace {

using namespace siterun;

constexpr int kCamerasOnSite = 64;
constexpr int kRecordable = 39;  // the processors of the main build's board library

class SiteCapacity : public SiteRun {
 protected:
  // The simulated PCI bus is laid out when the PCI access library loads:
  // the 16 cards go into the simulator's settings before that.
  void SetUp() override {
    {
      std::ofstream f(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc);
      f << rectest::sim_cards_ini(kCamerasOnSite);
    }
    SiteRun::SetUp();
  }
  void write_site() {
    ASSERT_TRUE(rectest::write_all_day_cameras(kCamerasOnSite, port_, 5));
    sim_ini_ = rectest::sim_cards_ini(kCamerasOnSite);
  }
  // The recording tree: the camera folders that hold a file, and every
  // folder's name.
  struct Tree {
    std::set<std::string> cameras_with_files, folders;
  };
  Tree tree() const {
    Tree t;
    const fs::path dir = root_.path() / "D" / "Vql-Video" / "Image";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec)) t.folders.insert(it->path().filename().string());
      else if (it->is_regular_file(ec))
        t.cameras_with_files.insert(it->path().parent_path().parent_path().filename().string());
    }
    return t;
  }
  size_t cameras_with_files() const { return tree().cameras_with_files.size(); }
};

TEST_F(SiteCapacity, CamerasBeyondTheBoardLibraryAreNamedOnceAtStartAndLeftAlone) {
  write_site();
  start(5, "2026-12-14 11:00:00");
  // The cameras the board library holds all record.
  const auto by = std::chrono::steady_clock::now() + 120s;
  while (cameras_with_files() < size_t(kRecordable) && std::chrono::steady_clock::now() < by)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(cameras_with_files(), size_t(kRecordable));
  // What the start said: one line per camera that cannot record, with its
  // card and channel and the reason.
  std::vector<std::string> said;
  std::vector<uint8_t> states;
  on_main([&] {
    said = form_.load()->CannotRecord;
    for (int n = 1; n <= kCamerasOnSite; ++n) states.push_back(form_.load()->channels().CameraState(n));
  });
  ASSERT_EQ(said.size(), size_t(kCamerasOnSite - kRecordable));
  for (int n = kRecordable + 1; n <= kCamerasOnSite; ++n) {
    const std::string want = "Camera " + std::to_string(n) + " (Camera " + std::to_string(n) +
                             ") cannot record: card " + std::to_string((n - 1) / 4 + 1) + " channel " +
                             std::to_string((n - 1) % 4 + 1) +
                             " opens no channel, the board library holds no processor for it";
    EXPECT_EQ(said[size_t(n - kRecordable - 1)], want);
  }
  for (int n = 1; n <= kCamerasOnSite; ++n)
    EXPECT_EQ(states[size_t(n - 1)] == rec::kCameraUsable, n <= kRecordable) << n;
  // Ten seconds of the recorder's clock later: the recording thread has
  // passed over them a thousand times and tried none of them.
  const double from = std::chrono::duration<double>(plat::clock().monotonic().time_since_epoch()).count();
  while (std::chrono::duration<double>(plat::clock().monotonic().time_since_epoch()).count() < from + 10)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(stop(), 0);
  const std::vector<std::string> errors = error_lines();
  ASSERT_EQ(errors.size(), said.size()) << "the error log holds the start's lines and nothing else";
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_NE(errors[i].find(said[i] + " ErrCode:-10"), std::string::npos) << errors[i];
  }
  const Tree after = tree();
  for (int n = 1; n <= kCamerasOnSite; ++n)
    EXPECT_EQ(after.folders.count("Camera " + std::to_string(n)), n <= kRecordable ? 1u : 0u)
        << "camera " << n << ": a file name was built for it";
  EXPECT_EQ(after.cameras_with_files.size(), size_t(kRecordable));
}

}  // namespace
