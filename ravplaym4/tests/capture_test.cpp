// The capture copy while the port seeks and while a real-time stream is fed
// from the caller's own thread; the source-buffer-low callback set before
// the stream opens; Stop while the read function does not return.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "ravplaym4/file_functions.h"
#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;

class PlayerCapture : public PlayerRig {
 protected:
  // Shows pictures until the read thread meets the end of the file.
  void play_to_end(int n) {
    ravplay::PlayerPort& p = port(n);
    ASSERT_TRUE(wait_for([&] {
      if (p.end_reported) return true;
      if (p.ready_queue.count() > 0) timer_.load()->fire();
      return false;
    }));
  }
  void tick(int n, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(wait_for([&] { return port(n).ready_queue.count() > 0; }));
      timer_.load()->fire();
    }
  }
  std::string copy_while(int n, const std::string& file, const std::string& copy,
                         const std::function<void()>& seeks) {
    EXPECT_TRUE(Rav_PlayM4_OpenFile(n, file.c_str()));
    EXPECT_TRUE(Rav_PlayM4_StartCapFile(n, copy.c_str()));
    EXPECT_TRUE(Rav_PlayM4_Play(n, 1));
    seeks();
    play_to_end(n);
    EXPECT_TRUE(Rav_PlayM4_StopCapFile(n));
    EXPECT_TRUE(Rav_PlayM4_CloseFile(n));
    auto bytes = plat::read_file(copy, 64u << 20);
    return bytes ? *bytes : std::string();
  }
};

// Every way of seeking reads blocks on the caller's thread, passes over
// blocks or goes back over blocks already copied: the copy still holds each
// block of the file once, in file order, heads and all.
TEST_F(PlayerCapture, CopyTakenWhileSeekingIsTheCopyTakenWithoutSeeking) {
  auto o = coded(120, mzq4::kContentBoth);
  o.garbage_bytes = 5;  // garbage between blocks stays out of the copy
  o.garbage_every = 7;
  const std::string file = make(o);
  const std::string plain = copy_while(1, file, "C:\\plain.mzq", [] {});
  auto source = plat::read_file(file, 64u << 20);
  ASSERT_TRUE(source);
  ASSERT_GT(plain.size(), 40u + 120u * 48u);
  EXPECT_EQ(plain.substr(0, 40), source->substr(0, 40));
  EXPECT_EQ(mzq4::load_u32(plain.data() + 40 + 24), mzq4::kBlockKey);

  const int n = 2;
  struct Case {
    const char* name;
    std::function<void()> seeks;
  };
  const Case cases[] = {
      {"frame numbers forward and back",
       [&] {
         tick(n, 3);
         ASSERT_TRUE(Rav_PlayM4_CreateRef(n));
         ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(n, 75));
         tick(n, 2);
         ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(n, 12));
         ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(n, 101));
       }},
      {"steps back",
       [&] {
         ASSERT_TRUE(Rav_PlayM4_CreateRef(n));
         tick(n, 25);
         ASSERT_TRUE(Rav_PlayM4_OneByOneBack(n));
         ASSERT_TRUE(Rav_PlayM4_OneByOneBack(n));
         ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(n, 31));
         ASSERT_TRUE(Rav_PlayM4_OneByOneBack(n));
         ASSERT_TRUE(Rav_PlayM4_SpeedNormal(n));
       }},
      {"times with the index",
       [&] {
         ASSERT_TRUE(Rav_PlayM4_CreateRef(n));
         ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(n, 3500));
         ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(n, 700));
       }},
      {"times without the index",
       [&] {
         ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(n, 2900));
         tick(n, 4);
         ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(n, 400));
         ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(n, 4200));
       }},
      {"positions, paused and running",
       [&] {
         tick(n, 2);
         ASSERT_TRUE(Rav_PlayM4_Pause(n, 1));
         ASSERT_TRUE(Rav_PlayM4_SetPlayPos(n, 0.6f));
         ASSERT_TRUE(Rav_PlayM4_SetPlayPos(n, 0.2f));
         ASSERT_TRUE(Rav_PlayM4_Pause(n, 0));
         tick(n, 3);
         ASSERT_TRUE(Rav_PlayM4_SetPlayPos(n, 0.8f));
       }},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = copy_while(n, file, "C:\\seek" + std::to_string(k++) + ".mzq", c.seeks);
    ASSERT_EQ(copy.size(), plain.size());
    EXPECT_TRUE(copy == plain);
  }
}

