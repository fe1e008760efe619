// The service thread against the simulated processors: the window notices
// and their cadence, the stream callback, the motion hand-over to a slow
// reader, the motion grid and raw picture reads, the text positions, and a
// processor whose restart fails for a while.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "board_fixture.h"
#include "encboard/stream_delivery.h"
#include "platform/messages.h"
#include "simhw/camera.h"

namespace {

using namespace encboard;
using enctest::BoardTest;
using enctest::eventually;

constexpr uint32_t kStreamMsg = 5024;
constexpr uint32_t kMotionMsg = 5025;

// Messages the test's window received, in order.
struct Inbox {
  std::mutex mu;
  std::vector<plat::Msg> msgs;
};

std::mutex g_cb_mu;
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_cb_runs;

void collect(uint32_t channel, uint32_t bytes, const void* block, int32_t a, int32_t b) {
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  auto* p = static_cast<const uint8_t*>(block);
  std::lock_guard lk(g_cb_mu);
  g_cb_runs.emplace_back(channel, std::vector<uint8_t>(p, p + bytes));
}

class ServiceThreadTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    runtime_ = root_.path() / "run";
    std::filesystem::create_directories(runtime_);
    ::setenv("VQL_RUNTIME_DIR", runtime_.c_str(), 1);
    config_.processors = 2;
    apply_config();
    window_ = plat::create_window("ServiceThreadTest", "notices", [this](const plat::Msg& m) {
      std::lock_guard lk(inbox_.mu);
      inbox_.msgs.push_back(m);
      return plat::LResult{0};
    });
    ASSERT_NE(window_, 0u);
    std::lock_guard lk(g_cb_mu);
    g_cb_runs.clear();
  }
  void TearDown() override {
    RegStreamReadCallback(nullptr);
    RegisterMessageNotifyHandle(0, 0);
    BoardTest::TearDown();
    plat::destroy_window(window_);
  }

  // Dispatches the window's messages for about ms milliseconds.
  void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    plat::Msg m;
    while (std::chrono::steady_clock::now() < end) {
      if (plat::peek_message(m, 10)) plat::dispatch_message(m);
    }
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  }
  // Dispatches the window's messages until `enough` holds of those received
  // so far, or a generous limit passes: a loaded machine or a sanitizer
  // build slows the processors down.
  void pump_until(const std::function<bool(const std::vector<plat::Msg>&)>& enough) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 * vqltest::kSlowdown);
    while (std::chrono::steady_clock::now() < end) {
      pump(50);
      std::lock_guard lk(inbox_.mu);
      if (enough(inbox_.msgs)) return;
    }
  }
  std::vector<plat::Msg> take_messages() {
    std::lock_guard lk(inbox_.mu);
    auto out = std::move(inbox_.msgs);
    inbox_.msgs.clear();
    return out;
  }
  // The messages as "message/wParam/lParam" for a failure's text.
  static std::string describe(const std::vector<plat::Msg>& msgs) {
    std::string out;
    for (const auto& m : msgs)
      out += std::to_string(m.message) + "/" + std::to_string(m.wparam) + "/" + std::to_string(m.lparam) + " ";
    return out;
  }
  static void set_motion(int p, bool on, uint32_t message) {
    ProcessorRecord& r = *record(p);
    std::lock_guard lk(r.settings_mutex);
    r.motion_on = on;
    r.motion_message = message;
  }

  std::filesystem::path runtime_;
  plat::Hwnd window_ = 0;
  Inbox inbox_;
};

