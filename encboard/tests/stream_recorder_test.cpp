#include "encboard/stream_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"

using namespace encboard;
using aviformat::fourcc;
using aviformat::rd32;
using aviformat::wr32;

namespace {

// One picture chunk: id, count, data; the data starts like an MPEG-4 key
// picture (00 00 01 00) or another picture (00 00 01 B6) and carries the
// picture's number in bytes 4..7.
std::vector<uint8_t> picture(uint32_t number, bool key, uint32_t len = 48) {
  std::vector<uint8_t> c(8 + len, 0x11);
  std::memcpy(c.data(), key ? "00db" : "00dc", 4);
  wr32(c.data() + 4, len);
  c[8] = 0;
  c[9] = 0;
  c[10] = 1;
  c[11] = key ? 0 : 0xB6;
  wr32(c.data() + 12, number);
  return c;
}

plat::LocalTime at_ms(int64_t ms_of_day, int day = 14) {
  plat::LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day = day + int(ms_of_day / 86400000);
  ms_of_day %= 86400000;
  t.hour = int(ms_of_day / 3600000);
  t.minute = int(ms_of_day / 60000 % 60);
  t.second = int(ms_of_day / 1000 % 60);
  t.millisecond = int(ms_of_day % 1000);
  return t;
}

// Numbers of the pictures in the file, in order; fill frames as -1.
std::vector<int64_t> pictures_in(const char* path) {
  std::vector<int64_t> out;
  auto f = plat::File::open(path, plat::File::Mode::Read);
  if (!f) return out;
  for (const auto& c : aviformat::walk_chunks(path)) {
    if (c.id == fourcc("01wb")) continue;
    if (c.size == 0) {
      out.push_back(-1);
      continue;
    }
    uint8_t d[8];
    f->pread(d, 8, c.position + 8);
    out.push_back(rd32(d + 4));
  }
  return out;
}

class StreamRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::create_directories("C:\\rec")); }
  // Feeds pictures first..last at 25 per second (or every step_ms), a key
  // picture every key_every.
  void feed(StreamRecorder& r, uint32_t first, uint32_t last, int key_every = 25, int step_ms = 40,
            int64_t start_ms = 10 * 3600000) {
    for (uint32_t i = first; i <= last; ++i) {
      auto c = picture(i, key_every > 0 && i % uint32_t(key_every) == 0);
      r.input(c.data(), uint32_t(c.size()), 1, at_ms(start_ms + int64_t(i) * step_ms));
    }
  }
  vqltest::TempRoot root_;
};

TEST_F(StreamRecorderTest, PrerecordStartsAtTheKeyPictureSecondsBack) {
  struct Case {
    int prerecord;
    uint32_t first_picture;
  };
  // Keys at 0, 25, ..., 225 when the start comes after picture 249: position
  // 0 is 225, position 5 is 100; 30 behaves like 19, which is not held (only
  // ten keys), so the oldest held key is taken.
  const Case cases[] = {{0, 225}, {5, 100}, {30, 0}, {19, 0}};
  for (const Case& c : cases) {
    StreamRecorder r(3);
    feed(r, 0, 249);
    RecordStart s;
    s.prerecord_seconds = c.prerecord;
    ASSERT_EQ(r.start("C:\\rec\\a.avi", s), 0);
    feed(r, 250, 299);
    const uint32_t written = r.cut();
    auto pics = pictures_in("C:\\rec\\a.avi");
    ASSERT_FALSE(pics.empty()) << c.prerecord;
    EXPECT_EQ(pics.front(), int64_t(c.first_picture)) << c.prerecord;
    EXPECT_EQ(pics.back(), 299) << c.prerecord;
    EXPECT_EQ(written, 300 - c.first_picture) << c.prerecord;
    auto idx = aviformat::read_index("C:\\rec\\a.avi");
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->front().id, fourcc("00db"));
    plat::delete_file("C:\\rec\\a.avi");
  }
}

TEST_F(StreamRecorderTest, AfterTheStreamStoppedThePrerecordDoesNotReachBeforeIt) {
  // Pictures 0..249, then the channel closes and opens again a minute later:
  // a recording with pre-record begins at the first key of the new stream,
  // not with the old pictures and a minute of fill frames.
  StreamRecorder r(3);
  feed(r, 0, 249);
  r.forget_held_stream();
  RecordStart s;
  s.prerecord_seconds = 5;
  ASSERT_EQ(r.start("C:\\rec\\b.avi", s), 0);
  feed(r, 1750, 1799);
  r.cut();
  auto pics = pictures_in("C:\\rec\\b.avi");
  ASSERT_FALSE(pics.empty());
  EXPECT_EQ(pics.front(), 1750);
  EXPECT_EQ(r.writer().fill_frames(), 0u);
  EXPECT_EQ(pics.size(), 50u);
}