// A real-time stream fed from the caller's own thread, the copy opened and
// closed while the reader waits in the middle of a block: nothing waits on
// the reader, and every copy holds whole blocks of the stream from a key
// block on.
TEST_F(PlayerCapture, RealTimeStreamCopiesOpenAndCloseOnTheFeedingThread) {
  auto o = coded(95, mzq4::kContentBoth);
  o.write_head = false;
  std::string stream;
  ASSERT_TRUE(mzq4gen::generate(o, stream));
  const auto blocks = mzq4gen::laid_blocks(stream, 0);
  ASSERT_EQ(blocks.size(), 95u);

  const int n = 3;
  ASSERT_TRUE(Rav_PlayM4_OpenStream(n, reinterpret_cast<const char*>(&o.head), 40, 200000));
  ASSERT_EQ(Rav_PlayM4_GetStreamOpenMode(n), 0u);
  ASSERT_TRUE(Rav_PlayM4_Play(n, 1));
  auto feed = [&](const char* data, size_t len) {
    ASSERT_TRUE(wait_for([&] { return Rav_PlayM4_InputData(n, data, uint32_t(len)) != 0; }));
  };
  std::vector<std::string> copies;
  bool capturing = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t begin = blocks[i].offset;
    const size_t end = blocks[i].end;
    if (i % 10 != 5) {
      feed(stream.data() + begin, end - begin);
      continue;
    }
    const size_t half = (end - begin) / 2;
    feed(stream.data() + begin, half);
    // The reader has taken every byte and waits for the rest of the block.
    ASSERT_TRUE(wait_for([&] { return Rav_PlayM4_GetSourceBufferRemain(n) == 0; }));
    if (capturing) {
      EXPECT_TRUE(Rav_PlayM4_StopCapFile(n));
    } else {
      copies.push_back("C:\\live" + std::to_string(copies.size()) + ".mzq");
      EXPECT_TRUE(Rav_PlayM4_StartCapFile(n, copies.back().c_str()));
    }
    capturing = !capturing;
    feed(stream.data() + begin + half, end - begin - half);
  }
  ASSERT_TRUE(wait_for([&] { return Rav_PlayM4_GetSourceBufferRemain(n) == 0; }));
  EXPECT_TRUE(Rav_PlayM4_Stop(n));  // closes a copy still open
  EXPECT_TRUE(Rav_PlayM4_CloseStream(n));

  ASSERT_EQ(copies.size(), 5u);
  for (const std::string& name : copies) {
    SCOPED_TRACE(name);
    auto copy = plat::read_file(name, 64u << 20);
    ASSERT_TRUE(copy);
    ASSERT_GE(copy->size(), 40u);
    EXPECT_EQ(copy->substr(0, 40), std::string(reinterpret_cast<const char*>(&o.head), 40));
    const std::string body = copy->substr(40);
    ASSERT_FALSE(body.empty());
    // The body is a run of the stream's blocks that begins at a key block
    // and ends at a block's end.
    size_t first = 0;
    while (first < blocks.size() && stream.compare(blocks[first].offset, 48, body, 0, 48) != 0) {
      ++first;
    }
    ASSERT_LT(first, blocks.size());
    EXPECT_EQ(blocks[first].head.block_type, mzq4::kBlockKey);
    const size_t at = blocks[first].offset;
    EXPECT_EQ(stream.substr(at, body.size()), body);
    const size_t stop = at + body.size();
    EXPECT_TRUE(stop == stream.size() ||
                std::any_of(blocks.begin(), blocks.end(),
                            [&](const mzq4gen::LaidBlock& b) { return b.end == stop; }));
  }
}

std::atomic<int> g_low_calls{0};
std::atomic<uint32_t> g_low_port{99}, g_low_remaining{0}, g_low_user{0};
void on_low(int32_t port, uint32_t remaining, uint32_t user, void*) {
  g_low_port = uint32_t(port);
  g_low_remaining = remaining;
  g_low_user = user;
  ++g_low_calls;
}

// The callback belongs to the port's record: set before the stream opens, it
// comes when the stream drains.
TEST_F(PlayerCapture, SourceBufferCallbackSetBeforeTheOpenIsKept) {
  const int n = 4;
  g_low_calls = 0;
  ASSERT_TRUE(Rav_PlayM4_SetSourceBufCallBack(n, 30000, on_low, 4321, nullptr));
  auto o = coded(100);
  o.write_head = false;
  std::string stream;
  ASSERT_TRUE(mzq4gen::generate(o, stream));
  ASSERT_GT(stream.size(), 60000u);
  ASSERT_TRUE(Rav_PlayM4_OpenStream(n, reinterpret_cast<const char*>(&o.head), 40, 200000));
  ASSERT_TRUE(Rav_PlayM4_InputData(n, stream.data(), uint32_t(stream.size())));
  ASSERT_TRUE(Rav_PlayM4_Play(n, 1));
  ASSERT_TRUE(wait_for([] { return g_low_calls.load() > 0; }));
  EXPECT_EQ(g_low_calls, 1);
  EXPECT_EQ(g_low_port, uint32_t(n));
  EXPECT_LE(g_low_remaining, 30000u);
  EXPECT_EQ(g_low_user, 4321u);
  EXPECT_TRUE(Rav_PlayM4_CloseStream(n));
}