TEST_F(ServiceThreadTest, NoticeCadenceWithAndWithoutMotion) {
  ASSERT_EQ(InitDSPs(), 2);
  RegisterMessageNotifyHandle(window_, kStreamMsg);
  ASSERT_EQ(StartNetVideoCapture(1), 0);
  pump_until([](const std::vector<plat::Msg>& m) { return m.size() >= 5; });
  // Without motion: one data notice per data notice of the processor,
  // wParam the processor, lParam the processor + 1.
  auto before = take_messages();
  ASSERT_GE(before.size(), 5u);
  for (const auto& m : before) {
    EXPECT_EQ(m.message, kStreamMsg);
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_EQ(m.lparam, 1);
  }
  // Processor 1 is not armed: nothing from it.

  // Motion armed with its own message number: every third notice posts it,
  // before that notice's data notice. A data notice is not posted while the
  // one before still waits in the queue, so a pump that falls behind sees
  // fewer than three between two motion notices, never more.
  set_motion(0, true, kMotionMsg);
  pump_until([](const std::vector<plat::Msg>& msgs) {
    int motion = 0;
    for (const auto& m : msgs) motion += m.message == kMotionMsg ? 1 : 0;
    return motion >= 7;
  });
  set_motion(0, false, 0);
  pump(200);
  auto msgs = take_messages();
  std::vector<int> data_between;  // data notices between motion notices
  int run = 0;
  bool seen_motion = false;
  for (const auto& m : msgs) {
    ASSERT_EQ(m.wparam, 0u);
    ASSERT_EQ(m.lparam, 1);
    if (m.message == kMotionMsg) {
      if (seen_motion) data_between.push_back(run);
      else EXPECT_GE(run, 2);
      seen_motion = true;
      run = 0;
    } else {
      ASSERT_EQ(m.message, kStreamMsg);
      ++run;
    }
  }
  ASSERT_GE(data_between.size(), 5u);
  for (int n : data_between) EXPECT_LE(n, 3);
}

// A reader that does not take its messages finds one data notice of a
// streaming processor waiting, however many pictures came meanwhile (it
// reads the newest picture anyway); once it has taken that one, the next
// picture posts the next. (The notices are switched off before each look,
// and two more pictures let a notice under way arrive, so that the look
// counts what the queue held.)
TEST_F(ServiceThreadTest, ADataNoticeWaitsOnceInTheQueueOfASlowReader) {
  ASSERT_EQ(InitDSPs(), 2);
  RegisterMessageNotifyHandle(window_, kStreamMsg);
  ASSERT_EQ(StartNetVideoCapture(1), 0);
  auto pictures_then_look = [&] {
    RegisterMessageNotifyHandle(window_, kStreamMsg);
    const uint64_t start = service_notices(0);
    EXPECT_TRUE(eventually([&] { return service_notices(0) >= start + 20; }));
    RegisterMessageNotifyHandle(0, 0);
    const uint64_t off = service_notices(0);
    EXPECT_TRUE(eventually([&] { return service_notices(0) >= off + 2; }));
    pump(0);
    return take_messages();
  };
  for (int look = 0; look < 2; ++look) {
    SCOPED_TRACE(look);
    const auto waiting = pictures_then_look();
    ASSERT_EQ(waiting.size(), 1u) << describe(waiting);
    EXPECT_EQ(waiting[0].message, kStreamMsg);
    EXPECT_EQ(waiting[0].wparam, 0u);
    EXPECT_EQ(waiting[0].lparam, 1);
  }
}

TEST_F(ServiceThreadTest, NothingIsPostedWithoutARegisteredMessage) {
  ASSERT_EQ(InitDSPs(), 2);
  ASSERT_EQ(StartNetVideoCapture(1), 0);  // arms with message 0
  set_motion(0, true, library().notify_message.load());
  comm_set(*record(0)->block(), MotionDetectOn);
  uint64_t start = service_notices(0);
  uint8_t buf[512];
  for (int i = 0; i < 30; ++i) {
    pump(20);
    uint32_t len = sizeof buf, type = 0;
    ASSERT_EQ(ReadStreamData(1, buf, &len, &type), 0);
    EXPECT_EQ(len, sizeof buf);  // never a grid
    EXPECT_NE(type, kStreamTypeMotion);
  }
  // A loaded machine may take longer than the loop for five notices.
  EXPECT_TRUE(eventually([&] {
    pump(20);
    return service_notices(0) >= start + 5;
  }));
  EXPECT_TRUE(take_messages().empty());
}

