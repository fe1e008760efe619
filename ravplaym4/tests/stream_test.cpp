// Stream input: the ring's all-or-nothing writes and wrapping reads, the
// source-buffer-low callback, the last-key buffer, a fed stream that plays;
// and the snapshot writer's sizes.
#include <atomic>
#include <cstring>
#include <vector>

#include "ravplaym4/stream_source.h"
#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;
using ravplay::StreamSource;

// Written by on_low and shared by the tests, so a test clears the count before it relies on it.
std::atomic<int> g_low_calls{0};
std::atomic<uint32_t> g_low_remaining{0};
void on_low(int32_t, uint32_t remaining, uint32_t, void*) {
  ++g_low_calls;
  g_low_remaining = remaining;
}

// A ring created with 51,200 bytes holds 51,199 at most, and a write that does not fit leaves the
// contents as they were.
TEST(PlayerStreamRing, WritesAreWholeAndReadsWrap) {
  auto ring = StreamSource::create(51200, 0);
  ASSERT_TRUE(ring);
  std::vector<uint8_t> data(51199, 1);
  EXPECT_TRUE(ring->write(data.data(), 51199));
  EXPECT_FALSE(ring->write("x", 1));  // never all 51,200 bytes
  EXPECT_EQ(ring->remaining(), 51199u);
  // Puts both positions back to the start; the positions worked out below depend on it.
  ring->reset();
  // W = 51,100, R = 100; 150 more bytes wrap: 100 at the end, 50 at the start.
  std::vector<uint8_t> first(51100);
  // The value follows from the position modulo 256, so a byte read from the wrong place shows up.
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i);
  ASSERT_TRUE(ring->write(first.data(), 51100));
  std::vector<uint8_t> out(51100 + 150);
  ASSERT_EQ(ring->take(out.data(), 100), 100u);
  std::vector<uint8_t> more(150);
  for (size_t i = 0; i < more.size(); ++i) more[i] = uint8_t(200 + i);
  ASSERT_TRUE(ring->write(more.data(), 150));
  // 51,100 written, 100 taken and 150 added leave 51,150.
  EXPECT_EQ(ring->remaining(), 51150u);
  ASSERT_EQ(ring->take(out.data(), 51150), 51150u);  // the ring's end, then its start
  EXPECT_EQ(out[0], uint8_t(100));
  // The 51,000 bytes left of the first write come out before the 150 new ones, in order across the
  // wrap.
  EXPECT_EQ(0, std::memcmp(out.data() + 51000, more.data(), 150));
  EXPECT_EQ(ring->remaining(), 0u);
}

TEST(PlayerStreamRing, LowCallbackFiresOncePerArming) {
  auto ring = StreamSource::create(51200, 3);
  std::vector<uint8_t> data(12000, 7), sink(12000);
  ASSERT_TRUE(ring->write(data.data(), 12000));
  g_low_calls = 0;
  ring->set_low_callback(10000, on_low, 0);
  ring->take(sink.data(), 1000);  // 11,000 left
  EXPECT_EQ(g_low_calls, 0);
  ring->take(sink.data(), 2000);  // 9,000 left
  EXPECT_EQ(g_low_calls, 1);
  EXPECT_EQ(g_low_remaining, 9000u);
  // 8,000 left is still below the 10,000 limit, but the callback stays silent until it is armed
  // again.
  ring->take(sink.data(), 1000);
  EXPECT_EQ(g_low_calls, 1);
  ring->rearm_low_callback();
  ring->take(sink.data(), 1000);
  EXPECT_EQ(g_low_calls, 2);
  // The second report names 7,000, not the 8,000 left when it was armed again, so it comes from
  // the take after that.
  EXPECT_EQ(g_low_remaining, 7000u);
}

class PlayerStream : public PlayerRig {};

