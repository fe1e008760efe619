// The keyed block read's request frame and reply scrambling round-trip for
// every shift and a spread of keys.
#include <gtest/gtest.h>

#include "recstation/devices/controller_frame.h"

namespace {

namespace cf = rec::controller_frame;

// Checks the nine-byte request frame and the scrambled reply by building them and taking them
// apart again. The first byte carries the shift in its top three bits, and that shift is also the
// index at which the key travels; the bytes checked around it are masked with the key.
TEST(ControllerFrame, RequestCarriesTheKeyWhereTheHeaderSays) {
  const auto b = cf::request(13, 0x41, 3);
  EXPECT_EQ(b[0], 3 << 5);
  EXPECT_EQ(b[3], 0x41);  // index 2 of the eight
  EXPECT_EQ(b[1], '$' ^ 0x41);
  EXPECT_EQ(b[2], 'K' ^ 0x41);
  EXPECT_EQ(b[4], 'Z' ^ 0x41);
  EXPECT_EQ(b[8], 'R' ^ 0x41);
  for (uint8_t s = 1; s <= 6; ++s)
    for (int k : {0, 1, 7, 8, 0x55, 0xAA, 254}) {
      const auto req = cf::request(uint8_t(1 + k % 64), uint8_t(k), s);
      auto parsed = cf::parse_request(req.data());
      ASSERT_TRUE(parsed) << int(s) << "," << k;
      EXPECT_EQ(parsed->selector, 1 + k % 64);
      EXPECT_EQ(parsed->key, k);
      EXPECT_EQ(parsed->shift, s);
    }
  auto bad = cf::request(13, 9, 2);
  // One flipped bit in a masked byte has to make the parser refuse the frame.
  bad[5] ^= 1;
  EXPECT_FALSE(cf::parse_request(bad.data()));
  bad = cf::request(13, 9, 2);
  // Shifts run from 1 to 6, so 7 in the header is refused.
  bad[0] = 7 << 5;
  EXPECT_FALSE(cf::parse_request(bad.data()));
}

TEST(ControllerFrame, ReplyRoundTripsForEveryShiftAndKey) {
  const std::vector<std::vector<uint8_t>> datas = {{85}, {0, 85, 3}, {0xFF, 0x00, 0x80, 0x01, 0x7E}};
  for (const auto& data : datas)
    for (uint8_t s = 1; s <= 6; ++s)
      for (int k = 0; k <= 254; k += 3) {
        const auto wire = cf::scramble(data, uint8_t(k), s);
        EXPECT_EQ(cf::unscramble(wire, uint8_t(k), s), data) << int(s) << "," << k;
      }
  // A key with K mod 8 = 0 only unmasks, without rotation.
  const std::vector<uint8_t> data = {1, 2, 3};
  const auto wire = cf::scramble(data, 16, 1);
  // The mask changes from byte to byte: each key follows from the previous one and the byte's
  // index.
  uint8_t r = 16;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(uint8_t(wire[i] ^ r ^ uint8_t(1 + cf::kKeyedReplyConstant)), data[i]);
    r = cf::next_key(r, i);
  }
}

}  // namespace