TEST_F(ServiceThreadTest, ARecordingOnlyChannelPostsNothingUntilItStreams) {
  ASSERT_EQ(InitDSPs(), 2);
  RegisterMessageNotifyHandle(window_, kStreamMsg);
  ASSERT_EQ(AviStreamCaptureStart(1, "C:\\rec-only.avi"), 0);
  // Notices of pictures delivered before the recording started (or while it
  // was starting) are due; drop them, then nothing more may come.
  pump(100);
  take_messages();
  pump(800);
  auto early = take_messages();
  EXPECT_TRUE(early.empty()) << describe(early);
  ASSERT_EQ(StartNetVideoCapture(1), 0);
  // Notices follow; a loaded machine may take longer than 200 ms for five.
  size_t posted = 0;
  for (int i = 0; i < 50 && posted < 5; ++i) {
    pump(200);
    posted += take_messages().size();
  }
  EXPECT_GE(posted, 5u);
  // Stopping the network stream keeps the stream message: a recording
  // channel falls silent again, and after the cut it posts again.
  ASSERT_EQ(StopNetVideoCapture(1), 0);
  pump(300);
  take_messages();
  pump(600);
  EXPECT_TRUE(take_messages().empty());
  AviStreamCaptureCut(1);
  posted = 0;
  for (int i = 0; i < 50 && posted < 3; ++i) {
    pump(200);
    posted += take_messages().size();
  }
  EXPECT_GE(posted, 3u);
}

TEST_F(ServiceThreadTest, CallbackGetsWholeChunkRunsOfStreamingChannelsOnly) {
  RegStreamReadCallback(collect);  // before the bring-up: taken by every recorder
  ASSERT_EQ(InitDSPs(), 2);
  ASSERT_EQ(StartNetVideoCapture(2), 0);
  ASSERT_TRUE(eventually([] {
    std::lock_guard lk(g_cb_mu);
    return g_cb_runs.size() >= 60;
  }));
  ASSERT_EQ(StopNetVideoCapture(2), 0);
  std::lock_guard lk(g_cb_mu);
  int pictures = 0, speech = 0;
  for (const auto& [channel, run] : g_cb_runs) {
    EXPECT_EQ(channel & 0xFFFF, 2u);  // only the streaming channel
    // Whole chunks that exactly fill the byte count.
    size_t pos = 0;
    int chunks = 0;
    while (pos + 8 <= run.size()) {
      uint32_t len;
      std::memcpy(&len, run.data() + pos + 4, 4);
      std::string id(reinterpret_cast<const char*>(run.data() + pos), 4);
      ASSERT_TRUE(id == "00db" || id == "00dc" || id == "01wb") << id;
      if (id == "01wb") {
        ++speech;
        EXPECT_EQ(pos, 0u);
        EXPECT_LT(len + 8, 2000u);
      } else {
        ++pictures;
      }
      pos += 8 + len;
      ++chunks;
    }
    EXPECT_EQ(pos, run.size());
    EXPECT_GE(chunks, 1);
    EXPECT_LE(chunks, 25);
  }
  EXPECT_GT(pictures, 10);
  EXPECT_GT(speech, 10);
}

// A callback that calls back into the library on the service thread (which
// holds the processor's lifecycle mutex) is served, not blocked.
std::atomic<int> g_reentrant_reads{0};
void read_back(uint32_t channel, uint32_t, const void*, int32_t, int32_t) {
  static thread_local std::vector<uint8_t> pic(kRawCifFrameSize);
  uint32_t len = 0, type = 0;
  ReadBitStreamData(int32_t(channel & 0xFFFF), pic.data(), &len);
  len = uint32_t(pic.size());
  ReadStreamData(int32_t(channel & 0xFFFF), pic.data(), &len, &type);
  g_reentrant_reads.fetch_add(1);
}

TEST_F(ServiceThreadTest, ACallbackMayCallBackIntoTheLibrary) {
  ASSERT_EQ(InitDSPs(), 2);
  g_reentrant_reads.store(0);
  RegStreamReadCallback(read_back);
  ASSERT_EQ(StartNetVideoCapture(1), 0);
  ASSERT_TRUE(eventually([] { return g_reentrant_reads.load() >= 20; }));
  ASSERT_EQ(StopNetVideoCapture(1), 0);
}

