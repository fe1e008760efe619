// On-screen text: two lines per channel that the processor burns into its
// pictures. Callers give each line as an OsdLineRecord (u16 x, u16 y, then up
// to 38 u16 codes ending with 0; codes 0x9000-0x900A stand for fields of the
// local time). The channel keeps both records; its service thread expands
// them at every data notice into the display bytes and positions of the
// shared block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encboard/processor_record.h"
#include "platform/clock.h"

namespace encboard {

struct DspSharedBlock;

inline constexpr int kOsdMaxCodes = 38;           // codes after x and y in 80 bytes
inline constexpr int kOsdMaxExpanded = 2 * kOsdMaxCodes + 1;
inline constexpr int kOsdCharWidth = 8;           // pixels per display byte
inline constexpr int kOsdPictureWidth = 352;
inline constexpr int kOsdMaxYPal = 260;
inline constexpr int kOsdMaxYNtsc = 220;

// Date and time codes.
enum OsdCode : uint16_t {
  OsdYear = 0x9000, OsdYear2 = 0x9001,
  OsdMonth = 0x9002, OsdMonth2 = 0x9003,
  OsdDay = 0x9004,
  OsdWeekday = 0x9005, OsdWeekday2 = 0x9006,
  OsdHour = 0x9007, OsdHour2 = 0x9008,
  OsdMinute = 0x9009,
  OsdSecond = 0x900A,
};

// Builds a record: x, y and the codes (a closing 0 is added when there is
// room; codes beyond 38 are dropped).
OsdLineRecord make_osd_line(uint16_t x, uint16_t y, const std::vector<uint16_t>& codes);
uint16_t osd_line_x(const OsdLineRecord& r);
uint16_t osd_line_y(const OsdLineRecord& r);
void set_osd_line_y(OsdLineRecord& r, uint16_t y);

// Expands a record with the local time `now` into display bytes: each date
// and time code becomes two decimal digits, codes 1-254 one byte, larger
// codes two bytes (high, low); the closing 0 byte is written. At most 38
// codes are read. out must hold kOsdMaxExpanded bytes. Returns the bytes
// written including the closing 0.
int ExpandOsdText(const OsdLineRecord& record, uint8_t* out, const plat::LocalTime& now);

// The bytes that reach the processor: as ExpandOsdText, but at most 39 bytes
// and the closing 0, cut between characters (a two-byte code is never
// split). out must hold kOsdBytes bytes; the rest of it is zeroed. Returns
// the bytes written including the closing 0.
int expand_osd_display_bytes(const OsdLineRecord& record, uint8_t* out,
                             const plat::LocalTime& now);

// The x at which a line of `bytes` display bytes (closing 0 included) is
// drawn: a line that would end beyond pixel 352 moves left to 349 minus its
// width, never below 0.
int osd_line_x_fitted(int x, int bytes);

// Service thread, at every data notice: expands line B into PrinWDat1 and
// line A into PrinWDat2 and writes the positions (PXpos/PYpos from line B,
// TXpos/TYpos from line A).
void write_osd_to_block(ProcessorRecord& rec, DspSharedBlock& block, const plat::LocalTime& now);
// Service thread, after a wait that ended without a notice: the positions
// only.
void write_osd_positions(ProcessorRecord& rec, DspSharedBlock& block, const plat::LocalTime& now);

}  // namespace encboard
