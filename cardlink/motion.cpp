// Motion detection on and off, the watched cells and their test, the cover
// mask, the read-and-clear motion state and video loss.
#include "cardlink/motion.h"

#include <cstring>

#include "cardlink/ops_common.h"

namespace cardlink {

using namespace ops;

namespace {

constexpr int32_t kPrecisionMode = 2;
constexpr uint8_t kWatched = 1;

}  // namespace

int cell_to_macroblock(int cell, int cells, int macroblocks) {
  if (cells <= 0 || macroblocks <= 0) return 1;
  const int num = cell * macroblocks;
  int q = num / cells;
  const int twice_rem = 2 * (num % cells);
  if (twice_rem > cells || (twice_rem == cells && (q % 2) != 0)) ++q;
  if (q < 1) q = 1;
  if (q > macroblocks) q = macroblocks;
  return q;
}

void motion_test(ChannelBlock& b, const uint8_t* record, uint32_t length) {
  std::memset(b.motion_grid, 0, sizeof b.motion_grid);
  std::memset(b.motion_cells, 0, sizeof b.motion_cells);
  if (record == nullptr || length < static_cast<uint32_t>(kGridHeadBytes)) return;

  // The grid's own row count, within what the record carries.
  int32_t head_rows = 0;
  std::memcpy(&head_rows, record + 8, sizeof head_rows);
  int rows = head_rows >= 1 && head_rows <= kGridRowsPal ? head_rows : kGridRowsPal;
  const uint32_t carried = (length - kGridHeadBytes) / kGridColumns;
  if (carried < static_cast<uint32_t>(rows)) rows = static_cast<int>(carried);
  if (rows == 0) return;
  std::memcpy(b.motion_grid, record + kGridHeadBytes, static_cast<size_t>(rows) * kGridColumns);

  bool seen = false;
  for (int r = 1; r <= kCellRows; ++r) {
    const int R = cell_to_macroblock(r, kCellRows, rows);
    for (int c = 1; c <= kCellColumns; ++c) {
      const int C = cell_to_macroblock(c, kCellColumns, kGridColumns);
      const int cell = (r - 1) * kCellColumns + (c - 1);
      const uint8_t moved = b.motion_grid[(R - 1) * kGridColumns + (C - 1)] != 0 ? 1 : 0;
      b.motion_cells[cell] = moved;
      if (moved != 0 && b.MotionAreaMask[cell] == kWatched) seen = true;
    }
  }
  if (seen) at(b.motion_seen).fetch_or(1);
}

int32_t Check_Video(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-2);
  ChannelBlock& b = block_of(l, card, channel);
  if (b.motion_detection_on == 0) {
    l.imports.enc.StartMotionDetection(b.ChannelHandle);
    b.motion_detection_on = 1;
  }
  return 0;
}

int32_t UnCheck_Video(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-2);
  ChannelBlock& b = block_of(l, card, channel);
  if (b.motion_detection_on != 0) {
    l.imports.enc.StopMotionDetection(b.ChannelHandle);
    b.motion_detection_on = 0;
  }
  return 0;
}

int32_t Set_VideoCheck_Option(uint16_t card, uint16_t channel, uint16_t sensitivity, uint16_t,
                              const uint8_t* mask, uint32_t window, uint32_t message) {
  CARDLINK_CHECK_BOTH(-1);
  if (mask == nullptr) return -1;  // no cells to watch were given
  ChannelBlock& b = block_of(l, card, channel);
  b.motion_sensitivity = sensitivity;
  std::memcpy(b.MotionAreaMask, mask, kMaskBytes);
  b.motion_window = window;
  b.motion_message = message;
  l.imports.enc.AdjustMotionDetectPrecision(b.ChannelHandle, sensitivity, kPrecisionMode, 0);
  l.imports.enc.SetupMotionDetection(b.ChannelHandle, b.detection_rect, b.detection_count);
  return 0;
}

int32_t Get_VideoCheck_Option(uint16_t card, uint16_t channel, uint16_t* sensitivity, void*,
                              uint8_t* mask, uint32_t* window, uint32_t* message) {
  CARDLINK_CHECK_BOTH(-1);
  const ChannelBlock& b = block_of(l, card, channel);
  if (sensitivity != nullptr) *sensitivity = b.motion_sensitivity;
  if (mask != nullptr) std::memcpy(mask, b.MotionAreaMask, kMaskBytes);
  if (window != nullptr) *window = b.motion_window;
  if (message != nullptr) *message = b.motion_message;
  return 0;
}

int32_t Set_VideoMask_Option(uint16_t card, uint16_t channel, const uint8_t* mask, uint32_t,
                             uint8_t, uint8_t mask_in_record) {
  CARDLINK_CHECK_BOTH(-1);
  // The board takes a copy: a mask outside the recording covers nothing.
  uint8_t cover[kMaskBytes] = {};
  if (mask_in_record != 0 && mask != nullptr) std::memcpy(cover, mask, kMaskBytes);
  l.imports.enc.SetVideoCover(block_of(l, card, channel).ChannelHandle, cover);
  return 0;
}

int32_t Get_VideoMask_Option(uint16_t card, uint16_t channel, uint8_t*, uint32_t*, uint8_t*,
                             uint8_t*) {
  CARDLINK_CHECK_BOTH(-1);
  return 0;  // the library keeps no cover settings: nothing is written
}

int32_t Get_VideoCheck_State(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-1);
  // Read and clear in one step, so that a grid seen in between is not lost.
  return at(block_of(l, card, channel).motion_seen).exchange(0) >= 1 ? 1 : 0;
}

int32_t Get_CheckVideo_Blue_State(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-1);
  // Lost signal and a processor that does not run (-19) both count as lost.
  return l.imports.enc.GetVideoSignal(block_of(l, card, channel).ChannelHandle) != 0 ? 1 : 0;
}

}  // namespace cardlink
