// Ten minutes of a real-time stream with sound, fed from the caller's own
// thread in pieces that often end inside a block, while the same thread
// starts and stops the capture copy, shows pictures and plays the sound.
// Nothing may wait on the reader (the run would hang), and every copy must
// hold whole blocks of the stream from a key block on. Run it under the
// thread sanitizer as well (--preset tsan).
#include <algorithm>
#include <vector>

#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;

class PlayerLongStream : public PlayerRig {};

TEST_F(PlayerLongStream, TenMinutesFedFromTheCallersThreadWhileCapturing) {
  auto o = coded(25 * 600, mzq4::kContentBoth);
  o.key_interval = 25;
  o.write_head = false;
  std::string stream;
  ASSERT_TRUE(mzq4gen::generate(o, stream));
  // Block offsets; frame numbers count blocks (one picture a block).
  std::vector<size_t> offsets;
  for (const mzq4gen::LaidBlock& b : mzq4gen::laid_blocks(stream, 0)) {
    ASSERT_EQ(b.head.frame_number, offsets.size());
    offsets.push_back(b.offset);
  }
  ASSERT_EQ(offsets.size(), 25u * 600u);
  offsets.push_back(stream.size());

  const int n = 9;
  ASSERT_TRUE(Rav_PlayM4_OpenStream(n, reinterpret_cast<const char*>(&o.head), 40, 100000));
  ASSERT_TRUE(Rav_PlayM4_Play(n, 1));
  ASSERT_TRUE(Rav_PlayM4_PlaySound(n));

  std::vector<std::string> copies;
  bool capturing = false;
  uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  size_t fed = 0;
  size_t toggles = 0;
  while (fed < stream.size()) {
    // A piece of 1 byte to 3 blocks.
    size_t len = std::min<size_t>(stream.size() - fed, 1 + next() % 12000);
    while (!Rav_PlayM4_InputData(n, stream.data() + fed, uint32_t(len))) {
      // The ring is full: show pictures and play sound while the reader drains it.
      timer_.load()->fire();
      if (auto* s = sound_.load()) s->play(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fed += len;
    if (next() % 4 == 0) timer_.load()->fire();
    if (auto* s = sound_.load(); s && next() % 4 == 0) s->play(1);
    // Now and then the copy is opened or closed, wherever the reader is.
    if (next() % 20 == 0) {
      if (capturing) {
        ASSERT_TRUE(Rav_PlayM4_StopCapFile(n));
      } else {
        copies.push_back("C:\\soak" + std::to_string(copies.size()) + ".mzq");
        ASSERT_TRUE(Rav_PlayM4_StartCapFile(n, copies.back().c_str()));
      }
      capturing = !capturing;
      ++toggles;
    }
  }
  ASSERT_TRUE(wait_for([&] { return Rav_PlayM4_GetSourceBufferRemain(n) == 0; }, 600));
  EXPECT_GT(Rav_PlayM4_GetPlayedFrames(n), 25u * 500u);
  EXPECT_TRUE(Rav_PlayM4_Stop(n));
  EXPECT_TRUE(Rav_PlayM4_CloseStream(n));
  ASSERT_GT(toggles, 100u);

  size_t with_blocks = 0;
  for (const std::string& name : copies) {
    auto copy = plat::read_file(name, 64u << 20);
    ASSERT_TRUE(copy) << name;
    ASSERT_GE(copy->size(), 40u) << name;
    ASSERT_EQ(copy->compare(0, 40, reinterpret_cast<const char*>(&o.head), 40), 0) << name;
    const std::string body = copy->substr(40);
    if (body.empty()) continue;  // closed before a key block came
    ++with_blocks;
    ASSERT_GE(body.size(), mzq4::kBlockHeadSize) << name;
    auto first = mzq4::load<mzq4::PlayM4BlockHead>(body.data());
    ASSERT_LT(first.frame_number, offsets.size() - 1) << name;
    EXPECT_EQ(first.block_type, mzq4::kBlockKey) << name;
    const size_t at = offsets[first.frame_number];
    ASSERT_EQ(stream.compare(at, body.size(), body), 0) << name;
    EXPECT_TRUE(std::binary_search(offsets.begin(), offsets.end(), at + body.size())) << name;
  }
  EXPECT_GT(with_blocks, copies.size() / 2);
}

}  // namespace
