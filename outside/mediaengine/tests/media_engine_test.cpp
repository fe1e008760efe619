// The media engine on real files: the recorder's AVI ("WPKZ", written by its
// own writer with real MPEG-4 pictures), and "MP42" AVI and ASF files made by
// the ffmpeg program. Playing runs on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_writer.h"
#include "encboard/aviformat/testing/recording.h"
#include "outside/mediaengine/media_engine.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

using namespace mediaengine;
using namespace std::chrono_literals;

namespace {

// 60 pictures at frames 1..30 and 32..61 (frame 31 a fill frame): 61 frames.
void write_recording(const char* path) {
  // The ramp moves by 5 luma steps per picture, so neighbours differ: at x = 0 picture 1 is 5 and
  // picture 2 is 10, wrapping at 256.
  auto pics = avitest::mpeg4_cif_pictures(60, 10, 0, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int) { return uint8_t((x + i * 5) % 256); }, 128, 128);
  });
  ASSERT_EQ(pics.size(), 60u);
  aviformat::AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(path), 1);
  // The writer counts frames from 1, the player from 0. So pics[29] is the writer's frame 30 and
  // position 29, pics[30] is frame 32 and position 31, and position 30 has no picture.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i)], i < 30 ? i + 1 : i + 2));
  ASSERT_EQ(w.close(), 1);
}

// Collects what the sink receives. The lock is needed because pictures arrive on the engine's
// thread while playing. The tests read frames directly only after seeks, which deliver on the
// calling thread.
struct Seen {
  std::mutex m;
  std::vector<double> frames;
  int width = 0, height = 0;
  // The sink holds a pointer to this object, so no picture may arrive once it is gone.
  void attach(MediaPlayer& p) {
    p.set_picture_sink([this](const Picture& pic) {
      std::lock_guard lk(m);
      frames.push_back(pic.frame);
      width = pic.width, height = pic.height;
    });
  }
  size_t count() {
    std::lock_guard lk(m);
    return frames.size();
  }
};

// root_ is constructed before SetUp runs, so the folder is created with it already in place.
class MediaEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::create_directories("C:\\rec")); }
  vqltest::TempRoot root_;
};

TEST_F(MediaEngine, RecorderFileOpensSeeksAndReportsFrames) {
  const char* path = "C:\\rec\\A-120000-120003-00061.AVI";
  write_recording(path);
  MediaPlayer p;
  Seen seen;
  seen.attach(p);
  ASSERT_TRUE(p.set_file_name(path));
  EXPECT_EQ(p.file_name(), path);
  EXPECT_EQ(p.duration(), 61);
  EXPECT_EQ(p.current_position(), 0);
  EXPECT_EQ(p.play_state(), Stopped);

  ASSERT_TRUE(p.set_current_position(45));
  EXPECT_EQ(p.current_position(), 45);
  ASSERT_EQ(seen.count(), 1u);
  EXPECT_EQ(seen.frames[0], 45);
  EXPECT_EQ(seen.width, 352);
  EXPECT_EQ(seen.height, 288);
  // The fill frame holds no picture: the one before it is shown, and the
  // position is the fill frame's, so that the next frame lies beyond it.
  ASSERT_TRUE(p.set_current_position(30));
  EXPECT_EQ(p.current_position(), 30);
  EXPECT_EQ(seen.frames.back(), 29);
  ASSERT_TRUE(p.set_current_position(31));
  EXPECT_EQ(p.current_position(), 31);
  EXPECT_EQ(seen.frames.back(), 31);
  // A step backwards after two forward ones, so the result cannot rest on reading on from the last
  // picture.
  ASSERT_TRUE(p.set_current_position(3));
  EXPECT_EQ(p.current_position(), 3);
  // Not beyond the duration: the last picture, at the total.
  ASSERT_TRUE(p.set_current_position(70));
  // 70 is cut to the 61 frames of the file. The last picture has index 60, so position and picture
  // differ by one here.
  EXPECT_EQ(p.current_position(), 61);
  EXPECT_EQ(seen.frames.back(), 60);

  // Closing: an empty name.
  EXPECT_TRUE(p.set_file_name(""));
  EXPECT_EQ(p.file_name(), "");
  EXPECT_EQ(p.duration(), 0);
}