TEST_F(ServiceThreadTest, RawPictureIsReadOnceAndATooSmallBufferIsRefused) {
  ASSERT_EQ(InitDSPs(), 2);
  ASSERT_EQ(StartNetVideoCapture(1), 0);
  DspSharedBlock* b = record(0)->block();
  ASSERT_TRUE(eventually([&] { return (word_load(b->BmpFulFl) & kBmpCifTaken) == 0; }));
  // No new picture from now on.
  ASSERT_EQ(StopNetVideoCapture(1), 0);
  pump(200);
  std::vector<uint8_t> pic(kRawCifFrameSize);
  uint32_t len = 1000;
  EXPECT_EQ(ReadBitStreamData(1, pic.data(), &len), 0);  // too small: refused, kept
  EXPECT_EQ(len, 0u);
  len = 0;
  EXPECT_EQ(ReadBitStreamData(1, pic.data(), &len), 1);
  EXPECT_EQ(len, kRawCifFrameSize);
  EXPECT_GE(simhw::read_burnt_in_counter(pic.data(), 352, 288), 0);
  len = 0;
  EXPECT_EQ(ReadBitStreamData(1, pic.data(), &len), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(ReadBitStreamData(0, pic.data(), &len), 0);
  EXPECT_EQ(ReadBitStreamData(7, pic.data(), &len), 0);
  len = 99;
  EXPECT_EQ(ReadHDBitStreamData(1, pic.data(), &len), 1);
  EXPECT_EQ(len, 0u);
}

// The grid as the processor stores it: upright, or for a rotated channel
// with rows and columns exchanged (turned a quarter).
TEST_F(ServiceThreadTest, MotionGridComesBackTheRightWayRound) {
  ASSERT_EQ(InitDSPs(), 2);
  RegisterMessageNotifyHandle(window_, kMotionMsg);
  DspSharedBlock* b = record(0)->block();
  // Motion detection off on the processor, so the grid stays as written.
  comm_clear(*b, MotionDetectOn);
  uint8_t upright[18][22];
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 22; ++c) upright[r][c] = uint8_t(r * 22 + c + 1);
  for (int rotation : {0, 90}) {
    SCOPED_TRACE(rotation);
    uint8_t stored[396];
    for (int r = 0; r < 18; ++r)
      for (int c = 0; c < 22; ++c) {
        if (rotation == 0) stored[r * 22 + c] = upright[r][c];
        else stored[c * 18 + (17 - r)] = upright[r][c];
      }
    for (int i = 0; i < 396; i += 4) {
      uint32_t w;
      std::memcpy(&w, stored + i, 4);
      word_store(*reinterpret_cast<uint32_t*>(b->MotionGrid + i), w);
    }
    {
      std::lock_guard lk(record(0)->settings_mutex);
      record(0)->rotation = rotation;
    }
    set_motion(0, true, kMotionMsg);
    ASSERT_TRUE(eventually([&] {
      pump(10);
      return !take_messages().empty();
    }));
    set_motion(0, false, kMotionMsg);  // no more events; the message stays
    // Too small a buffer is refused and the event stays for the next read.
    uint8_t small[100];
    uint32_t len = sizeof small, type = 0;
    EXPECT_EQ(ReadStreamData(1, small, &len, &type), -1);
    EXPECT_EQ(len, sizeof small);
    uint8_t out[600];
    len = 0;
    ASSERT_EQ(ReadStreamData(1, out, &len, &type), 0);
    ASSERT_EQ(type, kStreamTypeMotion);
    ASSERT_EQ(len, kMotionRecordBytes);
    uint32_t head[4];
    std::memcpy(head, out, 16);
    EXPECT_EQ(head[0], 0u);
    EXPECT_EQ(head[1], 22u);
    EXPECT_EQ(head[2], 18u);
    EXPECT_EQ(head[3], 396u);
    EXPECT_EQ(std::memcmp(out + 16, upright, 396), 0);
    // Drain the events of this round.
    for (int i = 0; i < 200; ++i) {
      len = sizeof out;
      ReadStreamData(1, out, &len, &type);
      if (type != kStreamTypeMotion) break;
    }
  }
}

