/*
 * Builds a fixed file head by value, so each caller gets its own copy.
 */
#include "ravplaym4/container_format.h"

namespace mzq4 {

PlayM4FileHead standard_file_head() {
  // The braces zero unread12 and unread32, which no line below sets.
  PlayM4FileHead h{};
  std::memcpy(h.magic, kMagic, 4);
  const uint8_t mark[4] = {0xFE, 0xB3, 0xD0, 0xD6};
  std::memcpy(h.unread4, mark, 4);
  h.version = kStandardVersion;
  h.content_kind = kContentBoth;
  h.video_standard = kStandard288;
  h.sound_channels = 0x1001;
  h.bits_per_sample = 16;
  h.samples_per_second = 8000;
  h.picture_size = kSizeNormal;
  return h;
}

}  // namespace mzq4
