// The checks every finished recording of a site run passes: the recording
// file's own checks (fixed header, chunks, an index over all of them, a key
// picture first, the name's frame count) and its length against the span its
// name says, also as ffprobe reads it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/testing/chunk_tally.h"
#include "platform/testing/process.h"
#include "recstation/tests/finished_names.h"

namespace siterun {

// Seconds a file's pictures may differ from the span its name says: the
// one-second names, and a file that begins at a key picture (every 25
// pictures, five seconds at 5 pictures a second).
inline constexpr double kLengthTolerance = 7.0;
// Seconds a file may fall further short on a loaded machine: the simulated
// cards run on the real scheduler, and on a clock 120 times faster a card
// thread kept from the processor for a tenth of a second misses 12 seconds'
// pictures. A lost minute or a missing file change still shows.
inline constexpr double kBehindTheClock = 8.0;

// One finished recording as its name and place read.
struct Recording : rectest::FinishedName {
  std::string host_path;
  std::string win_path;  // "D:\Vql-Video\Image\..."
  std::string name;
  std::string camera_folder;
  std::string day;  // yyyymmdd
  int span() const { return end_s >= start_s ? end_s - start_s : end_s + 86400 - start_s; }
};

// The recording at host path p of the site whose drive D is d_root, named n.
inline Recording recording_at(const std::filesystem::path& d_root, const std::filesystem::path& p,
                              const rectest::FinishedName& n) {
  Recording f;
  static_cast<rectest::FinishedName&>(f) = n;
  f.host_path = p.string();
  f.win_path = "D:";
  for (const auto& part : std::filesystem::relative(p, d_root)) f.win_path += "\\" + part.string();
  f.name = p.filename().string();
  f.day = p.parent_path().filename().string();
  f.camera_folder = p.parent_path().parent_path().filename().string();
  return f;
}

// The recording-file checks, and the agreement of name and contents: the
// pictures and fill frames (25 a second) cover the span between the start
// and end the name says, plus the pre-record before the start; tolerance
// seconds either way for the one-second names and the clock's speed.
inline void check_recording(const Recording& f, int pre_seconds, double tolerance) {
  SCOPED_TRACE(f.host_path);
  auto summary = aviformat::read_summary(f.win_path);
  ASSERT_TRUE(summary) << "no recording header";
  EXPECT_EQ(uint64_t(summary->riff_size) + 8 + aviformat::kTrailerSize, summary->file_size);
  const auto chunks = aviformat::walk_chunks(f.win_path);
  const auto [pictures, fill, speech, first_key] = vqltest::tally_chunks(chunks);
  EXPECT_TRUE(first_key);
  EXPECT_EQ(pictures, uint32_t(f.frames)) << "the name's frame count";
  EXPECT_EQ(summary->video_length, pictures + fill);
  auto index = aviformat::read_index(f.win_path);
  ASSERT_TRUE(index) << "no index";
  EXPECT_EQ(index->size(), chunks.size());
  const double seconds = double(pictures + fill) / 25.0;
  EXPECT_GE(seconds, f.span() - tolerance - kBehindTheClock) << pictures << " pictures, " << fill << " fill";
  EXPECT_LE(seconds, f.span() + pre_seconds + tolerance) << pictures << " pictures, " << fill << " fill";
  if (!vqltest::have_program("ffprobe")) return;
  auto r = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_frames:format=duration", "-of", "default=noprint_wrappers=1",
                                 f.host_path});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("nb_frames=" + std::to_string(pictures + fill)), std::string::npos) << r.output;
  // The length ffprobe plays: the frames at the file's 25 a second.
  const auto d = r.output.find("duration=");
  ASSERT_NE(d, std::string::npos) << r.output;
  const double played = std::atof(r.output.c_str() + d + 9);
  EXPECT_GE(played, f.span() - tolerance - kBehindTheClock) << r.output;
  EXPECT_LE(played, f.span() + pre_seconds + tolerance) << r.output;
}

}  // namespace siterun