TEST_F(ServiceThreadTest, TextPositionsClampToThePictureWidth) {
  ASSERT_EQ(InitDSPs(), 2);
  ProcessorRecord& r = *record(0);
  auto line = [](uint16_t x, uint16_t y, int chars) {
    OsdLineRecord l;
    uint16_t v[40] = {x, y};
    for (int i = 0; i < chars; ++i) v[2 + i] = 'A' + i;
    std::memcpy(l.bytes, v, sizeof l.bytes);
    return l;
  };
  {
    std::lock_guard lk(r.settings_mutex);
    r.text_line_a = line(300, 20, 10);  // 88 pixels with its terminator
    r.text_line_b = line(300, 250, 8);  // 72 pixels
  }
  DspSharedBlock* b = r.block();
  ASSERT_TRUE(eventually([&] { return word_load(b->TXpos) == 261 && word_load(b->PXpos) == 277; }));
  EXPECT_EQ(word_load(b->TYpos), 20);
  EXPECT_EQ(word_load(b->PYpos), 250);
  EXPECT_EQ(std::memcmp(b->PrinWDat2, "ABCDEFGHIJ", 11), 0);
  EXPECT_EQ(std::memcmp(b->PrinWDat1, "ABCDEFGH", 9), 0);
  {
    std::lock_guard lk(r.settings_mutex);
    r.text_line_a = line(100, 20, 10);
  }
  ASSERT_TRUE(eventually([&] { return word_load(b->TXpos) == 100; }));
}

TEST_F(ServiceThreadTest, ASlowReaderOfMotionSeesEveryMotionNotice) {
  ASSERT_EQ(InitDSPs(), 2);
  RegisterMessageNotifyHandle(window_, kMotionMsg);
  set_motion(0, true, kMotionMsg);
  comm_set(*record(0)->block(), MotionDetectOn);
  // The reader handles each notice well after the next ones were posted.
  int notices = 0, motion_reads = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < end) {
    pump(10);
    for (const auto& m : take_messages()) {
      ASSERT_EQ(m.message, kMotionMsg);
      ++notices;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      uint8_t out[600];
      uint32_t len = 0, type = 0;
      ASSERT_EQ(ReadStreamData(1, out, &len, &type), 0);
      if (type == kStreamTypeMotion) {
        ++motion_reads;
        EXPECT_EQ(len, kMotionRecordBytes);
      }
    }
  }
  set_motion(0, false, 0);
  EXPECT_GE(notices, 3);
  EXPECT_EQ(motion_reads, notices);
}

TEST_F(ServiceThreadTest, AFailedRestartLeavesTheBlockAloneUntilANewOneExists) {
  encboard::Timeouts t = encboard::timeouts();
  t.signal_ms = 1500;
  t.silence_ms = 600;
  t.restart_attempts = 1;
  encboard::set_timeouts_for_tests(t);
  ASSERT_EQ(InitDSPs(), 2);
  ProcessorRecord& r = *record(0);
  {
    std::lock_guard lk(r.settings_mutex);
    uint16_t v[40] = {300, 30, 'X', 'Y', 'Z'};
    std::memcpy(r.text_line_a.bytes, v, sizeof v);
  }
  const uint32_t starts = simhw::processor_start_count(0);
  // Silent now, and a program that never answers on its next starts.
  simhw::ProcessorFaults f;
  f.never_answers = true;
  set_faults(0, f);
  apply_config();
  f.silent_after_s = 1;
  simhw::set_processor_faults(0, f);
  ASSERT_TRUE(eventually([&] { return simhw::processor_start_count(0) >= starts + 2; }));
  EXPECT_EQ(r.block(), nullptr);
  EXPECT_FALSE(r.is_running());
  // Healed: the next restart brings a new block, which the thread serves.
  set_faults(0, {});
  apply_config();
  ASSERT_TRUE(eventually([&] { return r.is_running() && r.block() != nullptr; }));
  const uint64_t n = service_notices(0);
  ASSERT_TRUE(eventually([&] { return service_notices(0) >= n + 5; }));
  EXPECT_EQ(word_load(r.block()->TXpos), 300);
  EXPECT_EQ(word_load(r.block()->TYpos), 30);
}

}  // namespace
