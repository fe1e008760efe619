/*
 * Checks the plat sound layer by comparing what reaches a device with what was sent; environment
 * variables choose a WAV file, a null sink, no device or ALSA. A playback test opens a WaveOut,
 * writes PCM buffers tagged with a user number and waits on a DoneLog that the done callback
 * fills. Volume, the current sound, the clock and the environment are process-wide, so the Sound
 * fixture resets them after a test. One test runs on a virtual clock, which it moves when the
 * output is waiting on it; elsewhere the 30-second limits matter only on failure.
 */
#include "platform/sound.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/launch.h"
#include "platform/testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using plat::WaveFormat;
using plat::WaveOut;
using Bytes = std::vector<uint8_t>;

// One second is 8000 * 2 = 16000 bytes, so a millisecond is 8 samples or 16 bytes; the durations
// in the tests follow from this.
constexpr WaveFormat kSpeech{8000, 1, 16};

// A file that cannot be opened reads as an empty string, which parse_wav rejects.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// 16-bit samples of one value.
Bytes pcm16(size_t samples, int16_t value) {
  Bytes b;
  for (size_t i = 0; i < samples; ++i) {
    b.push_back(uint8_t(value & 0xFF));
    b.push_back(uint8_t((value >> 8) & 0xFF));
  }
  return b;
}

// Neighbouring samples differ, so lost, repeated or shifted data shows up in a comparison. The
// longest ramp used here has 800 samples and ends at 799 * 37 = 29563, still within int16_t.
Bytes ramp16(size_t samples) {
  Bytes b;
  for (size_t i = 0; i < samples; ++i) {
    int16_t v = int16_t(i * 37);
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t((v >> 8) & 0xFF));
  }
  return b;
}

// Collects the done reports of an output.
struct DoneLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<WaveOut::Done> done;
  // The returned function keeps a pointer to this log, so the log must outlive the output that
  // calls it; the tests declare the log first.
  WaveOut::DoneCallback callback() {
    return [this](const WaveOut::Done& d) {
      std::lock_guard lk(mu);
      done.push_back(d);
      cv.notify_all();
    };
  }
  // Waits in real time even when a virtual clock is set, and gives up with false after 30 seconds.
  // More than n reports also pass, so an exact number needs a check of its own.
  bool wait_for(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return done.size() >= n; });
  }
  size_t count() {
    std::lock_guard lk(mu);
    return done.size();
  }
};

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VQL_SOUND");
    ::unsetenv("VQL_SOUND_IN");
  }
  // Sound is stopped first, while the test's device settings still hold. The volume and the clock
  // would otherwise carry over into the next test.
  void TearDown() override {
    plat::stop_sound();
    plat::set_wave_out_volume(0xFFFFFFFF);
    ::unsetenv("VQL_SOUND");
    ::unsetenv("VQL_SOUND_IN");
    plat::set_clock(nullptr);
  }
  void use(const std::string& out) { ::setenv("VQL_SOUND", out.c_str(), 1); }
  vqltest::TempRoot root_;
};