TEST_F(StreamRecorderTest, KeysOlderThanThePrerecordAtTheStartAreNotTaken) {
  // Pictures 0..249 (10 s from 10:00:00), then nothing for a minute (the
  // stream was idle) before the start: the file begins at the first key of
  // what arrives after it. A start 2 s after the last picture still takes
  // the held key pictures the pre-record asks for.
  struct Case {
    int64_t start_ms;
    int prerecord;
    uint32_t first_picture;
    uint32_t next;
  };
  const int64_t last_ms = 10 * 3600000 + 249 * 40;
  const Case cases[] = {{last_ms + 60000, 5, 1750, 1750},
                        {last_ms + 60000, 0, 1750, 1750},
                        {last_ms + 2000, 5, 100, 250}};
  for (const Case& c : cases) {
    StreamRecorder r(3);
    feed(r, 0, 249);
    RecordStart s;
    s.prerecord_seconds = c.prerecord;
    s.now = at_ms(c.start_ms);
    ASSERT_EQ(r.start("C:\\rec\\c.avi", s), 0);
    feed(r, c.next, c.next + 49);
    r.cut();
    auto pics = pictures_in("C:\\rec\\c.avi");
    ASSERT_FALSE(pics.empty()) << c.start_ms;
    EXPECT_EQ(pics.front(), int64_t(c.first_picture)) << c.start_ms << " " << c.prerecord;
    if (c.first_picture == c.next) EXPECT_EQ(r.writer().fill_frames(), 0u);
    plat::delete_file("C:\\rec\\c.avi");
  }
}

TEST_F(StreamRecorderTest, WithoutKeyItWaitsThenResetsAfterTwentyOne) {
  StreamRecorder r(1);
  RecordStart s;
  ASSERT_EQ(r.start("C:\\rec\\b.avi", s), 0);
  feed(r, 1, 21, 0);  // 21 pictures, none of them a key
  EXPECT_EQ(r.cut(), 0u);
  EXPECT_EQ(r.resets(), 1u);
  auto log = plat::read_file("ErAvfEvent1.txt", 64u << 20);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->rfind("Er:FWFaluCou=", 0), 0u) << *log;
  // The reset makes the next input answer refused, once.
  auto c = picture(1, false);
  EXPECT_FALSE(r.input(c.data(), uint32_t(c.size()), 1, at_ms(0)));
  EXPECT_TRUE(r.input(c.data(), uint32_t(c.size()), 1, at_ms(40)));
}

TEST_F(StreamRecorderTest, FrameNumbersAcrossMidnightAndLowFrameRate) {
  {
    // 12 pictures a second: each one leaves a frame slot empty.
    StreamRecorder r(0);
    RecordStart s;
    ASSERT_EQ(r.start("C:\\rec\\c.avi", s), 0);
    feed(r, 0, 24, 12, 80);
    EXPECT_EQ(r.cut(), 25u);
    auto pics = pictures_in("C:\\rec\\c.avi");
    int fills = 0;
    for (auto p : pics) fills += p == -1;
    EXPECT_GT(fills, 20);
  }
  {
    // A recording that runs past midnight keeps increasing frame numbers:
    // no fill burst and no lost picture.
    StreamRecorder r(0);
    RecordStart s;
    ASSERT_EQ(r.start("C:\\rec\\d.avi", s), 0);
    const int64_t before_midnight = 86400000 - 2000;
    feed(r, 0, 99, 25, 40, before_midnight);
    EXPECT_EQ(r.cut(), 100u);
    auto pics = pictures_in("C:\\rec\\d.avi");
    int fills = 0;
    for (auto p : pics) fills += p == -1;
    EXPECT_EQ(fills, 0);
    EXPECT_EQ(pics.size(), 100u);
  }
}

TEST_F(StreamRecorderTest, InputRefusals) {
  StreamRecorder r(0);
  const plat::LocalTime t = at_ms(0);
  auto ok = picture(1, true);
  EXPECT_TRUE(r.input(ok.data(), uint32_t(ok.size()), 1, t));
  std::vector<uint8_t> speech(2001, 0);
  std::memcpy(speech.data(), "01wb", 4);
  EXPECT_FALSE(r.input(speech.data(), 2001, 2, t));
  EXPECT_TRUE(r.input(speech.data(), 2000, 2, t));
  auto small = picture(1, true, 31);  // 39 bytes in all
  EXPECT_FALSE(r.input(small.data(), uint32_t(small.size()), 1, t));
  auto bad_id = picture(1, true);
  std::memcpy(bad_id.data(), "01xx", 4);
  EXPECT_FALSE(r.input(bad_id.data(), uint32_t(bad_id.size()), 1, t));
  EXPECT_FALSE(r.input(ok.data(), uint32_t(ok.size()) - 1, 1, t));  // last chunk runs past the run
  std::vector<uint8_t> run;
  for (int i = 0; i < 26; ++i) {
    auto c = picture(uint32_t(i), false);
    run.insert(run.end(), c.begin(), c.end());
  }
  EXPECT_FALSE(r.input(run.data(), uint32_t(run.size()), 1, t));  // 26 chunks
  run.resize(run.size() / 26 * 25);
  EXPECT_TRUE(r.input(run.data(), uint32_t(run.size()), 1, t));
}

