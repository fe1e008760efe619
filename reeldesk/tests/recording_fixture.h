// Real recordings for the tests: MPEG-4 Part 2 pictures encoded with
// libavcodec, written by the recorder's own AVI writer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"

namespace reeltest {

// `count` CIF pictures of a moving bar, a key picture every `gop`.
inline std::vector<std::vector<uint8_t>> encode_pictures(int count, int gop = 25) {
  return avitest::mpeg4_cif_pictures(count, gop, 300000, [](AVFrame& f, int i) {
    auto bar = [i](int x, int y) { return uint8_t(((x + i * 3) % 352) < 40 ? 235 : 16 + (y + i) % 200); };
    avitest::paint_cif(f, bar, uint8_t(128 + (i % 7)), 128);
  });
}

using avitest::add_picture;

inline std::string bytes_of(std::string_view win_path) { return plat::read_file(win_path, 64u << 20).value_or(""); }
inline bool write_bytes(std::string_view win_path, std::string_view bytes) {
  plat::delete_file(win_path);
  return plat::append_file(win_path, bytes);
}

}  // namespace reeltest