TEST_F(MediaEngine, PlaysPausesAndStopsOnVirtualTime) {
  const char* path = "C:\\rec\\A-120000-120003-00061.AVI";
  write_recording(path);
  plat::VirtualClock clock;
  // Installed before the player exists and removed after the inner block has destroyed it, so the
  // engine's thread never outlives the clock it waits on.
  plat::set_clock(&clock);
  {
    MediaPlayer p;
    Seen seen;
    seen.attach(p);
    ASSERT_TRUE(p.set_file_name(path));
    p.play();
    EXPECT_EQ(p.play_state(), Playing);
    // Wait until the engine's thread sleeps on the clock. Advancing earlier could move time before
    // the thread has set its wake-up time, and the counts below would vary.
    ASSERT_TRUE(clock.await_waiters(1));
    EXPECT_EQ(p.current_position(), 0);
    clock.advance(400ms);  // ten pictures at 25 per second
    ASSERT_TRUE(clock.await_waiters(1));
    EXPECT_EQ(p.current_position(), 10);

    p.set_rate(2);
    // At rate 2 a frame lasts 20 ms instead of 40, so 200 ms add ten frames to the ten already
    // played.
    clock.advance(200ms);
    ASSERT_TRUE(clock.await_waiters(1));
    EXPECT_EQ(p.current_position(), 20);

    p.pause();
    EXPECT_EQ(p.play_state(), Paused);
    clock.advance(1s);
    EXPECT_EQ(p.current_position(), 20);
    p.set_rate(1);
    p.play();
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(40ms);
    ASSERT_TRUE(clock.await_waiters(1));
    EXPECT_EQ(p.current_position(), 21) << "resumes with the picture after the paused one";

    // To the end: the engine stops at the last picture.
    clock.advance(10s);
    // The thread works through the remaining pictures in real time, so this polls in real
    // milliseconds and leaves as soon as playing ends.
    for (int i = 0; i < 2000 && p.play_state() == Playing; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(p.play_state(), Stopped);
    EXPECT_EQ(p.current_position(), 60);
    EXPECT_EQ(seen.count(), 60u) << "every picture once: the fill frame shows none";

    p.stop();
    EXPECT_EQ(p.current_position(), 0);
    // Stops while the thread is asleep on the clock: time is not advanced, so stop itself has to
    // wake the thread or its join would hang.
    p.play();
    ASSERT_TRUE(clock.await_waiters(1));
    p.stop();
    EXPECT_EQ(p.play_state(), Stopped);
  }
  plat::set_clock(nullptr);
}

TEST_F(MediaEngine, Mp42AviAndAsfFromOtherWriters) {
  if (!vqltest::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const struct {
    const char* name;
    const char* codec;
  } files[] = {{"C:\\rec\\clip.avi", "msmpeg4v2"}, {"C:\\rec\\clip.asf", "wmv2"}};
  for (const auto& f : files) {
    // The ffmpeg program knows nothing of the C: paths used here and needs the host's path.
    const std::string host = plat::host_path(f.name)->string();
    auto r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=176x144:rate=25", "-t", "2", "-c:v", f.codec, "-g", "10", host});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    MediaPlayer p;
    Seen seen;
    seen.attach(p);
    ASSERT_TRUE(p.set_file_name(f.name)) << f.name;
    // Two seconds at 25 per second make 50 frames; one frame of tolerance allows for how each
    // container states its length.
    EXPECT_NEAR(p.duration(), 50, 1) << f.name;
    ASSERT_TRUE(p.set_current_position(25)) << f.name;
    EXPECT_NEAR(p.current_position(), 25, 1) << f.name;
    EXPECT_EQ(seen.width, 176) << f.name;
  }
}

TEST_F(MediaEngine, FilesItCannotPlayAreRefused) {
  // 5000 letters carry no AVI header, so the name's extension alone must not get the file
  // accepted.
  ASSERT_TRUE(plat::append_file("C:\\rec\\text.avi", std::string(5000, 't')));
  MediaPlayer p;
  EXPECT_FALSE(p.set_file_name("C:\\rec\\text.avi"));
  EXPECT_FALSE(p.set_file_name("C:\\rec\\missing.avi"));
  EXPECT_EQ(p.file_name(), "");
  EXPECT_EQ(p.duration(), 0);
  // With no file open, play has to leave the state at Stopped and a seek has to fail.
  p.play();
  EXPECT_EQ(p.play_state(), Stopped);
  EXPECT_FALSE(p.set_current_position(10));
}

}  // namespace
