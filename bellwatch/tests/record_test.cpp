// The alarm record's texts, the address check and the receive ring's
// wrapping, without a window.
#include <gtest/gtest.h>

#include <cstring>

#include "bellwatch/app/alarm_record.h"

using namespace bellwatch;

namespace {

TEST(BellwatchRecord, TextsFollowTheLayout) {
  AlarmFields f;
  f.started = false;
  f.kind = 7;
  f.channel = 12;
  f.year = 2026;
  // One-digit month, day and time values show the zero padding: 2026, 1, 2 must read "2026-01-02",
  // and 3, 4, 5 "03:04:05".
  f.month = 1;
  f.day = 2;
  f.hour = 3;
  f.minute = 4;
  f.second = 5;
  f.user = "op";
  f.password = "pw";
  AlarmPacket p = make_alarm_packet(f);
  p[7] = 0x55;  // not checked
  const std::string host40(40, 'H');
  // Forty bytes with no NUL fill the host field, bytes 116 to 155, so its text must end at the
  // field's length.
  std::memcpy(&p[116], host40.data(), 40);
  const AlarmView v = take_alarm_view(p);
  EXPECT_EQ(v.channel, "12");
  EXPECT_EQ(v.state, "Stop");
  EXPECT_EQ(v.date, "2026-01-02");
  EXPECT_EQ(v.time, "03:04:05");
  EXPECT_EQ(v.mode, "unknown");
  EXPECT_EQ(v.host, host40);
  EXPECT_EQ(v.user, "op");
  EXPECT_EQ(v.password, "pw");
  const char* modes[] = {"External", "dynamic", "NoSignal"};
  for (uint8_t k = 0; k < 3; ++k) {
    // Byte 18 holds the kind; 0 to 2 have names, while the 7 set above read as "unknown".
    p[18] = k;
    EXPECT_EQ(take_alarm_view(p).mode, modes[k]);
  }
  // An address field without a NUL runs 80 bytes from byte 76.
  std::memset(&p[76], '1', 80);
  // The 80 bytes run to byte 155, over the host text written at 116, so the address is not cut at
  // 40.
  EXPECT_EQ(take_alarm_view(p).address, std::string(80, '1'));
}

TEST(BellwatchRecord, OnlyDottedAddressesAreTaken) {
  struct {
    const char* text;
    // The first number lands in the top byte, and leading zeros stay decimal: 020 gives 20, hex
    // 14.
    std::optional<uint32_t> value;
  } cases[] = {
      {"10.0.0.5", 0x0A000005u},      {"255.255.255.255", 0xFFFFFFFFu}, {"192.168.001.020", 0xC0A80114u},
      {"10.0.0", std::nullopt},       {"10.0.0.5.6", std::nullopt},     {"10..0.5", std::nullopt},
      {"256.0.0.1", std::nullopt},    {"1.2.3.0004", std::nullopt},     {"-1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},     {"", std::nullopt},               {"a.b.c.d", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_dotted_ipv4(c.text), c.value) << c.text;
}

TEST(BellwatchRing, RecordsAcrossTheEndAndBoundedPasses) {
  AlarmRing ring;
  ring.set_positions(40900);
  AlarmFields f;
  f.channel = 3;
  const AlarmPacket p = make_alarm_packet(f);
  ring.put(p.data(), 100);
  int got = 0;
  // A part record must stay in the ring unskipped, since the next 136 bytes complete it.
  EXPECT_EQ(ring.scan(kScanPasses, [&](const AlarmPacket&) { ++got; }).records, 0);
  ring.put(p.data() + 100, 136);  // wraps across the end
  AlarmPacket out{};
  EXPECT_EQ(ring.scan(kScanPasses, [&](const AlarmPacket& q) { out = q; ++got; }).records, 1);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(out, p);
  EXPECT_EQ(ring.pending(), 0u);
  // More garbage than one call's passes: the call says there is more.
  std::vector<uint8_t> junk(300, 'z');
  ring.put(junk.data(), junk.size());
  ring.put(p.data(), p.size());
  auto r = ring.scan(kScanPasses, [&](const AlarmPacket&) { ++got; });
  // Each pass drops one junk byte, so the record behind the 300 is reached only by the second
  // call.
  EXPECT_EQ(r.skipped, size_t(kScanPasses));
  EXPECT_TRUE(r.more);
  r = ring.scan(kScanPasses, [&](const AlarmPacket&) { ++got; });
  EXPECT_EQ(r.records, 1);
  EXPECT_FALSE(r.more);
  EXPECT_EQ(got, 2);
  // The ring never takes more than its room.
  std::vector<uint8_t> big(kAlarmRingSize * 2, 'q');
  ring.put(big.data(), big.size());
  // One byte stays free: with equal positions, a full ring would look like an empty one.
  EXPECT_EQ(ring.pending(), kAlarmRingSize - 1);
  EXPECT_EQ(ring.room(), 0u);
}

}  // namespace
