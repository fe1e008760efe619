/*
 * Checks packing and unpacking by round trips, by bytes of 0xEE placed behind the stated capacity,
 * and by input that has to be refused. The pack helper does the packing and the guard check for
 * most tests, which then call DecompressData themselves. Random data comes from fixed seeds, so a
 * failure repeats.
 */
#include "outside/audpress/audpress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Trims the result to the packed length only on success; after a failure the whole buffer comes
// back, guard bytes included.
std::vector<uint8_t> pack(const std::vector<uint8_t>& in, uint32_t room, bool* ok) {
  std::vector<uint8_t> out(room + 16, 0xEE);
  uint32_t len = room;
  *ok = CompressData(in.data(), uint32_t(in.size()), out.data(), &len) != 0;
  for (uint32_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the capacity at " << i;
  if (*ok) out.resize(len);
  return out;
}

TEST(Audpress, ZeroChallengeSourcePacksSmallAndRoundTrips) {
  std::vector<uint8_t> zeros(512, 0);
  bool ok = false;
  auto packed = pack(zeros, 512, &ok);
  ASSERT_TRUE(ok);
  EXPECT_LE(packed.size(), 512u);
  EXPECT_GT(packed.size(), 0u);
  std::vector<uint8_t> back(512, 0x55);
  uint32_t len = 512;
  ASSERT_NE(DecompressData(packed.data(), uint32_t(packed.size()), back.data(), &len), 0);
  EXPECT_EQ(len, 512u);
  EXPECT_EQ(back, zeros);
}

TEST(Audpress, RandomDataRoundTripsWhenRoomSuffices) {
  std::mt19937 rng(7);
  for (size_t n : {size_t(1), size_t(160), size_t(4096), size_t(100000)}) {
    std::vector<uint8_t> in(n);
    for (auto& b : in) b = uint8_t(rng());
    bool ok = false;
    // Random bytes do not shrink and gain a little block overhead, so the room exceeds the input:
    // 65 bytes for n = 1 and 101,064 for n = 100,000.
    auto packed = pack(in, uint32_t(n + n / 100 + 64), &ok);
    ASSERT_TRUE(ok) << n;
    std::vector<uint8_t> back(n);
    uint32_t len = uint32_t(n);
    ASSERT_NE(DecompressData(packed.data(), uint32_t(packed.size()), back.data(), &len), 0) << n;
    EXPECT_EQ(len, n);
    EXPECT_EQ(back, in);
  }
}

TEST(Audpress, OutputNeverPassesTheCapacity) {
  std::mt19937 rng(3);
  std::vector<uint8_t> in(2000);
  for (auto& b : in) b = uint8_t(rng());
  bool ok = true;
  pack(in, 100, &ok);  // random bytes do not pack into 100
  EXPECT_FALSE(ok);

  // Unpacking into too small a room fails without writing past it.
  std::vector<uint8_t> zeros(512, 0);
  auto packed = pack(zeros, 512, &ok);
  ASSERT_TRUE(ok);
  std::vector<uint8_t> small(100 + 16, 0xEE);
  uint32_t len = 100;
  EXPECT_EQ(DecompressData(packed.data(), uint32_t(packed.size()), small.data(), &len), 0);
  for (size_t i = 100; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE);
}

TEST(Audpress, DamagedOrIncompleteInputFails) {
  std::vector<uint8_t> zeros(512, 0);
  bool ok = false;
  auto packed = pack(zeros, 512, &ok);
  ASSERT_TRUE(ok);
  std::vector<uint8_t> out(512);
  uint32_t len = 512;
  // Without its last byte the stream never reaches its end mark, so the call fails even if much of
  // the data came out.
  EXPECT_EQ(DecompressData(packed.data(), uint32_t(packed.size() - 1), out.data(), &len), 0);
  // In a byte of 0xFF the first three bits say "last block" and block type 3, which deflate
  // reserves, so the data is refused at once.
  std::vector<uint8_t> junk(40, 0xFF);
  len = 512;
  EXPECT_EQ(DecompressData(junk.data(), uint32_t(junk.size()), out.data(), &len), 0);
}

TEST(Audpress, BadArgumentsFail) {
  uint8_t buf[16];
  uint32_t len = 16;
  EXPECT_EQ(CompressData(buf, 4, nullptr, &len), 0);
  EXPECT_EQ(CompressData(buf, 4, buf, nullptr), 0);
  EXPECT_EQ(CompressData(nullptr, 4, buf, &len), 0);
  // A null source of length zero passes the shared argument check and is stopped by the separate
  // test for an empty source.
  EXPECT_EQ(DecompressData(nullptr, 0, buf, &len), 0);
  EXPECT_EQ(DecompressData(buf, 0, buf, &len), 0);
}

}  // namespace