TEST(Wav, FilesParseAndConvert) {
  Bytes pcm = ramp16(100);
  std::string file = plat::make_wav(kSpeech, pcm);
  // 12 bytes of RIFF and WAVE, 24 of the fmt chunk and 8 of the data chunk's header come before
  // the samples.
  ASSERT_EQ(file.size(), 44 + pcm.size());
  auto w = plat::parse_wav(file);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->format, kSpeech);
  EXPECT_EQ(w->pcm, pcm);

  // Other chunks before the data are skipped; a trailing odd byte of a
  // 16-bit stream is no sample.
  std::string with_list = file.substr(0, 36) + std::string("LIST\x03\0\0\0abc\0", 12) + file.substr(36, 8) +
                          file.substr(44);
  // The 12-byte LIST chunk, whose three bytes of content are padded to four, moves the data header
  // from 36 to 48 and its size field from 40 to 52.
  with_list[52] = char(201);  // data size 201: 100 samples and one byte
  with_list += '\x7f';
  w = plat::parse_wav(with_list);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pcm, pcm);

  std::string bad_tag = file;
  bad_tag[20] = 3;  // IEEE float
  std::string bits24 = file;
  bits24[34] = 24;
  const std::string rejects[] = {"", "RIFF", file.substr(0, 43) /* data size beyond the end */,
                                 "RIFX" + file.substr(4), bad_tag, bits24,
                                 file.substr(0, 12) + file.substr(36) /* data before fmt */};
  for (auto& r : rejects) EXPECT_FALSE(plat::parse_wav(r)) << r.size();

  // 16-bit stereo 16 kHz to 8-bit mono 8 kHz: channels mixed, every second frame.
  Bytes stereo;
  for (int i = 0; i < 4; ++i)
    for (int16_t v : {int16_t(0x4000 * (i % 2)), int16_t(-0x4000)}) {
      stereo.push_back(uint8_t(v & 0xFF));
      stereo.push_back(uint8_t((v >> 8) & 0xFF));
    }
  // Frame 0 mixes 0 and -0x4000 to -0x2000, which is 0x80 - 0x20 = 0x60 in unsigned 8-bit; frame 2
  // gives the same. Frames 1 and 3 mix to silence, 0x80, so picking them or averaging them in
  // would show.
  EXPECT_EQ(plat::convert_pcm({16000, 2, 16}, stereo, {8000, 1, 8}), (Bytes{0x60, 0x60}));
  // 0x80 is the middle of unsigned 8-bit: 0x00 becomes -32768, 0x80 becomes 0 and 0xFF becomes 127
  // * 256 = 0x7F00. Doubling the rate writes each sample twice.
  EXPECT_EQ(plat::convert_pcm({8000, 1, 8}, Bytes{0x00, 0x80, 0xFF}, {16000, 1, 16}),
            (Bytes{0x00, 0x80, 0x00, 0x80, 0, 0, 0, 0, 0x00, 0x7F, 0x00, 0x7F}));
}

TEST_F(Sound, WavSinkWritesAFileThatSoxReadsAs8kMono16Bit) {
  fs::path out = root_.path() / "out";
  fs::create_directories(out);
  use("wav:" + out.string());
  EXPECT_EQ(plat::wave_out_devices(), 1);
  DoneLog log;
  Bytes all;
  {
    auto w = WaveOut::open(kSpeech, log.callback());
    ASSERT_TRUE(w);
    for (uint64_t user = 1; user <= 3; ++user) {
      Bytes b = ramp16(400);  // 50 ms each
      b[0] = uint8_t(user);
      all.insert(all.end(), b.begin(), b.end());
      ASSERT_TRUE(w->write(b, user));
    }
    EXPECT_FALSE(w->write(Bytes{1}, 9));  // half a sample
    EXPECT_FALSE(w->write(Bytes{}, 9));
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(w->bytes_played(), all.size());
    EXPECT_EQ(w->queued(), 0u);
  }
  // Five writes, three reports: a refused write is not reported later, not even when the output is
  // destroyed at the end of the block.
  ASSERT_EQ(log.done.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.done[i].user, i + 1);
    EXPECT_TRUE(log.done[i].played);
  }
  std::vector<fs::path> files(fs::directory_iterator(out), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);

  // Our own reading of the header.
  std::string bytes = read_all(files[0]);
  auto w = plat::parse_wav(bytes);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->format, kSpeech);
  EXPECT_EQ(w->pcm, all);
  EXPECT_EQ(bytes.size(), 44 + all.size());

  // And sox's, when it is installed.
  if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox not installed; header checked above";
  plat::SpawnOptions o;
  o.stdout_path = (root_.path() / "sox.txt").string();
  auto pid = plat::spawn_process({"/usr/bin/sox", "--i", files[0].string()}, o);
  ASSERT_TRUE(pid);
  ASSERT_EQ(plat::wait_for_exit(*pid, 60000), 0);
  std::string info = read_all(root_.path() / "sox.txt");
  EXPECT_NE(info.find("Channels       : 1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 8000\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit\n"), std::string::npos) << info;
  EXPECT_NE(info.find("1200 samples"), std::string::npos) << info;
}

