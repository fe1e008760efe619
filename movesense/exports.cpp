// The library's two exports over its one detector object, built at load and
// destroyed at unload.
#include "movesense/movesense.h"

#include "movesense/detector.h"

namespace {
movesense::Detector g_detector;
}

MOVESENSE_API void SetAddr(const void* frame, int32_t channel, int32_t sensitivity, int32_t width,
                           int32_t height) {
  g_detector.set_addr(frame, channel, sensitivity, width, height);
}

MOVESENSE_API void GetMatrix(int32_t channel, uint8_t* result) {
  g_detector.get_matrix(channel, result);
}
