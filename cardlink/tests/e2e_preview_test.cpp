// The preview of a channel through the ordinals on the simulated cards, as
// the screen shows it: live while the channel is shown, and live again after
// a recording and its capture stopped and the capture started again (a
// camera made inactive and active again, or its schedule off and the camera
// hidden and shown).
#include <unistd.h>

#include "cardlink/tests/e2e_support.h"
#include "simhw/surfaces.h"

namespace {

using carde2e::CardE2E;

// The display keys nothing: the overlay, where the previews are drawn, is
// what the screen shows everywhere.
class CardlinkPreview : public CardE2E {
 protected:
  static void SetUpTestSuite() {
    extra_simhw_ini_ = "[Display]\r\nDestColorKey=0\r\n";
    CardE2E::SetUpTestSuite();
  }

  // What the screen shows now.
  static simhw::RgbImage grab() {
    std::string error;
    auto img = simhw::composite_from_files(int(::getpid()), &error);
    EXPECT_TRUE(img) << error;
    return img.value_or(simhw::RgbImage{});
  }
  // Pixels of the rectangle that differ between two grabs.
  static int changed(const simhw::RgbImage& a, const simhw::RgbImage& b, int x0, int y0, int x1, int y1) {
    if (a.width < x1 || b.width < x1 || a.height < y1 || b.height < y1) return 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++n;
    return n;
  }
  // The shown picture moves on: two grabs, some time apart, differ. How soon
  // depends on the load, so grabs are taken until they do (or the generous
  // time is up).
  static bool moving(int x0, int y0, int x1, int y1) {
    simhw::RgbImage first = grab();
    return pump_until([&] { return changed(first, grab(), x0, y0, x1, y1) > 50; }, std::chrono::seconds(30));
  }
};

TEST_F(CardlinkPreview, AChannelWhoseCaptureStopsAndStartsAgainShowsLivePicturesAgain) {
  ASSERT_EQ(ops_.Disp_Video(1, 1, 0, 0, 352, 288), 0);
  EXPECT_TRUE(moving(0, 0, 352, 288)) << "shown after the start";
  // The channel records a while, as a camera on schedule does, then stops.
  ASSERT_EQ(ops_.Set_PrepRecode_Time(1, 1, 0), 0);
  ASSERT_EQ(ops_.Set_Frame_Rate(1, 1, 25), 0);
  ASSERT_EQ(ops_.Set_Compression(1, 1, 0x3234706D), 0);
  ASSERT_EQ(ops_.Set_DataRate(1, 1, 500), 0);
  ASSERT_EQ(ops_.Set_Compress(1, 1, 7), 0);
  ASSERT_EQ(ops_.Set_Record_Audio_Option(1, 1, 0, 0), 0);
  ASSERT_EQ(ops_.Record_Video(1, 1, "C:\\Rec\\preview.avi", 0), 0);
  pump_for(std::chrono::seconds(1));
  int32_t frames = -1;
  ASSERT_EQ(ops_.UnRecord_Video(1, 1, &frames), 0);

  ASSERT_EQ(ops_.UnDisp_Video(1, 1), 0);
  ASSERT_EQ(ops_.Stop_Capture(1, 1), 0);
  pump_for(std::chrono::milliseconds(200));
  ASSERT_EQ(ops_.Start_Capture(1, 1, 352, 288), 0);
  ASSERT_EQ(ops_.Disp_Video(1, 1, 0, 0, 352, 288), 0);
  EXPECT_TRUE(moving(0, 0, 352, 288)) << "shown again after the capture stopped and started";

  // Somewhere else on the screen as well.
  ASSERT_EQ(ops_.Disp_Video(1, 1, 400, 300, 352, 288), 0);
  EXPECT_TRUE(moving(400, 300, 752, 588));
  ASSERT_EQ(ops_.UnDisp_Video(1, 1), 0);
}

}  // namespace