TEST_F(Sound, BuffersComeBackAsTheyArePlayedOnVirtualTime) {
  plat::VirtualClock vc;
  plat::set_clock(&vc);
  use("null");
  DoneLog log;
  auto w = WaveOut::open(kSpeech, log.callback());
  ASSERT_TRUE(w);
  const Bytes second = pcm16(8000, 5);  // one second
  ASSERT_TRUE(w->write(second, 10));
  ASSERT_TRUE(w->write(second, 11));
  ASSERT_TRUE(w->write(second, 12));
  // The clock may move only after the output is waiting on it; a deadline worked out after the
  // advance would lie later than the test expects.
  ASSERT_TRUE(vc.await_waiters(1));
  EXPECT_EQ(log.count(), 0u);
  vc.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(log.count(), 0u);
  vc.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ(log.done[0].user, 10u);
  EXPECT_TRUE(log.done[0].played);

  // Paused in the middle of the second buffer: no time passes for it until
  // restart, then it plays its remaining half.
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(std::chrono::milliseconds(500));
  w->pause();
  EXPECT_TRUE(w->paused());
  vc.advance(std::chrono::seconds(5));
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(w->queued(), 2u);
  w->restart();
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_EQ(log.done[1].user, 11u);

  // Reset drops the rest: every buffer comes back unplayed before reset returns.
  ASSERT_TRUE(w->write(second, 13));
  w->reset();
  ASSERT_EQ(log.count(), 4u);
  EXPECT_EQ(log.done[2].user, 12u);
  EXPECT_FALSE(log.done[2].played);
  EXPECT_EQ(log.done[3].user, 13u);
  EXPECT_FALSE(log.done[3].played);
  EXPECT_EQ(w->queued(), 0u);
  // Buffers 10 and 11, 32000 bytes; the two dropped ones are not counted.
  EXPECT_EQ(w->bytes_played(), 2 * second.size());

  // The output goes on after a reset; the done callback may write again.
  w.reset();
  DoneLog log2;
  std::unique_ptr<WaveOut> w2;
  std::atomic<int> refills{0};
  w2 = WaveOut::open(kSpeech, [&](const WaveOut::Done& d) {
    // The write comes before the log entry, so once wait_for(1) returns the second buffer is
    // already queued. Buffer 2 does not refill, which ends the chain.
    if (d.user == 1 && refills++ == 0) w2->write(pcm16(80, 1), 2);
    log2.callback()(d);
  });
  ASSERT_TRUE(w2);
  ASSERT_TRUE(w2->write(pcm16(80, 1), 1));
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(log2.wait_for(1));
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(log2.wait_for(2));
  EXPECT_EQ(log2.done[1].user, 2u);
  // The callback refers to refills, which is declared after w2 and would be destroyed before it,
  // so the output has to go first.
  w2.reset();
}

TEST_F(Sound, StreamAndDeviceVolumesScaleTheSamples) {
  fs::path file = root_.path() / "v.wav";
  use("wav:" + file.string());
  EXPECT_EQ(plat::wave_out_volume(), 0xFFFFFFFFu);
  ASSERT_TRUE(plat::set_wave_out_volume(0x80008000u));
  EXPECT_EQ(plat::wave_out_volume(), 0x80008000u);
  DoneLog log;
  {
    auto w = WaveOut::open(kSpeech, log.callback());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->volume(), 0xFFFFFFFFu);
    w->set_volume(0x0000FFFFu);  // mono follows the low word
    ASSERT_TRUE(w->write(pcm16(8, 1000), 1));
    // Waiting for the buffer before changing the volume keeps the change from reaching its
    // samples.
    ASSERT_TRUE(log.wait_for(1));
    w->set_volume(0xFFFF0000u);
    ASSERT_TRUE(w->write(pcm16(8, 1000), 2));
    ASSERT_TRUE(log.wait_for(2));
  }
  auto w = plat::parse_wav(read_all(file));
  ASSERT_TRUE(w);
  // 1000 at full stream volume and half device volume gives 500; the second buffer has a low word
  // of 0 and gives silence.
  Bytes want = pcm16(8, 500);
  Bytes silent = pcm16(8, 0);
  want.insert(want.end(), silent.begin(), silent.end());
  EXPECT_EQ(w->pcm, want);
}

