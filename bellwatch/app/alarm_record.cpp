/*
 * Turns the bytes a recorder sends into alarm texts, and builds the same fixed-layout record for
 * senders. Received bytes enter the ring through put; the scan in the header matches the head
 * there, copies a whole record out and hands it on, and take_alarm_view reads its fields by
 * offset. alarm_view_fault then judges the view, relying on parse_dotted_ipv4 for the address.
 */
#include "bellwatch/app/alarm_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bellwatch {

namespace {

constexpr char kHead[] = "egasseM";

// Low byte first whatever the host's byte order: EA 07 gives 0x07EA, 2026.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t(v >> 8);
}

// Bytes from p up to the first NUL, at most limit.
std::string text_at(const uint8_t* p, size_t limit) {
  size_t n = 0;
  while (n < limit && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes no terminating NUL and cuts longer text at width. Shorter text ends properly only because
// make_alarm_packet starts from a zeroed packet.
void put_text(uint8_t* p, size_t width, const std::string& s) {
  std::memcpy(p, s.data(), std::min(width, s.size()));
}

}  // namespace

bool alarm_head_at(const uint8_t* p) { return std::memcmp(p, kHead, 7) == 0; }

uint16_t alarm_code(const AlarmPacket& p) { return u16(&p[8]); }

AlarmView take_alarm_view(const AlarmPacket& p) {
  AlarmView v;
  v.channel_number = p[19];
  v.channel = std::to_string(v.channel_number);
  v.started = p[10] != 0;
  v.state = v.started ? "Alarm" : "Stop";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", u16(&p[26]), u16(&p[28]), u16(&p[30]));
  v.date = buf;
  std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", u16(&p[32]), u16(&p[34]), u16(&p[36]));
  v.time = buf;
  switch (p[18]) {
    case 0: v.mode = "External"; break;
    case 1: v.mode = "dynamic"; break;
    case 2: v.mode = "NoSignal"; break;
    default: v.mode = "unknown"; break;
  }
  // The address may run on into the host field: it ends at the first NUL
  // within 80 bytes.
  v.address = text_at(&p[76], 80);
  v.host = text_at(&p[116], 40);
  v.user = text_at(&p[156], 40);
  v.password = text_at(&p[196], 40);
  return v;
}

AlarmPacket make_alarm_packet(const AlarmFields& f) {
  AlarmPacket p{};
  std::memcpy(p.data(), kHead, 7);
  put_u16(&p[8], f.code);
  p[10] = f.started ? 1 : 0;
  p[18] = f.kind;
  p[19] = f.channel;
  const uint16_t t[6] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
  for (int i = 0; i < 6; ++i) put_u16(&p[26 + 2 * i], t[i]);
  put_text(&p[76], 40, f.address);
  put_text(&p[116], 40, f.host);
  put_text(&p[156], 40, f.user);
  put_text(&p[196], 40, f.password);
  return p;
}

std::optional<uint32_t> parse_dotted_ipv4(const std::string& text) {
  uint32_t out = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    size_t digits = 0;
    uint32_t v = 0;
    // Takes up to four digits so that "1234" is refused below, while v stays at most 9999 and
    // cannot overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      v = v * 10 + uint32_t(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return std::nullopt;
    out = (out << 8) | v;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

// The receiver counts unsent records by this text, so a record with both faults counts under its
// address alone.
std::optional<std::string> alarm_view_fault(const AlarmView& v) {
  if (!parse_dotted_ipv4(v.address)) return "address is not a dotted IPv4 address";
  if (v.channel_number < kFirstChannel || v.channel_number > kLastChannel) return "channel out of range";
  return std::nullopt;
}

void AlarmRing::put(const uint8_t* data, size_t n) {
  // Filling the last free place would make write_ equal read_, and a full ring would look empty.
  if (n > room()) n = room();
  // With write_ at 40950 and n 20, ten bytes go to the end, ten to the start, and write_ becomes
  // 10.
  const size_t first = std::min(n, kAlarmRingSize - write_);
  std::memcpy(&buf_[write_], data, first);
  if (n > first) std::memcpy(&buf_[0], data + first, n - first);
  write_ = (write_ + n) % kAlarmRingSize;
}

// Neither moves read_ nor checks pending(): callers must first know that n bytes wait.
void AlarmRing::copy_out(size_t pos, uint8_t* out, size_t n) const {
  const size_t first = std::min(n, kAlarmRingSize - pos);
  std::memcpy(out, &buf_[pos], first);
  if (n > first) std::memcpy(out + first, &buf_[0], n - first);
}

bool AlarmRing::head_waits() const {
  uint8_t head[8];
  copy_out(read_, head, 8);
  return alarm_head_at(head);
}

bool AlarmRing::may_begin_record() const {
  // With nothing pending n is 0, and comparing no bytes counts as a match.
  const size_t n = std::min<size_t>(pending(), 7);
  uint8_t head[7];
  copy_out(read_, head, n);
  return std::memcmp(head, kHead, n) == 0;
}

}  // namespace bellwatch
