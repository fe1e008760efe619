// The small caller on two simulated processors: it loads the shared library,
// previews and captures by pull; both files it writes are read whole by the
// project's AVI reader, ffprobe and ffmpeg's MPEG-4 decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "encboard/aviformat/avi_reader.h"
#include "outside/mediaengine/media_engine.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace {

// Packs the first four characters with the first in the lowest byte, the way a chunk id reads from
// a little-endian file: "00db" gives 0x62643030. The string must hold at least four characters.
uint32_t fourcc(const char* s) {
  // Going through uint8_t keeps a negative char from spreading its sign over the other bytes, and
  // the last byte is widened to uint32_t so that the shift by 24 cannot reach an int's sign bit.
  return static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8 |
         static_cast<uint8_t>(s[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

TEST(EarlyCallerTest, TwoProcessorsCaptureIntoFilesThatReadWhole) {
  vqltest::TempRoot root;
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before the caller starts as a process of its own.
  std::ofstream(root.path() / "simhw.ini") << "[Processors]\r\nCount=2\r\n";
  const auto out = root.path() / "C" / "out";
  std::filesystem::create_directories(out);
  auto run = vqltest::run_program({ENCBOARD_EARLY_CALLER, "--pictures", "30", "--out", out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("2 processors up"), std::string::npos) << run.output;
  const bool have_ffmpeg = vqltest::have_program("ffprobe") && vqltest::have_program("ffmpeg");
  for (int channel : {1, 2}) {
    SCOPED_TRACE(channel);
    const std::string path = (out / ("Channel" + std::to_string(channel) + ".avi")).string();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto summary = aviformat::read_summary(std::span<const uint8_t>(file));
    ASSERT_TRUE(summary);
    // The RIFF size leaves out its own id and size field, 8 bytes: a file of 10000 bytes stores
    // 9992.
    EXPECT_EQ(summary->riff_size + 8, file.size());
    auto index = aviformat::read_index(std::span<const uint8_t>(file));
    ASSERT_TRUE(index);
    auto chunks = aviformat::walk_chunks(std::span<const uint8_t>(file));
    // A fatal check, because the loop below uses one subscript for both lists.
    ASSERT_EQ(chunks.size(), index->size());
    ASSERT_GE(index->size(), 30u);
    EXPECT_EQ(summary->total_frames, index->size());
    EXPECT_EQ((*index)[0].id, fourcc("00db"));
    size_t pictures = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Index offsets count from the "movi" id, which ends the 2048-byte header and so stands at
      // 2044. A first entry with offset 4 means a chunk at 2048.
      EXPECT_EQ((*index)[i].offset + 2044, chunks[i].position) << i;
      // An entry of 4 bytes or less is a filler without a picture; it counts as a frame in the
      // index but not here.
      if ((*index)[i].size > 4) ++pictures;
    }
    // The playback program's media engine opens it and shows its last picture.
    {
      mediaengine::MediaPlayer player;
      std::vector<double> shown;
      player.set_picture_sink([&](const mediaengine::Picture& pic) {
        if (pic.width == 352 && pic.height == 288) shown.push_back(pic.frame);
      });
      // The same file as path, named by its drive: C: is the folder C under the temporary root.
      ASSERT_TRUE(player.set_file_name("C:\\out\\Channel" + std::to_string(channel) + ".avi"));
      EXPECT_NEAR(player.duration(), static_cast<double>(index->size()), 1.0);
      // Positions count pictures from 0, so with a duration of 30 the last one is at 29.
      ASSERT_TRUE(player.set_current_position(player.duration() - 1));
      // Nothing is played, so the sink must have been called by the time the seek returns.
      EXPECT_FALSE(shown.empty());
    }
    // Without the tools only the checks below are left out; those above still run for both
    // channels.
    if (!have_ffmpeg) continue;
    auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                       "stream=nb_read_packets", "-of", "default=noprint_wrappers=1", path});
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    EXPECT_NE(probe.output.find("nb_read_packets=" + std::to_string(index->size())), std::string::npos)
        << probe.output;
    // Naming the decoder before the input overrides the choice by the file's codec tag, and
    // passthrough keeps ffmpeg from repeating or dropping frames to fit the timing.
    auto decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-vcodec", "mpeg4", "-i", path,
                                        "-map", "0:v", "-vsync", "passthrough", "-f", "framemd5", "-"});
    EXPECT_EQ(decode.exit_code, 0) << decode.output;
    size_t decoded = 0;
    // framemd5 writes a line for each frame that begins with the stream number, here 0; its
    // heading lines begin with # and are not counted.
    for (size_t at = 0; (at = decode.output.find("\n0,", at)) != std::string::npos; ++at) ++decoded;
    EXPECT_GE(decoded, pictures) << decode.output;
  }
}

// Four processors of which the second fails to load: the three that came up
// are each captured under their own channel number, the one that did not is
// named, and the run fails.
TEST(EarlyCallerTest, EveryProcessorThatCameUpIsCapturedAndOneThatFailedFailsTheRun) {
  vqltest::TempRoot root;
  // Dsp1 counts from 0 and is the second processor, whose channel would be 2.
  std::ofstream(root.path() / "simhw.ini") << "[Processors]\r\nCount=4\r\n[Dsp1]\r\nFailsToLoad=1\r\n";
  const auto out = root.path() / "C" / "out";
  std::filesystem::create_directories(out);
  auto run = vqltest::run_program({ENCBOARD_EARLY_CALLER, "--pictures", "10", "--out", out.string()});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("encboard-early-caller: 3 processors up\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("encboard-early-caller: processor 1 did not come up\n"), std::string::npos)
      << run.output;
  // Channel numbers follow the processor's place and do not close up: processors 0, 2 and 3 give
  // 1, 3 and 4.
  for (int channel : {1, 3, 4}) {
    SCOPED_TRACE(channel);
    const std::string path = (out / ("Channel" + std::to_string(channel) + ".avi")).string();
    EXPECT_NE(run.output.find("channel " + std::to_string(channel) + ": "), std::string::npos) << run.output;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto index = aviformat::read_index(std::span<const uint8_t>(file));
    ASSERT_TRUE(index);
    EXPECT_GE(index->size(), 10u);
    // The line counts the pictures the file holds, those written after the
    // stop too.
    size_t pictures = 0;
    // With 12 entries of which 2 are fillers, the caller must report 10 pictures.
    for (const auto& e : *index) pictures += e.size > 4 ? 1 : 0;
    EXPECT_NE(run.output.find("channel " + std::to_string(channel) + ": " + std::to_string(pictures) + " pictures, " +
                              std::to_string(file.size()) + " bytes\n"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(run.output.find("channel 2: "), std::string::npos) << run.output;
  // The failed processor must not leave even an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(out / "Channel2.avi"));
}

// A folder that does not exist is said at once, and the run fails.
TEST(EarlyCallerTest, AMissingOutFolderFailsWithItsName) {
  vqltest::TempRoot root;
  std::ofstream(root.path() / "simhw.ini") << "[Processors]\r\nCount=1\r\n";
  const auto out = root.path() / "C" / "missing";
  auto run = vqltest::run_program({ENCBOARD_EARLY_CALLER, "--pictures", "5", "--out", out.string()});
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("encboard-early-caller: the folder " + out.string() + " does not exist"),
            std::string::npos)
      << run.output;
  // The result line of a captured channel ends in "bytes", so its absence shows that no capture
  // was reported.
  EXPECT_EQ(run.output.find("bytes"), std::string::npos) << run.output;
  // The caller must not create the folder itself.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
