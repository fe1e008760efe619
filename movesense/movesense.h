// Motion detector library: per channel, a 16-bit RGB555 frame buffer is
// registered with SetAddr; each GetMatrix compares the frame in its present
// state with the one seen by the previous GetMatrix of that channel and fills
// a 32 x 24 cell map (row by row, 1 = changed).
#pragma once
#include <cstdint>

#if defined(MOVESENSE_BUILD)
#define MOVESENSE_API extern "C" __attribute__((visibility("default")))
#else
#define MOVESENSE_API extern "C"
#endif

inline constexpr int kMotionCellColumns = 32;
inline constexpr int kMotionCellRows = 24;
inline constexpr int kMotionCellMapBytes = kMotionCellColumns * kMotionCellRows;  // 768

// Registers the channel's frame (width x height pixels, rows one after the
// other) and sets the sensitivity shared by all channels. Channels 0..63.
MOVESENSE_API void SetAddr(const void* frame, int32_t channel, int32_t sensitivity, int32_t width,
                           int32_t height);
// Fills the 768-byte MotionCellMap `result` for the channel.
MOVESENSE_API void GetMatrix(int32_t channel, uint8_t* result);
