// On-screen text: the records of the two lines, their expansion with the
// local time, the positions, and the exports that set them.
#include "encboard/osd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "encboard/channel_ops.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"

namespace encboard {
namespace {

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The value of a date or time code; -1 for other codes.
int time_field(uint16_t code, const plat::LocalTime& t) {
  switch (code) {
    case OsdYear: case OsdYear2: return t.year;
    case OsdMonth: case OsdMonth2: return t.month;
    case OsdDay: return t.day;
    case OsdWeekday: case OsdWeekday2: return t.weekday;
    case OsdHour: case OsdHour2: return t.hour;
    case OsdMinute: return t.minute;
    case OsdSecond: return t.second;
    default: return -1;
  }
}

// The bytes of one code (1 or 2); 0 for the closing code.
int code_bytes(uint16_t code, const plat::LocalTime& t, uint8_t out[2]) {
  if (code == 0) return 0;
  int v = time_field(code, t);
  if (v >= 0) {
    if (v >= 100) v %= 100;
    out[0] = static_cast<uint8_t>('0' + v / 10);
    out[1] = static_cast<uint8_t>('0' + v % 10);
    return 2;
  }
  if (code < 255) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  out[0] = static_cast<uint8_t>(code >> 8);
  out[1] = static_cast<uint8_t>(code);
  return 2;
}

// Expands into out (capacity cap, closing 0 included), stopping before a
// code whose bytes would not fit. Returns the bytes written with the 0.
int expand(const OsdLineRecord& r, uint8_t* out, int cap, const plat::LocalTime& t) {
  int n = 0;
  for (int i = 0; i < kOsdMaxCodes; ++i) {
    uint16_t code = rd16(r.bytes + 4 + 2 * i);
    uint8_t b[2];
    int k = code_bytes(code, t, b);
    if (k == 0 || n + k > cap - 1) break;
    std::memcpy(out + n, b, k);
    n += k;
  }
  out[n++] = 0;
  return n;
}

// Text areas are read by the processor 16 bits at a time while the service
// thread rewrites them.
void store_text(uint8_t* dst, const uint8_t* src) {
  for (uint32_t i = 0; i < kOsdBytes; i += 2) {
    uint16_t v;
    std::memcpy(&v, src + i, 2);
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(dst + i)).store(v, std::memory_order_relaxed);
  }
}

void lines_of(ProcessorRecord& rec, OsdLineRecord& a, OsdLineRecord& b) {
  std::lock_guard lk(rec.settings_mutex);
  a = rec.text_line_a;
  b = rec.text_line_b;
}

void write_positions(DspSharedBlock& block, const OsdLineRecord& a, int a_bytes,
                     const OsdLineRecord& b, int b_bytes) {
  word_store(block.PXpos, osd_line_x_fitted(osd_line_x(b), b_bytes));
  word_store(block.PYpos, static_cast<int32_t>(osd_line_y(b)));
  word_store(block.TXpos, osd_line_x_fitted(osd_line_x(a), a_bytes));
  word_store(block.TYpos, static_cast<int32_t>(osd_line_y(a)));
}

}  // namespace

OsdLineRecord make_osd_line(uint16_t x, uint16_t y, const std::vector<uint16_t>& codes) {
  OsdLineRecord r;
  wr16(r.bytes, x);
  wr16(r.bytes + 2, y);
  const int n = std::min<int>(static_cast<int>(codes.size()), kOsdMaxCodes);
  for (int i = 0; i < n; ++i) wr16(r.bytes + 4 + 2 * i, codes[i]);
  return r;  // the rest stays 0, which closes the line when there is room
}

uint16_t osd_line_x(const OsdLineRecord& r) { return rd16(r.bytes); }
uint16_t osd_line_y(const OsdLineRecord& r) { return rd16(r.bytes + 2); }
void set_osd_line_y(OsdLineRecord& r, uint16_t y) { wr16(r.bytes + 2, y); }

int ExpandOsdText(const OsdLineRecord& record, uint8_t* out, const plat::LocalTime& now) {
  return expand(record, out, kOsdMaxExpanded, now);
}

int expand_osd_display_bytes(const OsdLineRecord& record, uint8_t* out,
                             const plat::LocalTime& now) {
  std::memset(out, 0, kOsdBytes);
  return expand(record, out, kOsdBytes, now);
}

int osd_line_x_fitted(int x, int bytes) {
  const int width = kOsdCharWidth * bytes;
  if (x + width > kOsdPictureWidth) x = kOsdPictureWidth - 3 - width;
  return std::max(x, 0);
}

void write_osd_to_block(ProcessorRecord& rec, DspSharedBlock& block, const plat::LocalTime& now) {
  OsdLineRecord a, b;
  lines_of(rec, a, b);
  uint8_t text_b[kOsdBytes], text_a[kOsdBytes];
  const int nb = expand_osd_display_bytes(b, text_b, now);
  const int na = expand_osd_display_bytes(a, text_a, now);
  store_text(block.PrinWDat1, text_b);
  store_text(block.PrinWDat2, text_a);
  write_positions(block, a, na, b, nb);
}

void write_osd_positions(ProcessorRecord& rec, DspSharedBlock& block, const plat::LocalTime& now) {
  OsdLineRecord a, b;
  lines_of(rec, a, b);
  uint8_t text[kOsdBytes];
  const int nb = expand_osd_display_bytes(b, text, now);
  const int na = expand_osd_display_bytes(a, text, now);
  write_positions(block, a, na, b, nb);
}

}  // namespace encboard

using namespace encboard;

extern "C" {

// The four-port build gives its own body (a weak definition here).
__attribute__((weak)) int32_t SetOsdDisplayMode(int32_t handle, int32_t, int32_t, int32_t, const OsdLineRecord* line_a,
                          const OsdLineRecord* line_b) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  DspSharedBlock* block = rec != nullptr ? rec->block() : nullptr;
  if (block == nullptr) return kErrChannelNotOpen;
  if (line_a == nullptr || line_b == nullptr) return kErrRefused;
  addmessage("SetOsdDisplayMode");
  // The positions are adjusted on the channel's copies: the caller's records
  // stay as given, so passing them again gives the same result.
  OsdLineRecord a = *line_a, b = *line_b;
  const bool ntsc =
      (word_load(block->RegStatu) & reg_statu::kStandardMask) == reg_statu::kStandardNtsc;
  for (OsdLineRecord* r : {&a, &b}) {
    int y = osd_line_y(*r);
    y = ntsc ? std::min(y * 240 / 288, kOsdMaxYNtsc) : std::min(y, kOsdMaxYPal);
    set_osd_line_y(*r, static_cast<uint16_t>(y));
  }
  std::lock_guard lk(rec->settings_mutex);
  rec->text_line_a = a;
  rec->text_line_b = b;
  return 0;
}

__attribute__((weak)) int32_t SetOsd(int32_t handle, int32_t enable) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  DspSharedBlock* block = rec != nullptr ? rec->block() : nullptr;
  if (block == nullptr) return kErrChannelNotOpen;
  if (enable != 0) comm_clear(*block, OsdOff);
  else comm_set(*block, OsdOff);
  return 0;
}

}  // extern "C"
