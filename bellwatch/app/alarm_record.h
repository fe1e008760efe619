// The alarm record that recorders send to the alarm receiver on TCP port
// 9002 (AlarmPacket), the texts taken out of it (AlarmView), and the receive
// ring in which a connection's bytes wait until whole records are found.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bellwatch {

constexpr uint16_t AlarmPort = 9002;
constexpr size_t kAlarmPacketSize = 236;
constexpr size_t kAlarmRingSize = 40960;
// Bytes taken from a connection per read event.
constexpr size_t kReceiveChunk = 8192;
// Passes of the scanner per call: one record or one skipped byte each.
constexpr int kScanPasses = 201;
// The channels a record may name (the recorder's cameras).
constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 64;

using AlarmPacket = std::array<uint8_t, kAlarmPacketSize>;

// The texts of one record.
struct AlarmView {
  std::string channel;  // "1", "12"
  std::string state;    // "Alarm" or "Stop"
  std::string date;     // "2026-12-15"
  std::string time;     // "03:04:05"
  std::string mode;     // "External", "dynamic", "NoSignal", "unknown"
  std::string address;  // the recorder's dotted IPv4 address
  std::string host;
  std::string user;
  std::string password;
  int channel_number = 0;
  bool started = false;  // state byte non-zero
};

// The head "egasseM" at p (seven bytes; the eighth is not checked).
bool alarm_head_at(const uint8_t* p);
uint16_t alarm_code(const AlarmPacket& p);
AlarmView take_alarm_view(const AlarmPacket& p);

// A record as a sender lays it out (tests and tools): code 0, the state,
// kind and channel bytes, the time and the four texts.
struct AlarmFields {
  bool started = true;
  uint8_t kind = 0;
  uint8_t channel = 1;
  uint16_t code = 0;
  uint16_t year = 2026, month = 12, day = 15, hour = 3, minute = 4, second = 5;
  std::string address = "127.0.0.1";
  std::string host = "Recorder";
  std::string user;
  std::string password;
};
AlarmPacket make_alarm_packet(const AlarmFields& f);

// A dotted IPv4 address of four decimal parts 0..255 (one to three digits
// each) as a 32-bit number, the first part in the high byte; nullopt for
// any other text.
std::optional<uint32_t> parse_dotted_ipv4(const std::string& text);

// Why a record is refused before anything is done with it; nullopt when it
// is sound.
std::optional<std::string> alarm_view_fault(const AlarmView& v);

// The bytes of one connection in arrival order, waiting to be scanned.
// Fixed size; the reader takes no more than room() bytes per read, so
// nothing pending is ever overwritten.
class AlarmRing {
 public:
  size_t pending() const { return (write_ + kAlarmRingSize - read_) % kAlarmRingSize; }
  // Bytes that may be written; one place stays free so that full and empty
  // differ.
  size_t room() const { return kAlarmRingSize - 1 - pending(); }
  // Appends n bytes (at most room()), in one or two pieces.
  void put(const uint8_t* data, size_t n);

  struct ScanResult {
    int records = 0;       // records with the head taken out (any code)
    int taken = 0;         // of them, those handed to on_record (code 0)
    size_t skipped = 0;    // bytes skipped that began no record
    bool more = false;     // the passes ran out with whole records or bytes to skip left
  };
  // At most `passes` passes: a byte that begins no record is skipped; a whole
  // record is taken out and, when its code is 0, handed to on_record.
  template <typename F>
  ScanResult scan(int passes, F&& on_record) {
    ScanResult r;
    for (int pass = 0; pass < passes; ++pass) {
      if (pending() < 8) return r;
      uint8_t head[8];
      copy_out(read_, head, 8);
      if (!alarm_head_at(head)) {
        read_ = (read_ + 1) % kAlarmRingSize;
        ++r.skipped;
        continue;
      }
      if (pending() < kAlarmPacketSize) return r;
      AlarmPacket p;
      copy_out(read_, p.data(), p.size());
      read_ = (read_ + kAlarmPacketSize) % kAlarmRingSize;
      ++r.records;
      if (alarm_code(p) == 0) {
        ++r.taken;
        on_record(p);
      }
    }
    r.more = pending() >= 8 && (!head_waits() || pending() >= kAlarmPacketSize);
    return r;
  }

  // The bytes waiting at the read position may be the start of a record:
  // none wait, or as many of them as there are (up to seven) match the head.
  bool may_begin_record() const;

  // Test use: places both positions (the ring must be empty).
  void set_positions(size_t pos) { read_ = write_ = pos % kAlarmRingSize; }

 private:
  void copy_out(size_t pos, uint8_t* out, size_t n) const;
  bool head_waits() const;
  // Only the bytes between the positions are ever read: the buffer is not
  // cleared when a ring is made, which costs nothing for a connection that
  // brings a few bytes.
  std::array<uint8_t, kAlarmRingSize> buf_;
  size_t write_ = 0, read_ = 0;
};

}  // namespace bellwatch