// File functions whose read blocks, once told to, until the test lets it go.
struct StuckFiles {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool hold = false;
  static inline bool stuck = false;
  static inline bool closed = false;
  static PLAYM4_HANDLE create(const char* n, uint32_t a, uint32_t s, void* sec, uint32_t d,
                              uint32_t attr, PLAYM4_HANDLE t) {
    std::lock_guard lk(mu);
    closed = false;
    return ravplay::default_create(n, a, s, sec, d, attr, t);
  }
  static PLAYM4_BOOL close(PLAYM4_HANDLE h) {
    std::lock_guard lk(mu);
    closed = true;
    return ravplay::default_close(h);
  }
  static PLAYM4_BOOL read(PLAYM4_HANDLE h, void* b, uint32_t c, uint32_t* got, void* o) {
    std::unique_lock lk(mu);
    if (hold) {
      stuck = true;
      cv.notify_all();
      cv.wait(lk, [] { return !hold; });
      stuck = false;
      if (closed) {  // the handle went while the read waited
        *got = 0;
        return 0;
      }
    }
    lk.unlock();
    return ravplay::default_read(h, b, c, got, o);
  }
  static uint32_t seek(PLAYM4_HANDLE h, int32_t d, int32_t* hi, uint32_t m) {
    return ravplay::default_seek(h, d, hi, m);
  }
};

// Stop gives the read thread its 500 passes of 2 ms and returns; the thread
// left in the read function ends by itself later without touching the port,
// and the port plays again at once.
TEST_F(PlayerCapture, StopReturnsWhileTheReadFunctionDoesNotAndThePortPlaysAgain) {
  const int n = 5;
  ASSERT_TRUE(Rav_PlayM4_RegisterFileFun(n, StuckFiles::create, StuckFiles::close, StuckFiles::read,
                                         StuckFiles::seek));
  const std::string file = make(coded(200, mzq4::kContentBoth));
  ASSERT_TRUE(Rav_PlayM4_OpenFile(n, file.c_str()));
  ASSERT_TRUE(Rav_PlayM4_StartCapFile(n, "C:\\stuck.mzq"));
  ASSERT_TRUE(Rav_PlayM4_Play(n, 1));
  tick(n, 3);
  {
    std::lock_guard lk(StuckFiles::mu);
    StuckFiles::hold = true;
  }
  // The read thread reads again only while it has free buffers to decode
  // into: once they all hold pictures (a busy machine lets it get there
  // before the hold is set) it waits for the display, and no read comes by
  // itself. Each picture shown frees a buffer, so the read comes.
  ASSERT_TRUE(wait_for([&] {
    {
      std::lock_guard lk(StuckFiles::mu);
      if (StuckFiles::stuck) return true;
    }
    if (port(n).ready_queue.count() > 0) timer_.load()->fire();
    return false;
  }));
  EXPECT_TRUE(Rav_PlayM4_Stop(n));
  EXPECT_FALSE(port(n).playing);
  EXPECT_FALSE(port(n).read_thread);
  ASSERT_EQ(port(n).abandoned_readers.size(), 1u);
  EXPECT_TRUE(Rav_PlayM4_CloseFile(n));  // frees the window the read was meant for
  {
    std::lock_guard lk(StuckFiles::mu);
    StuckFiles::hold = false;
  }
  StuckFiles::cv.notify_all();
  ASSERT_TRUE(wait_for([&] { return port(n).abandoned_readers[0]->ended.load(); }));

  // The port opens, seeks and plays as before; the left-behind thread is joined.
  ASSERT_TRUE(Rav_PlayM4_OpenFile(n, file.c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(n, 1));
  EXPECT_TRUE(port(n).abandoned_readers.empty());
  ASSERT_TRUE(Rav_PlayM4_CreateRef(n));
  ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(n, 150));
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(n), 150u);
  tick(n, 2);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(n), 152u);
  EXPECT_TRUE(Rav_PlayM4_CloseFile(n));
  ASSERT_TRUE(Rav_PlayM4_RegisterFileFun(n, ravplay::default_create, ravplay::default_close,
                                         ravplay::default_read, ravplay::default_seek));
}

}  // namespace
