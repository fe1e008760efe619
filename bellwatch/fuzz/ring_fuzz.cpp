// Fuzz target of the alarm receiver's receive ring and record reading. The
// first two bytes place the ring's positions (so records wrap across its
// end); the rest arrives in reads of 1 to 256 bytes (a read's first byte sets
// its length), each taken no further than the ring's room and scanned in
// bounded passes as the receiver scans them. Every record handed over is read
// into its texts and checked as the receiver checks it. The ring never claims
// more than it holds, every pass moves it on, and no text runs past its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bellwatch/app/alarm_record.h"

namespace {

using namespace bellwatch;

void check_text(const std::string& s, size_t limit) {
  if (s.size() > limit || s.find('\0') != std::string::npos) std::abort();
}

void check_record(const AlarmPacket& p) {
  if (!alarm_head_at(p.data()) || alarm_code(p) != 0) std::abort();
  const AlarmView v = take_alarm_view(p);
  check_text(v.address, 80);
  check_text(v.host, 40);
  check_text(v.user, 40);
  check_text(v.password, 40);
  if (v.channel != std::to_string(v.channel_number)) std::abort();
  if (v.started != (p[10] != 0)) std::abort();
  if (v.date.size() < 10 || v.time.size() < 8) std::abort();
  const auto address = parse_dotted_ipv4(v.address);
  const auto fault = alarm_view_fault(v);
  if (!address && !fault) std::abort();
  if (address && !fault && (v.channel_number < kFirstChannel || v.channel_number > kLastChannel)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  AlarmRing ring;
  ring.set_positions(size_t(data[0]) << 8 | data[1]);
  size_t at = 2;
  auto scan_all = [&] {
    for (;;) {
      const size_t before = ring.pending();
      const auto r = ring.scan(kScanPasses, check_record);
      if (ring.pending() > before) std::abort();
      if (size_t(r.records) * kAlarmPacketSize + r.skipped != before - ring.pending()) std::abort();
      if (!r.more) return;
      if (ring.pending() == before) std::abort();  // more to do, but nothing done
    }
  };
  while (at < size) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 256);
    const size_t take = std::min(piece, ring.room());
    const size_t before = ring.pending();
    ring.put(data + at, take);
    if (ring.pending() != before + take || ring.pending() > kAlarmRingSize - 1) std::abort();
    at += piece;
    scan_all();
  }
  return 0;
}