TEST_F(Sound, NoDeviceFailsCleanly) {
  use("none");
  ::setenv("VQL_SOUND_IN", "none", 1);
  EXPECT_EQ(plat::wave_out_devices(), 0);
  EXPECT_EQ(plat::wave_in_devices(), 0);
  EXPECT_FALSE(plat::wave_out_volume());
  EXPECT_FALSE(plat::set_wave_out_volume(0x1000));
  EXPECT_FALSE(WaveOut::open(kSpeech, nullptr));
  EXPECT_FALSE(plat::WaveIn::open(kSpeech, 800, nullptr));
  EXPECT_FALSE(plat::play_sound_memory(plat::make_wav(kSpeech, ramp16(10)), plat::PlayMode::Wait));
  use("wav:/nonexistent/folder/x.wav");
  EXPECT_FALSE(WaveOut::open(kSpeech, nullptr));
  // The null device works, so these two failures come from the format alone: 12 bits per sample,
  // then a rate of 0.
  use("null");
  EXPECT_FALSE(WaveOut::open({8000, 1, 12}, nullptr));
  EXPECT_FALSE(WaveOut::open({0, 1, 16}, nullptr));
}

TEST_F(Sound, PlaySoundPlaysFilesAndMemoryOnceOrLooped) {
  fs::path file = root_.path() / "ps.wav";
  // The checks below rely on the sink starting this file afresh for a new sound, so that it holds
  // the latest sound and nothing before it.
  use("wav:" + file.string());
  Bytes pcm = ramp16(800);  // 100 ms
  std::string wav = plat::make_wav(kSpeech, pcm);

  ASSERT_TRUE(plat::play_sound_memory(wav, plat::PlayMode::Wait));
  EXPECT_FALSE(plat::sound_playing());
  EXPECT_EQ(plat::parse_wav(read_all(file))->pcm, pcm);

  // A file by its Windows path.
  fs::create_directories(root_.path() / "C" / "Vql-Video");
  Bytes other = pcm16(400, 77);
  std::ofstream(root_.path() / "C" / "Vql-Video" / "DiskFull.wav", std::ios::binary)
      << plat::make_wav({8000, 1, 16}, other);
  // Drive C maps to the folder C under the temporary root, and the name matches DiskFull.wav
  // without regard to case.
  ASSERT_TRUE(plat::play_sound_file("C:\\Vql-Video\\DISKFULL.WAV", plat::PlayMode::Wait));
  EXPECT_EQ(plat::parse_wav(read_all(file))->pcm, other);
  EXPECT_FALSE(plat::play_sound_file("C:\\Vql-Video\\WillFull.wav", plat::PlayMode::Once));
  std::ofstream(root_.path() / "C" / "Vql-Video" / "Text.wav") << "not a wave";
  EXPECT_FALSE(plat::play_sound_file("C:\\Vql-Video\\Text.wav", plat::PlayMode::Once));

  // Looped: repeats until stopped, whole copies of the sound one after another.
  ASSERT_TRUE(plat::play_sound_memory(wav, plat::PlayMode::Loop));
  EXPECT_TRUE(plat::sound_playing());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The file is read while the sound is still playing; a moment at which it does not parse counts
  // as zero bytes and is tried again.
  while (plat::parse_wav(read_all(file)).value_or(plat::Wave{}).pcm.size() < 3 * pcm.size() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  plat::stop_sound();
  EXPECT_FALSE(plat::sound_playing());
  Bytes looped = plat::parse_wav(read_all(file))->pcm;
  ASSERT_GE(looped.size(), 3 * pcm.size());
  // Compares by position within the sound, since stopping may cut the last copy short.
  for (size_t i = 0; i < looped.size(); ++i)
    if (looped[i] != pcm[i % pcm.size()]) {
      ADD_FAILURE() << "looped sound differs at byte " << i;
      break;
    }

  // Once: returns at once; a new sound replaces the playing one.
  ASSERT_TRUE(plat::play_sound_memory(plat::make_wav(kSpeech, pcm16(80000, 3)), plat::PlayMode::Once));
  EXPECT_TRUE(plat::sound_playing());
  ASSERT_TRUE(plat::play_sound_memory(wav, plat::PlayMode::Wait));
  EXPECT_EQ(plat::parse_wav(read_all(file))->pcm, pcm);
}

TEST_F(Sound, WaveInDeliversTheFileThenSilence) {
  fs::path src = root_.path() / "in.wav";
  // 0x4000 becomes 0x40 + 0x80 = 0xC0 in the 8-bit format the input is opened with.
  Bytes pcm = pcm16(600, int16_t(0x4000));
  std::ofstream(src, std::ios::binary) << plat::make_wav(kSpeech, pcm);
  ::setenv("VQL_SOUND_IN", ("wav:" + src.string()).c_str(), 1);
  EXPECT_EQ(plat::wave_in_devices(), 1);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> got;
  const WaveFormat eight{8000, 1, 8};
  // 400 bytes are 400 samples here, so the file's 600 samples fill one buffer and half of the
  // next.
  auto in = plat::WaveIn::open(eight, 400, [&](std::span<const uint8_t> b) {
    std::lock_guard lk(mu);
    got.emplace_back(b.begin(), b.end());
    cv.notify_all();
  });
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->start());
  EXPECT_TRUE(in->running());
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return got.size() >= 3; }));
  }
  in->stop();
  EXPECT_FALSE(in->running());
  // Read without the lock, which relies on stop() leaving no callback running.
  size_t n = got.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(got.size(), n);  // nothing after stop
  ASSERT_GE(n, 3u);
  for (auto& b : got) EXPECT_EQ(b.size(), 400u);
  EXPECT_EQ(got[0], Bytes(400, 0xC0));
  Bytes mixed(200, 0xC0);
  mixed.resize(400, 0x80);
  EXPECT_EQ(got[1], mixed);
  EXPECT_EQ(got[2], Bytes(400, 0x80));
}

}  // namespace