TEST_F(StreamRecorderTest, CallbackGetsWhatIsStoredWhileNetworkIsOn) {
  static std::atomic<uint32_t> calls{0}, last_bytes{0}, last_channel{0};
  calls = 0;
  StreamRecorder r(2);
  r.set_callback(
      [](uint32_t ch, uint32_t bytes, const void* block, int32_t a, int32_t b) {
        ++calls;
        last_bytes = bytes;
        last_channel = ch;
        EXPECT_EQ(std::memcmp(block, "00db", 4), 0);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 1);
      },
      3);
  auto c = picture(1, true);
  r.input(c.data(), uint32_t(c.size()), 1, at_ms(0));
  EXPECT_EQ(calls.load(), 0u);
  r.set_network(true);
  r.input(c.data(), uint32_t(c.size()), 1, at_ms(40));
  EXPECT_EQ(calls.load(), 1u);
  EXPECT_EQ(last_bytes.load(), c.size());
  EXPECT_EQ(last_channel.load(), 3u);
}

TEST_F(StreamRecorderTest, LappedWriterResynchronisesAtTheNextKey) {
  StreamRecorder r(0);
  RecordStart s;
  r.pause_writer_for_tests(true);
  ASSERT_EQ(r.start("C:\\rec\\e.avi", s), 0);
  feed(r, 0, 1099, 25);  // more than the index holds while the writer sleeps
  r.pause_writer_for_tests(false);
  auto c = picture(1100, false);
  r.input(c.data(), uint32_t(c.size()), 1, at_ms(10 * 3600000 + 1100 * 40));
  for (int i = 0; i < 500 && r.lapped() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(r.lapped(), 1u);
  feed(r, 1101, 1160, 10);
  r.cut();
  auto pics = pictures_in("C:\\rec\\e.avi");
  ASSERT_FALSE(pics.empty());
  EXPECT_EQ(pics.front(), 1110);  // the next key picture; nothing overwritten was written
  EXPECT_EQ(pics.back(), 1160);
}

TEST_F(StreamRecorderTest, StartWhileRecordingClosesTheFirstFileProperly) {
  StreamRecorder r(0);
  RecordStart s;
  ASSERT_EQ(r.start("C:\\rec\\f1.avi", s), 0);
  feed(r, 0, 49);
  ASSERT_EQ(r.start("C:\\rec\\f2.avi", s), 0);
  feed(r, 50, 99);
  r.cut();
  auto idx = aviformat::read_index("C:\\rec\\f1.avi");
  ASSERT_TRUE(idx.has_value());
  EXPECT_GE(idx->size(), 50u);
  // Without pre-record the second file still begins at the newest key picture.
  EXPECT_EQ(pictures_in("C:\\rec\\f2.avi").front(), 25);
  EXPECT_EQ(r.start("C:\\no\\such\\dir\\g.avi", s), -1);
  EXPECT_FALSE(r.recording());
}

// A speech chunk as the service thread hands it: "01wb", count, G.729A bytes.
std::vector<uint8_t> speech_chunk(uint32_t len = 40) {
  std::vector<uint8_t> c(8 + len, 0x22);
  std::memcpy(c.data(), "01wb", 4);
  wr32(c.data() + 4, len);
  return c;
}

std::vector<uint8_t> head_of(const char* path) {
  auto s = plat::read_file(path, 64u << 20);
  if (!s || s->size() < 58) return {};
  return std::vector<uint8_t>(s->begin(), s->begin() + std::min<size_t>(s->size(), 2048));
}

TEST_F(StreamRecorderTest, TheFileHasTheStreamsOfTheChannelsFlags) {
  struct Case {
    bool video, speech;
    const char* path;
  };
  const Case cases[] = {{true, false, "C:\\rec\\v.avi"}, {true, true, "C:\\rec\\vs.avi"}, {false, true, "C:\\rec\\s.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StreamRecorder r(0);
    RecordStart s;
    s.video = c.video;
    s.speech = c.speech;
    ASSERT_EQ(r.start(c.path, s), 0);
    // Pictures with speech between them, as a channel with sound delivers them.
    for (uint32_t i = 0; i < 50; ++i) {
      auto p = picture(i, i % 25 == 0);
      r.input(p.data(), uint32_t(p.size()), 1, at_ms(36000000 + i * 40));
      auto sp = speech_chunk();
      r.input(sp.data(), uint32_t(sp.size()), 2, at_ms(36000000 + i * 40 + 20));
    }
    const uint32_t pictures = r.cut();
    const auto h = head_of(c.path);
    ASSERT_FALSE(h.empty());
    if (!c.video) {
      // Speech alone: the WAV file, its data the speech after the first key picture.
      EXPECT_EQ(pictures, 0u);
      EXPECT_EQ(rd32(&h[8]), fourcc("WAVE"));
      EXPECT_EQ(rd32(&h[54]), 50u * 40);
      EXPECT_EQ(plat::file_size(c.path).value_or(0), 58u + 50u * 40);
      continue;
    }
    EXPECT_EQ(pictures, 50u);
    auto sum = aviformat::read_summary(c.path);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->streams, c.speech ? 2u : 1u);
    EXPECT_EQ(sum->has_speech_stream, c.speech);
    EXPECT_EQ(rd32(&h[16]), c.speech ? 294u : 192u);  // hdrl list size
    EXPECT_EQ(rd32(&h[212]), c.speech ? fourcc("LIST") : fourcc("JUNK"));
    EXPECT_EQ(rd32(&h[216]), c.speech ? 94u : 1816u);
    const uint32_t junk = c.speech ? 314 : 212;
    EXPECT_EQ(rd32(&h[junk]), fourcc("JUNK"));
    for (uint32_t i = junk + 8; i < 2036; ++i) ASSERT_EQ(h[i], 0) << i;
    EXPECT_EQ(rd32(&h[60]), c.speech ? 48u : 0u);  // largest speech chunk, head included
    uint32_t speech_chunks = 0;
    for (const auto& ch : aviformat::walk_chunks(c.path)) speech_chunks += ch.id == fourcc("01wb");
    EXPECT_EQ(speech_chunks, c.speech ? 50u : 0u);
    EXPECT_EQ(sum->speech_length, c.speech ? 50u * 40 : 0u);
    auto idx = aviformat::read_index(c.path);
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->size(), 50u + speech_chunks);
  }
}

