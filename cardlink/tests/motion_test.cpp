// Motion and masks over the recording stand-in: the cell-to-macroblock maps
// for PAL (18 rows) and NTSC (15 rows) grids, the watched-cell test,
// read-and-clear, detection on and off, the detection set-up, the cover mask
// and video loss.
#include <thread>

#include "cardlink/motion.h"
#include "cardlink/tests/card_fakes.h"

namespace {

using namespace cardlink;
using cardfake::Calls;
using cardfake::st;

class MotionTest : public cardfake::CardTest {
 protected:
  // A grid record as the boards deliver it: head (0, 22, rows, bytes), then
  // the grid; the bytes after the grid are filled with `tail` (what the
  // buffer held before).
  static std::vector<uint8_t> grid_record(int rows, std::initializer_list<std::pair<int, int>> on,
                                          uint8_t tail = 0) {
    std::vector<uint8_t> r(kGridHeadBytes + kGridBytes, tail);
    const int32_t head[4] = {0, kGridColumns, rows, rows * kGridColumns};
    std::memcpy(r.data(), head, sizeof head);
    std::memset(r.data() + kGridHeadBytes, 0, static_cast<size_t>(rows) * kGridColumns);
    for (auto [R, C] : on) r[kGridHeadBytes + (R - 1) * kGridColumns + (C - 1)] = 1;
    return r;
  }
  // The cells (row, column from 1) that saw motion.
  std::vector<std::pair<int, int>> lit_cells() {
    std::vector<std::pair<int, int>> out;
    const ChannelBlock& b = block(1, 1);
    for (int i = 0; i < kMaskBytes; ++i)
      if (b.motion_cells[i] != 0) out.emplace_back(i / kCellColumns + 1, i % kCellColumns + 1);
    return out;
  }
  void feed(const std::vector<uint8_t>& rec) {
    std::lock_guard lk(lib().mu);
    motion_test(block(1, 1), rec.data(), static_cast<uint32_t>(rec.size()));
  }
};

TEST(MotionMap, RowAndColumnTablesForPalAndNtsc) {
  const std::vector<int> pal_rows = {1,  2,  2,  3,  4,  4,  5,  6,  7,  8,  8,  9,
                                     10, 10, 11, 12, 13, 14, 14, 15, 16, 16, 17, 18};
  const std::vector<int> ntsc_rows = {1, 1, 2, 2,  3,  4,  4,  5,  6,  6,  7,  8,
                                      8, 9, 9, 10, 11, 11, 12, 12, 13, 14, 14, 15};
  const std::vector<int> columns = {1,  1,  2,  3,  3,  4,  5,  6,  6,  7,  8,  8,  9,  10, 10, 11,
                                    12, 12, 13, 14, 14, 15, 16, 16, 17, 18, 19, 19, 20, 21, 21, 22};
  for (int r = 1; r <= 24; ++r) {
    EXPECT_EQ(cell_to_macroblock(r, 24, 18), pal_rows[r - 1]) << "PAL row " << r;
    EXPECT_EQ(cell_to_macroblock(r, 24, 15), ntsc_rows[r - 1]) << "NTSC row " << r;
  }
  for (int c = 1; c <= 32; ++c) EXPECT_EQ(cell_to_macroblock(c, 32, 22), columns[c - 1]) << c;
}

TEST_F(MotionTest, OneMacroblockLightsItsCells) {
  struct Case {
    int rows;
    std::pair<int, int> mb;
    std::vector<std::pair<int, int>> cells;
  };
  const Case cases[] = {
      {18, {4, 6}, {{5, 8}, {5, 9}, {6, 8}, {6, 9}}},
      {18, {1, 1}, {{1, 1}, {1, 2}}},
      {18, {18, 22}, {{24, 32}}},
      {15, {15, 22}, {{24, 32}}},
      {15, {1, 22}, {{1, 32}, {2, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, mb " + std::to_string(c.mb.first) + "," +
                 std::to_string(c.mb.second));
    feed(grid_record(c.rows, {c.mb}));
    EXPECT_EQ(lit_cells(), c.cells);
  }
  // A whole macroblock row reaches exactly its cell rows.
  std::initializer_list<std::pair<int, int>> row1 = {{1, 1},  {1, 2},  {1, 3},  {1, 4},  {1, 5},
                                                     {1, 6},  {1, 7},  {1, 8},  {1, 9},  {1, 10},
                                                     {1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15},
                                                     {1, 16}, {1, 17}, {1, 18}, {1, 19}, {1, 20},
                                                     {1, 21}, {1, 22}};
  feed(grid_record(18, row1));
  for (auto [r, c] : lit_cells()) EXPECT_EQ(r, 1);
  EXPECT_EQ(lit_cells().size(), 32u);
}

TEST_F(MotionTest, NtscGridIgnoresTheStaleBytesAfterIt) {
  // A 15-row grid without motion, followed by leftovers of a raw picture.
  feed(grid_record(15, {}, 0xA5));
  EXPECT_TRUE(lit_cells().empty());
  EXPECT_EQ(Get_VideoCheck_State(1, 1), 0);
  // A record cut short counts only the rows it carries.
  auto rec = grid_record(18, {{18, 1}});
  rec.resize(kGridHeadBytes + 17 * kGridColumns);
  feed(rec);
  EXPECT_TRUE(lit_cells().empty());
}

TEST_F(MotionTest, WatchedCellsDecideAndTheStateIsReadAndCleared) {
  std::vector<uint8_t> mask(kMaskBytes, 1);
  // Default mask (all 1): any motion counts; two reads give 1 then 0.
  feed(grid_record(18, {{9, 11}}));
  EXPECT_EQ(Get_VideoCheck_State(1, 1), 1);
  EXPECT_EQ(Get_VideoCheck_State(1, 1), 0);
  struct Case {
    uint8_t value;  // the mask byte of every cell
    int state;
  };
  for (Case c : {Case{0, 0}, Case{2, 0}, Case{0xFF, 0}, Case{1, 1}}) {
    std::fill(mask.begin(), mask.end(), c.value);
    ASSERT_EQ(Set_VideoCheck_Option(1, 1, 3, 0, mask.data(), 0x77, 1327), 0);
    feed(grid_record(18, {{9, 11}}));
    EXPECT_EQ(Get_VideoCheck_State(1, 1), c.state) << int(c.value);
  }
  // Only the cells of macroblock (4, 6) watched: motion elsewhere does not count.
  std::fill(mask.begin(), mask.end(), 0);
  mask[(5 - 1) * 32 + (8 - 1)] = 1;
  ASSERT_EQ(Set_VideoCheck_Option(1, 1, 3, 0, mask.data(), 0x77, 1327), 0);
  feed(grid_record(18, {{10, 10}}));
  EXPECT_EQ(Get_VideoCheck_State(1, 1), 0);
  feed(grid_record(18, {{4, 6}}));
  EXPECT_EQ(Get_VideoCheck_State(1, 1), 1);
  EXPECT_EQ(Get_VideoCheck_State(1, 3), 0);  // another channel saw nothing
}

TEST_F(MotionTest, MotionArrivingWhileTheStateIsPolledIsNeverLost) {
  // Grids come in on this thread while another polls: each grid's motion is
  // answered exactly once.
  std::atomic<bool> done{false};
  std::atomic<int> ones{0};
  std::thread poller([&] {
    while (!done.load()) ones += Get_VideoCheck_State(1, 1);
  });
  const auto rec = grid_record(18, {{2, 2}});
  for (int i = 0; i < 2000; ++i) {
    feed(rec);
    // Wait until this grid's motion has been read, so that none can merge.
    while (ones.load() < i + 1) std::this_thread::yield();
  }
  done = true;
  poller.join();
  EXPECT_EQ(ones.load(), 2000);
  EXPECT_EQ(Get_VideoCheck_State(1, 1), 0);
}

TEST_F(MotionTest, DetectionOnOffAndItsSetUp) {
  EXPECT_EQ(Check_Video(1, 1), 0);
  EXPECT_EQ(Check_Video(1, 1), 0);
  EXPECT_EQ(UnCheck_Video(1, 1), 0);
  EXPECT_EQ(UnCheck_Video(1, 1), 0);
  std::vector<uint8_t> mask(kMaskBytes, 1);
  mask[5] = 0;
  EXPECT_EQ(Set_VideoCheck_Option(1, 1, 4, 9, mask.data(), 0x1234, 1327), 0);
  EXPECT_EQ(calls(), (Calls{"StartMotionDetection(1)", "StopMotionDetection(1)",
                            "AdjustMotionDetectPrecision(1,4,2,0)", "SetupMotionDetection(1,1)"}));
  EXPECT_EQ(st().detection_rect, (std::array<int32_t, 4>{0, 0, 351, 287}));
  uint16_t sens = 0;
  uint32_t window = 0, message = 0;
  std::vector<uint8_t> back(kMaskBytes, 9);
  EXPECT_EQ(Get_VideoCheck_Option(1, 1, &sens, nullptr, back.data(), &window, &message), 0);
  EXPECT_EQ(sens, 4);
  EXPECT_EQ(back, mask);
  EXPECT_EQ(window, 0x1234u);
  EXPECT_EQ(message, 1327u);
  // No mask given: refused, nothing stored or sent.
  clear();
  EXPECT_EQ(Set_VideoCheck_Option(1, 1, 8, 0, nullptr, 0, 0), -1);
  EXPECT_TRUE(calls().empty());
}

TEST_F(MotionTest, CoverMaskOnlyWhenItBelongsToTheRecording) {
  std::vector<uint8_t> mask(kMaskBytes, 0);
  mask[100] = 1;
  mask[767] = 1;
  EXPECT_EQ(Set_VideoMask_Option(1, 1, mask.data(), 0x7FFF, 1, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(st().cover.begin(), st().cover.end()), mask);
  EXPECT_EQ(Set_VideoMask_Option(1, 1, mask.data(), 0xFFFFFF, 1, 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(st().cover.begin(), st().cover.end()),
            std::vector<uint8_t>(kMaskBytes, 0));
  EXPECT_EQ(calls(), (Calls{"SetVideoCover(1)", "SetVideoCover(1)"}));
  std::vector<uint8_t> untouched(kMaskBytes, 7);
  uint32_t colour = 5;
  uint8_t e = 6, m = 7;
  EXPECT_EQ(Get_VideoMask_Option(1, 1, untouched.data(), &colour, &e, &m), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(kMaskBytes, 7));
  EXPECT_EQ(colour, 5u);
}

TEST_F(MotionTest, VideoLossFromTheSignalWord) {
  open({1}, 2);
  ASSERT_EQ(Start_Capture(1, 2, 352, 288), 0);
  // Channel 4 has no running processor: its handle is 0, the board says -19.
  ASSERT_EQ(Start_Capture(1, 4, 352, 288), kNoChannelHandle);
  EXPECT_EQ(Get_CheckVideo_Blue_State(1, 1), 0);
  st().signal = 1;
  EXPECT_EQ(Get_CheckVideo_Blue_State(1, 2), 1);
  st().signal = 0;
  EXPECT_EQ(Get_CheckVideo_Blue_State(1, 4), 1);
  EXPECT_EQ(Get_CheckVideo_Blue_State(1, 5), -1);
}

}  // namespace
