// Motion: the boards' grid of 16 x 16 macroblocks turned into the recorder's
// 32 x 24 cells and tested against the watched cells of a channel.
#pragma once
#include <cstdint>

#include "cardlink/library.h"

namespace cardlink {

inline constexpr int kCellColumns = 32;
inline constexpr int kCellRows = 24;
inline constexpr int kGridColumns = 22;
inline constexpr int kGridRowsPal = 18;
inline constexpr int kGridHeadBytes = 16;  // 0, columns, rows, grid bytes (i32 each)

// The macroblock (1-based) whose value a cell (1-based) takes, for a grid of
// `macroblocks` along an axis of `cells` cells: the integer nearest to
// cell x macroblocks / cells, a half going to the even neighbour.
int cell_to_macroblock(int cell, int cells, int macroblocks);

// The motion test on a grid record as the boards deliver it (16-byte head,
// then one byte per macroblock, row by row), `length` bytes in all. The grid's
// own row count (18 PAL, 15 NTSC) maps the rows; rows the record does not
// carry count as still. Fills the channel's grid and motion cells and or-s
// 1 into its motion-seen flag when a watched cell saw motion. Called with the
// library's mutex held.
void motion_test(ChannelBlock& b, const uint8_t* record, uint32_t length);

}  // namespace cardlink