TEST_F(StreamRecorderTest, DOneDuringARecordingGivesTheFileADOneHeader) {
  struct Case {
    int rotation;
    bool pal;
    uint32_t width, height;
  };
  const Case cases[] = {{0, true, 704, 576}, {90, true, 576, 704}, {0, false, 704, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    StreamRecorder r(0);
    RecordStart s;
    s.rotation = c.rotation;
    s.pal = c.pal;
    if (c.rotation) std::swap(s.width, s.height);
    ASSERT_EQ(r.start("C:\\rec\\hd.avi", s), 0);
    feed(r, 0, 30);
    r.set_d1_size(c.pal);  // the channel switched to D1 while it records
    feed(r, 31, 60);
    EXPECT_EQ(r.cut(), 61u);
    const auto h = head_of("C:\\rec\\hd.avi");
    ASSERT_EQ(h.size(), 2048u);
    EXPECT_EQ(rd32(&h[64]), c.width);
    EXPECT_EQ(rd32(&h[68]), c.height);
    EXPECT_EQ(rd32(&h[160]), c.width | c.height << 16);  // frame rectangle right, bottom
    EXPECT_EQ(rd32(&h[176]), c.width);
    EXPECT_EQ(rd32(&h[180]), c.height);
    EXPECT_EQ(rd32(&h[192]), c.width * c.height * 2);
    EXPECT_GE(rd32(&h[48]), 61u);  // the final counts as well
    EXPECT_EQ(rd32(&h[140]), rd32(&h[48]));
    // The next recording starts from the size its start gives.
    ASSERT_EQ(r.start("C:\\rec\\cif.avi", s), 0);
    feed(r, 61, 90);
    r.cut();
    EXPECT_EQ(rd32(&head_of("C:\\rec\\cif.avi")[64]), uint32_t(s.width));
  }
}

TEST_F(StreamRecorderTest, ChunksHeldBackReachTheFileWithinTheFlushTime) {
  // A few small pictures stay below the write batch: the writer thread writes
  // them all the same soon after, without further input and without a cut.
  StreamRecorder r(0);
  RecordStart s;
  ASSERT_EQ(r.start("C:\\rec\\held.avi", s), 0);
  feed(r, 0, 9, 5);
  const uint64_t want = 2048 + 10 * (8 + 48);
  uint64_t size = 0;
  for (int i = 0; i < 1000 && size < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size = plat::file_size("C:\\rec\\held.avi").value_or(0);
  }
  EXPECT_EQ(size, want);
  auto pics = pictures_in("C:\\rec\\held.avi");
  EXPECT_EQ(pics.size(), 10u);
  EXPECT_EQ(r.cut(), 10u);
}

}  // namespace
