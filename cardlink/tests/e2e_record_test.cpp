// End to end through the ordinals on the simulated cards: a short recording
// with pre-record checked in the file and by ffprobe, motion of the test
// pattern's moving square inside and outside the watched cells, video loss,
// and the two text lines burnt into the picture (read from snapshots).
#include <cstdlib>

#include "cardlink/tests/e2e_support.h"

namespace {

using carde2e::CardE2E;

class CardlinkE2E : public CardE2E {};

TEST_F(CardlinkE2E, RecordWithPrerecordAndCut) {
  record_and_check("C:\\Rec\\short.avi", 2, 4);
  // A channel that is not recording any more cuts nothing.
  int32_t frames = -1;
  EXPECT_EQ(ops_.UnRecord_Video(1, 1, &frames), 0);
  EXPECT_EQ(frames, 0);
}

TEST_F(CardlinkE2E, RecordWithSoundHasTheSpeechStreamBesideTheVideo) {
  record_and_check("C:\\Rec\\sound.avi", 1, 3, /*with_sound=*/true);
  // Back to video alone: the next file has one stream again.
  record_and_check("C:\\Rec\\quiet.avi", 1, 2, /*with_sound=*/false);
}

// The pattern's square moves through a dark band at rows 72 to 120 of the CIF
// picture: cell rows 7 to 10. The lower left of the picture holds still
// colour bars.
std::vector<uint8_t> mask_of_rows_and_columns(int r0, int r1, int c0, int c1) {
  std::vector<uint8_t> m(768, 0);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) m[(r - 1) * 32 + (c - 1)] = 1;
  return m;
}

TEST_F(CardlinkE2E, MotionInsideTheWatchedCellsOnly) {
  const auto inside = mask_of_rows_and_columns(6, 12, 1, 32);
  const auto outside = mask_of_rows_and_columns(16, 24, 1, 14);
  auto state = [] { return ops_.Get_VideoCheck_State(1, 1); };

  ASSERT_EQ(ops_.Set_VideoCheck_Option(1, 1, 60, 0, inside.data(), window_, 1327), 0);
  ASSERT_EQ(ops_.Check_Video(1, 1), 0);
  state();
  EXPECT_TRUE(pump_until([&] { return state() == 1; }, std::chrono::seconds(30)))
      << "no motion seen in the band";

  ASSERT_EQ(ops_.Set_VideoCheck_Option(1, 1, 60, 0, outside.data(), window_, 1327), 0);
  pump_for(std::chrono::milliseconds(300));
  state();  // grids of the old mask
  for (int i = 0; i < 20; ++i) {
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(state(), 0) << "pass " << i;
  }

  // Grids still come: back on the band, motion again.
  ASSERT_EQ(ops_.Set_VideoCheck_Option(1, 1, 60, 0, inside.data(), window_, 1327), 0);
  EXPECT_TRUE(pump_until([&] { return state() == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(ops_.UnCheck_Video(1, 1), 0);
}

TEST_F(CardlinkE2E, VideoLossFollowsTheSignal) {
  EXPECT_EQ(ops_.Get_CheckVideo_Blue_State(1, 1), 0);
  // Processor 1 (channel 2) has no signal at its input.
  EXPECT_TRUE(pump_until([] { return ops_.Get_CheckVideo_Blue_State(1, 2) == 1; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(ops_.Get_CheckVideo_Blue_State(1, 5), -1);
}

// Pixels of a rectangle that differ clearly between two 16-bit BMPs of the
// channel (352 x 288, bottom-up rows after a 54-byte head).
int changed_pixels(const std::string& p1, const std::string& p2, int x0, int y0, int x1, int y1) {
  constexpr int w = 352, h = 288, head = 54;
  auto px = [&](const std::string& bmp, int x, int y) {
    const size_t off = head + (static_cast<size_t>(h - 1 - y) * w + x) * 2;
    return static_cast<uint16_t>(uint8_t(bmp[off]) | (uint8_t(bmp[off + 1]) << 8));
  };
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint16_t a = px(p1, x, y), b = px(p2, x, y);
      for (int shift : {0, 5, 10})
        if (std::abs(int((a >> shift) & 31) - int((b >> shift) & 31)) >= 6) {
          ++n;
          break;
        }
    }
  return n;
}

TEST_F(CardlinkE2E, DateAndCaptionAreBurntIntoThePicture) {
  // Saves the channel's picture and reads it back. The board library gives
  // up on a snapshot when no fresh picture comes within its wait, which a
  // loaded machine can exceed, so the call is repeated until the file is there.
  int shots = 0;
  auto snapshot = [&shots]() -> std::optional<std::string> {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      const std::string file = "C:\\Snap\\shot" + std::to_string(++shots) + ".bmp";
      if (ops_.Save_Video_To_Bmp(1, 1, file.c_str()) != 0) return std::nullopt;
      if (auto bytes = plat::read_file(file, 64u << 20)) return bytes;
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  };
  // Line 2: the first caption at (2, 150); line 1, the date and time, at (2, 2).
  ASSERT_EQ(ops_.Set_Video_Parameter(1, 1, 8, 0, 0, 2, 0, nullptr), 0);
  ASSERT_EQ(ops_.Set_Video_Parameter(1, 1, 9, 0, 0, 150, 0, nullptr), 0);
  ASSERT_EQ(ops_.Set_Video_Parameter(1, 1, 7, 1, 1, 0, 0, nullptr), 0);
  // Text on, then off. How soon a change shows in the pictures depends on the
  // load, so the pair is taken again until the date shows in one and not in
  // the other (or 30 seconds have passed and the checks below fail).
  std::optional<std::string> on, off;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ASSERT_EQ(ops_.Set_Text_Option(1, 1, 1, 125, 2, 2), 0);
    pump_for(std::chrono::milliseconds(800));
    on = snapshot();
    ASSERT_EQ(ops_.Set_Text_Option(1, 1, 0, 125, 2, 2), 0);
    pump_for(std::chrono::milliseconds(800));
    off = snapshot();
    ASSERT_TRUE(on && off);
    ASSERT_EQ(on->size(), 202806u);
    ASSERT_EQ(off->size(), 202806u);
  } while (changed_pixels(*on, *off, 2, 2, 2 + 19 * 8, 18) <= 400 &&
           std::chrono::steady_clock::now() < end);
  // "dd/mm/yyyy hh:mm:ss": 19 characters of 8 pixels, 16 rows.
  EXPECT_GT(changed_pixels(*on, *off, 2, 2, 2 + 19 * 8, 18), 400);
  // Six double-byte characters of 16 pixels.
  EXPECT_GT(changed_pixels(*on, *off, 2, 150, 2 + 6 * 16, 166), 500);
  // Still picture below the caption: nothing drawn.
  EXPECT_LT(changed_pixels(*on, *off, 2, 200, 2 + 6 * 16, 216), 10);
}

}  // namespace
