// Sites whose cameras outnumber what the board library can record (a clock
// 5 times faster). 64 cameras on 16 cards, where the main build's board
// library holds 39 processors: the recorder records the 39 cameras it can,
// names each of the other 25 once at start, on its output and in the error
// log, with the reason, and leaves them alone afterwards: no file name is
// built for them, no capture is tried again, nothing more is logged. And a
// site whose last processor is slow to come up: its camera is tried again
// and records once it can, while a camera on a card the board library does
// not report is named once and left alone.
#include <set>

#include "recstation/tests/camera_site.h"
#include "recstation/tests/site_run_support.h"

namespace {

using namespace siterun;

constexpr int kCamerasOnSite = 64;
constexpr int kRecordable = 39;  // the processors of the main build's board library

// The simulated PCI bus is laid out when the PCI access library loads: the
// cards go into the simulator's settings before that.
class CardSite : public SiteRun {
 protected:
  CardSite(int cameras, std::string cards_ini) : cameras_(cameras), cards_ini_(std::move(cards_ini)) {}
  void SetUp() override {
    {
      std::ofstream f(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc);
      f << cards_ini_;
    }
    SiteRun::SetUp();
  }
  void write_site() {
    ASSERT_TRUE(rectest::write_all_day_cameras(cameras_, port_, 5));
    sim_ini_ = cards_ini_;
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

  const int cameras_;
  const std::string cards_ini_;
};

class SiteCapacity : public CardSite {
 protected:
  SiteCapacity() : CardSite(kCamerasOnSite, rectest::sim_cards_ini(kCamerasOnSite)) {}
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

// Nine cameras on two cards of four processors: the last processor (camera
// 8) answers only after the load's wait, and camera 9's card is one the
// board library does not report.
class SiteWithASlowProcessor : public CardSite {
 protected:
  // Long past the load's bring-up even where every start is slow (a
  // sanitizer build on a busy machine).
  SiteWithASlowProcessor() : CardSite(9, rectest::sim_cards_ini(8) + "[Dsp7]\r\nAnswersAfter=120\r\n") {}
};

TEST_F(SiteWithASlowProcessor, ItsCameraRecordsOnceItComesUpAndACameraWithoutAProcessorIsLeftAlone) {
  write_site();
  start(5, "2026-12-14 11:00:00");
  const auto by = std::chrono::steady_clock::now() + 180s;
  while (cameras_with_files() < 8 && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(cameras_with_files(), 8u);
  ASSERT_EQ(stop(), 0);
  const std::vector<std::string> said = {
      "Camera 8 (Camera 8) cannot record yet: card 2 channel 4 opens no channel, its processor does not run; it "
      "is tried again every 5 s ErrCode:-10",
      "Camera 9 (Camera 9) cannot record: card 3 channel 1 opens no channel, the board library holds no processor "
      "for it ErrCode:-10",
      "Camera 8 (Camera 8) can record now: card 2 channel 4 opened ErrCode:0"};
  const std::vector<std::string> errors = error_lines();
  ASSERT_EQ(errors.size(), said.size()) << read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(said[i]), std::string::npos) << errors[i];
  const Tree after = tree();
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(after.cameras_with_files.count("Camera " + std::to_string(n)), n <= 8 ? 1u : 0u) << n;
  EXPECT_EQ(after.folders.count("Camera 9"), 0u) << "a file name was built for it";
}

}  // namespace