TEST_F(PlayerStream, OpenChecksSizesAndAFedStreamPlays) {
  mzq4::PlayM4FileHead head = mzq4::standard_file_head();
  head.picture_size = mzq4::kSizeQuarter;
  head.content_kind = mzq4::kContentVideo;
  std::string big(reinterpret_cast<const char*>(&head), 40);
  big += std::string(20, 'z');  // a longer head: the first 40 bytes count
  // Both sizes lie one byte outside the accepted range of 51,200 to 1,024,000.
  for (uint32_t size : {51199u, 1024001u}) {
    EXPECT_FALSE(Rav_PlayM4_OpenStream(6, big.data(), 40, size));
    EXPECT_EQ(Rav_PlayM4_GetLastError(6), uint32_t(PLAYM4_PARA_OVER));
  }
  // The buffer size is valid here, so the refusal is due to the head being one byte short of 40.
  EXPECT_FALSE(Rav_PlayM4_OpenStream(6, big.data(), 39, 51200));
  ASSERT_TRUE(Rav_PlayM4_OpenStream(6, big.data(), 60, 1024000));
  EXPECT_TRUE(Rav_PlayM4_CloseStream(6));
  EXPECT_FALSE(Rav_PlayM4_CloseStream(6));

  ASSERT_TRUE(Rav_PlayM4_OpenStream(6, big.data(), 60, 200000));
  // The mode can be set only between opening and playing; the same call after Play fails with an
  // order error.
  ASSERT_TRUE(Rav_PlayM4_SetStreamOpenMode(6, 1));  // file-like: play controls allowed
  // Set up before any data goes in, so that the key blocks fed later are kept. The test reads the
  // returned memory directly, which is allowed only until ReleaseLastKeyBuf.
  char* keep = Rav_PlayM4_InitLastKeyBuf(6, 100000);
  ASSERT_NE(keep, nullptr);
  ASSERT_TRUE(Rav_PlayM4_Play(6, 1));
  EXPECT_FALSE(Rav_PlayM4_SetStreamOpenMode(6, 0));
  EXPECT_EQ(Rav_PlayM4_GetLastError(6), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_TRUE(Rav_PlayM4_Pause(6, 0));

  auto o = coded(30);
  // The head was already handed over by OpenStream, so the data starts with the first block.
  o.write_head = false;
  o.start_frame = 5000;  // a stream's frame numbers count from its first block
  o.start_time = 9000;
  std::string blocks;
  ASSERT_TRUE(mzq4gen::generate(o, blocks));
  // Goes in as one write, which is taken whole or not at all, so the blocks must fit the
  // 200,000-byte buffer.
  ASSERT_TRUE(Rav_PlayM4_InputData(6, blocks.data(), uint32_t(blocks.size())));
  ASSERT_TRUE(wait_for([] { return port(6).ready_queue.count() > 0; }));
  timer_.load()->fire();
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(6), 0u);
  // Each poll also fires the timer, so pictures keep leaving the ready queue while the source
  // drains to 0.
  ASSERT_TRUE(wait_for([&] {
    timer_.load()->fire();
    return Rav_PlayM4_GetSourceBufferRemain(6) == 0;
  }));
  // The last-key buffer holds the stream from the newest key block on.
  const uint32_t kept = Rav_PlayM4_GetLastKeyDataSize(6);
  EXPECT_GT(kept, 0u);
  // Fewer bytes than were fed, because the buffer starts over at each newer key block.
  EXPECT_LT(kept, blocks.size());
  EXPECT_EQ(mzq4::load_u32(keep), 1u);
  EXPECT_EQ(mzq4::load_u32(keep + 24), mzq4::kBlockKey);
  EXPECT_TRUE(Rav_PlayM4_LockLastKeyBuf(6, 100));
  EXPECT_TRUE(Rav_PlayM4_UnlockLastKeyBuf(6));
  EXPECT_TRUE(Rav_PlayM4_CloseStream(6));
  EXPECT_TRUE(Rav_PlayM4_ReleaseLastKeyBuf(6));
}

TEST_F(PlayerStream, SnapshotSizesAndKinds) {
  std::vector<char> rgb(352 * 288 * 4, 5);
  // 352 * 288 * 4 = 405,504 bytes of pixels plus 54 bytes of header make 405,558.
  EXPECT_TRUE(Rav_PLayM4_ConvertToBmpFile(rgb.data(), 405504, 352, 288, 7, "C:\\a.bmp"));
  EXPECT_EQ(plat::file_size("C:\\a.bmp").value_or(0), 405558u);
  EXPECT_FALSE(Rav_PLayM4_ConvertToBmpFile(rgb.data(), 405500, 352, 288, 7, "C:\\b.bmp"));
  // The writer takes no port, so its errors are read under number 16.
  EXPECT_EQ(Rav_PlayM4_GetLastError(16), uint32_t(PLAYM4_PARA_OVER));
  // Four bytes too few are refused after the header has gone out, so a file of 54 bytes stays
  // behind.
  EXPECT_EQ(plat::file_size("C:\\b.bmp").value_or(0), 54u);
  // The data size fits the odd width exactly, so it is the width that is refused; 352 with the
  // same kind passes below.
  EXPECT_FALSE(Rav_PlayM4_ConvertToBmpFile(rgb.data(), 351 * 288 * 2, 351, 288, 1, "C:\\c.bmp"));
  EXPECT_EQ(Rav_PlayM4_GetLastError(16), uint32_t(PLAYM4_PARA_OVER));
  EXPECT_TRUE(Rav_PlayM4_ConvertToBmpFile(rgb.data(), 352 * 288 * 2, 352, 288, 1, "C:\\d.bmp"));
  // Kinds 1 and 3 bring 2 and 1.5 bytes a pixel but are written with 4, so the file size equals
  // that of kind 7.
  EXPECT_EQ(plat::file_size("C:\\d.bmp").value_or(0), 405558u);
  EXPECT_TRUE(Rav_PlayM4_ConvertToBmpFile(rgb.data(), 352 * 288 * 3 / 2, 352, 288, 3, "C:\\e.bmp"));
  EXPECT_EQ(plat::file_size("C:\\e.bmp").value_or(0), 405558u);
  // 16 bytes would do for 2 x 2 pixels even at 4 bytes each, so the kind is what is refused.
  EXPECT_FALSE(Rav_PlayM4_ConvertToBmpFile(rgb.data(), 16, 2, 2, 4, "C:\\f.bmp"));
  // Sizes whose pixel count does not fit the header are refused.
  EXPECT_FALSE(Rav_PlayM4_ConvertToBmpFile(rgb.data(), 16, 0x40000000, 4, 7, "C:\\g.bmp"));
  EXPECT_FALSE(Rav_PlayM4_ConvertToBmpFile(rgb.data(), 16, -2, 2, 7, "C:\\g.bmp"));
  const std::string bmp = plat::read_file("C:\\a.bmp", 64u << 20).value_or("");
  // Stops the test here on a short file, since the reads below use fixed header offsets: 10 the
  // start of the pixels, 22 the height, 28 the bits per pixel.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(mzq4::load_u32(bmp.data() + 10), 54u);
  EXPECT_EQ(int32_t(mzq4::load_u32(bmp.data() + 22)), 288);
  EXPECT_EQ(bmp[28], 32);
}

}  // namespace
