// A recording for the playback program's desktop tests to open.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"

namespace vqltest {

// A two-second recording of the recorder's writer, 50 pictures, written as
// S-100000-100002-00050.AVI in the Windows folder `day`: a stripe of level
// `stripe` moving over a ground of level `ground`.
inline void record_stripes(const std::string& day, uint8_t stripe, uint8_t ground) {
  const auto pics = avitest::mpeg4_cif_pictures(50, 25, 300000, [&](AVFrame& f, int i) {
    avitest::paint_cif(f, [&, i](int x, int) { return ((x + i * 3) % 352) < 40 ? stripe : ground; }, 128, 128);
  });
  ASSERT_EQ(pics.size(), 50u);
  ASSERT_TRUE(plat::create_directories(day));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(day + "\\S-100000-100002-00050.AVI"), 1);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i)], i + 1));
  ASSERT_EQ(w.close(), 1);
}

}  // namespace vqltest