namespace {

// The ALSA device, with ALSA's configuration replaced by one whose default
// device is its "null" plugin: the ALSA code runs, nothing is heard.
TEST_F(Sound, AlsaDeviceThroughTheNullPlugin) {
  fs::path conf = root_.path() / "asound.conf";
  std::ofstream(conf) << "pcm.!default { type null }\n";
  const char* old = std::getenv("ALSA_CONFIG_PATH");
  // Copied because setenv may invalidate the pointer getenv returned; after that, old only tells
  // an unset variable from an empty one.
  std::string saved = old ? old : "";
  ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  use("alsa");
  ::setenv("VQL_SOUND_IN", "alsa", 1);
  EXPECT_EQ(plat::wave_out_devices(), 1);
  EXPECT_EQ(plat::wave_in_devices(), 1);
  // No mixer behind the null device: the volume fails cleanly.
  EXPECT_FALSE(plat::wave_out_volume());
  EXPECT_FALSE(plat::set_wave_out_volume(0x10001000));
  {
    DoneLog log;
    auto w = WaveOut::open(kSpeech, log.callback());
    ASSERT_TRUE(w);
    for (uint64_t u = 1; u <= 3; ++u) ASSERT_TRUE(w->write(ramp16(800), u));
    ASSERT_TRUE(log.wait_for(3));
    for (uint64_t u = 1; u <= 3; ++u) EXPECT_EQ(log.done[u - 1].user, u);
    // With the queue empty these calls have nothing to hold or drop, and the output must still
    // take the next write.
    w->pause();
    w->restart();
    w->reset();
    ASSERT_TRUE(w->write(ramp16(80), 4));
    ASSERT_TRUE(log.wait_for(4));
  }
  {
    std::mutex mu;
    std::condition_variable cv;
    int buffers = 0;
    auto in = plat::WaveIn::open({8000, 1, 8}, 800, [&](std::span<const uint8_t> b) {
      EXPECT_EQ(b.size(), 800u);
      std::lock_guard lk(mu);
      ++buffers;
      cv.notify_all();
    });
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->start());
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return buffers >= 2; }));
    // The callback takes mu, so a stop() that waits for a running callback would never return
    // while this thread held it.
    lk.unlock();
    in->stop();
  }
  if (old) ::setenv("ALSA_CONFIG_PATH", saved.c_str(), 1);
  else ::unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
