// Taking new bytes out of a four-port processor's rings, wrap-arounds and
// refused spans included, on a block in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encboard/quad/gather.h"

namespace {

using namespace encboard::quad;

class GatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::make_unique<QuadSharedBlock>();
    // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each page by one, so a copy
    // that is off by a page does not match: byte 0 is 0, byte 256 is 1.
    for (uint32_t i = 0; i < kQuadVideoRingSize; ++i) block_->video_ring[i] = uint8_t(i * 7 + i / 256);
    for (uint32_t i = 0; i < kQuadAudioRingSize; ++i) {
      block_->audio_ring_a[i] = uint8_t(i);
      // At the same index the two rings' bytes add up to 255, so they are never equal and
      // exchanged rings are noticed.
      block_->audio_ring_b[i] = uint8_t(255 - i % 256);
    }
  }
  std::vector<uint8_t> video_span(uint32_t from, uint32_t to) const {
    std::vector<uint8_t> v;
    // Both positions must lie inside the ring: a value of 131072 for the end would never be
    // reached. Equal positions give an empty span, not a full ring.
    for (uint32_t i = from; i != to; i = (i + 1) % kQuadVideoRingSize) v.push_back(block_->video_ring[i]);
    return v;
  }
  std::unique_ptr<QuadSharedBlock> block_;
};

TEST_F(GatherTest, VideoTable) {
  struct Case {
    const char* what;
    uint32_t ready, read, write;
    uint32_t length;      // delivered
    uint32_t read_after;  // host read position afterwards
    bool reset;           // write position and ready word reset to 0
    RingRefusal refused;  // what the verbose log's "mp4bufp" line names
  };
  // A wrap adds the two parts: from 131000 to 100 is 72 + 100 = 172 bytes. In the first case the
  // positions differ, but the ready word is 0, so nothing is taken.
  const Case cases[] = {
      {"nothing new", 0, 100, 600, 0, 100, false, {}},
      {"plain span", 1, 100, 600, 500, 600, false, {}},
      {"across the end", 1, 131000, 100, 172, 100, false, {}},
      {"whole ring from 0 wraps onto itself", 1, 0, 131072, 0, 0, true, {0, 131072, 0}},
      {"largest wrap", 1, 1, 0, 131071, 0, false, {}},
      {"write position outside the ring", 1, 10, 200000, 0, 0, true, {200000, 10, 0}},
      {"read position outside the ring", 1, 140000, 10, 0, 0, true, {10, 140000, 0}},
  };
  std::vector<uint8_t> out(kHostVideoBufferSize);
  for (const Case& c : cases) {
    block_->video_ready = c.ready;
    block_->video_write_pos = c.write;
    uint32_t read = c.read;
    // Made anew for each case, so cases without a refusal must leave it at its defaults.
    RingRefusal refused;
    const uint32_t n = gather_video(*block_, read, out.data(), &refused);
    EXPECT_EQ(n, c.length) << c.what;
    EXPECT_EQ(read, c.read_after) << c.what;
    EXPECT_EQ(refused.code, c.refused.code) << c.what;
    EXPECT_EQ(refused.address, c.refused.address) << c.what;
    EXPECT_EQ(refused.length, c.refused.length) << c.what;
    if (c.reset) {
      EXPECT_EQ(block_->video_write_pos, 0u) << c.what;
      EXPECT_EQ(block_->video_ready, 0u) << c.what;
    } else {
      EXPECT_EQ(block_->video_write_pos, c.write) << c.what;
    }
    if (n > 0) {
      // Uses the table's read position, since gather_video has already moved the local one on.
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), video_span(c.read, c.write)) << c.what;
    }
  }
}

TEST_F(GatherTest, AudioTable) {
  struct Case {
    const char* what;
    uint32_t read, write;
    uint32_t length, read_after, write_after;
  };
  // The expected lengths follow from a ring of 2000 bytes: 1900 to 50 is 100 + 50 = 150. From 100
  // to 95 both parts would fit alone, but their sum of 1995 is refused, and both positions go back
  // to 0.
  const Case cases[] = {
      {"nothing new", 300, 300, 0, 300, 300},
      {"plain span", 100, 400, 300, 400, 400},
      {"across the end", 1900, 50, 150, 50, 50},
      {"wrapped span", 100, 50, 1950, 50, 50},
      {"wrapped span too long", 100, 95, 0, 0, 0},
      {"first part of a wrap too long", 5, 2, 0, 0, 0},
      {"span too long", 0, 1995, 0, 0, 0},
      {"longest span", 0, 1992, 1992, 1992, 1992},
      {"write position outside the ring", 10, 2400, 0, 0, 0},
  };
  std::vector<uint8_t> a(kHostAudioBufferSize, 0xEE), b(kHostAudioBufferSize, 0xEE);
  for (const Case& c : cases) {
    block_->audio_write_pos = c.write;
    uint32_t read = c.read;
    const uint32_t n = gather_audio(*block_, read, a.data(), b.data());
    EXPECT_EQ(n, c.length) << c.what;
    EXPECT_EQ(read, c.read_after) << c.what;
    EXPECT_EQ(block_->audio_write_pos, c.write_after) << c.what;
    // With nothing delivered the buffers still hold an earlier case's bytes, so there is nothing
    // to compare.
    if (n == 0) continue;
    // Both blocks: "01wb", the length, then the bytes of their own ring.
    for (const auto* buf : {&a, &b}) {
      EXPECT_EQ(std::memcmp(buf->data(), "01wb", 4), 0) << c.what;
      uint32_t len;
      std::memcpy(&len, buf->data() + 4, 4);
      // The length leaves out the 8-byte head, and audio blocks carry no port trailer.
      EXPECT_EQ(len, n) << c.what;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // Steps over the end of the ring: reading from 1900, byte 100 of the block comes from
      // position 0.
      const uint32_t at = (c.read + i) % kQuadAudioRingSize;
      ASSERT_EQ(a[8 + i], block_->audio_ring_a[at]) << c.what << " " << i;
      ASSERT_EQ(b[8 + i], block_->audio_ring_b[at]) << c.what << " " << i;
    }
  }
}

}  // namespace
