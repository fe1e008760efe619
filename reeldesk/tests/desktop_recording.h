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

// Ten seconds of the recorder's writer, 250 pictures, into `name` in the
// Windows folder `day`, left open as a recording in progress is (the
// recorder names it <L>-<hhmmss>.AVI until it is finished).
inline void write_ten_seconds(aviformat::AviWriter& w, const std::string& day, const std::string& name) {
  static const auto pics = avitest::mpeg4_cif_pictures(25, 25, 300000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int) { return uint8_t(((x + i * 5) % 352) < 40 ? 220 : 30); }, 128, 128);
  });
  ASSERT_EQ(pics.size(), 25u);
  ASSERT_TRUE(plat::create_directories(day));
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(day + "\\" + name), 1);
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i % 25)], i + 1));
}

// The same, closed.
inline void record_ten_seconds(const std::string& day, const std::string& name) {
  aviformat::AviWriter w;
  ASSERT_NO_FATAL_FAILURE(write_ten_seconds(w, day, name));
  ASSERT_EQ(w.close(), 1);
}

}  // namespace vqltest
