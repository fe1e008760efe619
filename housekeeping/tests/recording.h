// Recordings for the housekeeping program's desktop tests, made by the
// recorder's own writer.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "encboard/aviformat/avi_writer.h"
#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"

namespace vqltest {

// A recording of `frames` MPEG-4 pictures of a pattern of its own (`shade`),
// so that no two recordings hold the same bytes. Call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void record(const std::string& dir, const std::string& name, int shade, int frames = 25) {
  const auto pics = avitest::mpeg4_cif_pictures(frames, 25, 300000, [shade](AVFrame& f, int i) {
    avitest::paint_cif(f, [=](int x, int y) { return uint8_t((x * shade + y + i * 7) % 200 + 20); }, 128, 128);
  });
  ASSERT_EQ(pics.size(), size_t(frames));
  ASSERT_TRUE(plat::create_directories(dir));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(dir + "\\" + name), 1);
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i)], i + 1));
  ASSERT_EQ(w.close(), 1);
}

}  // namespace vqltest
