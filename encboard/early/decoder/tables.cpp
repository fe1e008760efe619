// The code tables of the simple profile, turned into look-up tables once.
#include "encboard/early/decoder/tables.h"

#include <array>
#include <vector>

namespace earlydec {

namespace {

// A code word, right-aligned in `code`: {1, 3} stands for the bits 001. The length counts the
// leading zeros, which the value alone would lose.
struct Code {
  uint16_t code;
  uint8_t length;
};

// Fills a look-up table of `bits` bits from codes whose values are their
// positions in the list.
std::vector<VlcTable::Entry> build(const Code* codes, int count, int bits) {
  // Bit patterns that begin no code keep value -1 and length 0, which lets a reader tell them from
  // a decoded value.
  std::vector<VlcTable::Entry> lut(size_t{1} << bits, VlcTable::Entry{-1, 0});
  for (int v = 0; v < count; ++v) {
    const int len = codes[v].length;
    if (len == 0) continue;
    // The index is the next `bits` bits of the stream, so a shorter code owns every index that
    // begins with it. With 9 bits, 001 gives first = 1 << 6 = 64 and n = 64, filling entries 64 to
    // 127. No code may be longer than `bits`, or the shift count goes negative, and none may begin
    // another, or the later one overwrites its entries.
    const uint32_t first = static_cast<uint32_t>(codes[v].code) << (bits - len);
    const uint32_t n = 1u << (bits - len);
    for (uint32_t i = 0; i < n; ++i) lut[first + i] = {static_cast<int16_t>(v), static_cast<uint8_t>(len)};
  }
  return lut;
}

// Macroblock type and chroma pattern of intra VOPs: type 3 then 4, cbpc 0..3, stuffing.
constexpr Code kMcbpcIntra[9] = {{1, 1}, {1, 3}, {2, 3}, {3, 3}, {1, 4},
                                 {1, 6}, {2, 6}, {3, 6}, {1, 9}};
// Of predicted VOPs: type 0 (inter), 1 (inter + quantiser), 2 (four vectors),
// 3 (intra), 4 (intra + quantiser), each with cbpc 0..3; then stuffing.
constexpr Code kMcbpcInter[21] = {
    {1, 1}, {3, 4}, {2, 4}, {5, 6},  // inter
    {3, 3}, {7, 7}, {6, 7}, {5, 9},  // inter + quantiser
    {2, 3}, {5, 7}, {4, 7}, {5, 8},  // four vectors
    {3, 5}, {4, 8}, {3, 8}, {3, 7},  // intra
    {4, 6}, {4, 9}, {3, 9}, {2, 9},  // intra + quantiser
    {1, 9}};
// The position is the four-bit pattern of coded luma blocks as intra macroblocks use it; in inter
// macroblocks the standard gives the same code the complement, so 11 means 15 in the one and 0 in
// the other.
constexpr Code kCbpy[16] = {{3, 4}, {5, 5}, {4, 5}, {9, 4},  {3, 5}, {7, 4}, {2, 6}, {11, 4},
                            {2, 5}, {3, 6}, {5, 4}, {10, 4}, {4, 4}, {8, 4}, {6, 4}, {3, 2}};
// Positions are the magnitudes 0 to 32. The sign is not part of the code; it follows as a separate
// bit when the magnitude is not zero.
constexpr Code kMv[33] = {{1, 1},   {1, 2},   {1, 3},   {1, 4},   {3, 6},   {5, 7},   {4, 7},
                          {3, 7},   {11, 9},  {10, 9},  {9, 9},   {17, 10}, {16, 10}, {15, 10},
                          {14, 10}, {13, 10}, {12, 10}, {11, 10}, {10, 10}, {9, 10},  {8, 10},
                          {7, 10},  {6, 10},  {5, 10},  {4, 10},  {7, 11},  {6, 11},  {5, 11},
                          {4, 11},  {3, 11},  {2, 11},  {3, 12},  {2, 12}};
// The position is the number of bits, 0 to 12, in the DC difference that follows the code.
constexpr Code kDcLuma[13] = {{3, 3}, {3, 2}, {2, 2}, {2, 3}, {1, 3},  {1, 4},  {1, 5},
                              {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}};
// The same sizes under different codes: 11 means size 0 here but size 1 for luma, so the two
// tables can't be exchanged.
constexpr Code kDcChroma[13] = {{3, 2}, {2, 2}, {1, 2}, {1, 3},  {1, 4},  {1, 5}, {1, 6},
                                {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}};

// Coefficient codes (without the sign bit) of intra blocks; the last is the escape.
constexpr Code kCoefIntra[103] = {
    {0x2, 2},   {0x6, 3},   {0xf, 4},   {0xd, 5},   {0xc, 5},   {0x15, 6},  {0x13, 6},  {0x12, 6},
    {0x17, 7},  {0x1f, 8},  {0x1e, 8},  {0x1d, 8},  {0x25, 9},  {0x24, 9},  {0x23, 9},  {0x21, 9},
    {0x21, 10}, {0x20, 10}, {0xf, 10},  {0xe, 10},  {0x7, 11},  {0x6, 11},  {0x20, 11}, {0x21, 11},
    {0x50, 12}, {0x51, 12}, {0x52, 12}, {0xe, 4},   {0x14, 6},  {0x16, 7},  {0x1c, 8},  {0x20, 9},
    {0x1f, 9},  {0xd, 10},  {0x22, 11}, {0x53, 12}, {0x55, 12}, {0xb, 5},   {0x15, 7},  {0x1e, 9},
    {0xc, 10},  {0x56, 12}, {0x11, 6},  {0x1b, 8},  {0x1d, 9},  {0xb, 10},  {0x10, 6},  {0x22, 9},
    {0xa, 10},  {0xd, 6},   {0x1c, 9},  {0x8, 10},  {0x12, 7},  {0x1b, 9},  {0x54, 12}, {0x14, 7},
    {0x1a, 9},  {0x57, 12}, {0x19, 8},  {0x9, 10},  {0x18, 8},  {0x23, 11}, {0x17, 8},  {0x19, 9},
    {0x18, 9},  {0x7, 10},  {0x58, 12}, {0x7, 4},   {0xc, 6},   {0x16, 8},  {0x17, 9},  {0x6, 10},
    {0x5, 11},  {0x4, 11},  {0x59, 12}, {0xf, 6},   {0x16, 9},  {0x5, 10},  {0xe, 6},   {0x4, 10},
    {0x11, 7},  {0x24, 11}, {0x10, 7},  {0x25, 11}, {0x13, 7},  {0x5a, 12}, {0x15, 8},  {0x5b, 12},
    {0x14, 8},  {0x13, 8},  {0x1a, 8},  {0x15, 9},  {0x14, 9},  {0x13, 9},  {0x12, 9},  {0x11, 9},
    {0x26, 11}, {0x27, 11}, {0x5c, 12}, {0x5d, 12}, {0x5e, 12}, {0x5f, 12}, {0x3, 7}};
// Run and level share their index with kCoefIntra: entry 27, the code 1110, is run 1 with level 1.
// The escape at index 102 has no entry in either array, so a reader must test for it before
// looking up an event.
constexpr uint8_t kIntraRun[102] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,
    6, 6, 6, 7, 7, 7, 8, 8, 9,  9,  10, 11, 12, 13, 14, 0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,
    2, 2, 3, 3, 4, 4, 5, 5, 6,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
constexpr uint8_t kIntraLevel[102] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 1, 2, 3, 4, 1, 2, 3, 1, 2, 3,
    1, 2, 3, 1, 2, 3, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3,
    1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// From this index on, the events are the last of their block; entry 67, the code 0111, is a final
// run 0 with level 1.
constexpr int kIntraLastStart = 67;

// Coefficient codes of inter blocks; the last is the escape.
constexpr Code kCoefInter[103] = {
    {0x2, 2},   {0xf, 4},   {0x15, 6},  {0x17, 7},  {0x1f, 8},  {0x25, 9},  {0x24, 9},  {0x21, 10},
    {0x20, 10}, {0x7, 11},  {0x6, 11},  {0x20, 11}, {0x6, 3},   {0x14, 6},  {0x1e, 8},  {0xf, 10},
    {0x21, 11}, {0x50, 12}, {0xe, 4},   {0x1d, 8},  {0xe, 10},  {0x51, 12}, {0xd, 5},   {0x23, 9},
    {0xd, 10},  {0xc, 5},   {0x22, 9},  {0x52, 12}, {0xb, 5},   {0xc, 10},  {0x53, 12}, {0x13, 6},
    {0xb, 10},  {0x54, 12}, {0x12, 6},  {0xa, 10},  {0x11, 6},  {0x9, 10},  {0x10, 6},  {0x8, 10},
    {0x16, 7},  {0x55, 12}, {0x15, 7},  {0x14, 7},  {0x1c, 8},  {0x1b, 8},  {0x21, 9},  {0x20, 9},
    {0x1f, 9},  {0x1e, 9},  {0x1d, 9},  {0x1c, 9},  {0x1b, 9},  {0x1a, 9},  {0x22, 11}, {0x23, 11},
    {0x56, 12}, {0x57, 12}, {0x7, 4},   {0x19, 9},  {0x5, 11},  {0xf, 6},   {0x4, 11},  {0xe, 6},
    {0xd, 6},   {0xc, 6},   {0x13, 7},  {0x12, 7},  {0x11, 7},  {0x10, 7},  {0x1a, 8},  {0x19, 8},
    {0x18, 8},  {0x17, 8},  {0x16, 8},  {0x15, 8},  {0x14, 8},  {0x13, 8},  {0x18, 9},  {0x17, 9},
    {0x16, 9},  {0x15, 9},  {0x14, 9},  {0x13, 9},  {0x12, 9},  {0x11, 9},  {0x7, 10},  {0x6, 10},
    {0x5, 10},  {0x4, 10},  {0x24, 11}, {0x25, 11}, {0x26, 11}, {0x27, 11}, {0x58, 12}, {0x59, 12},
    {0x5a, 12}, {0x5b, 12}, {0x5c, 12}, {0x5d, 12}, {0x5e, 12}, {0x5f, 12}, {0x3, 7}};
// Intra and inter blocks share code words but not their meaning: 1111 is run 0, level 2 here and
// run 0, level 3 in the intra table. Decoding with the wrong table therefore goes unnoticed at
// first.
constexpr uint8_t kInterRun[102] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  2,  2,  2,
    2,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 0,  0,  0,  1,  1,
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
constexpr uint8_t kInterLevel[102] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 1, 2, 3, 1,
    2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 2, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// The same split for inter blocks, where the code 0111 stands at index 58.
constexpr int kInterLastStart = 58;

// Holds the storage together with the Tables that points into it. The vectors must not grow or be
// refilled once their pointers are taken.
struct Built {
  std::vector<VlcTable::Entry> mcbpc_intra, mcbpc_inter, cbpy, mv, dc_luma, dc_chroma, coef_intra,
      coef_inter;
  std::array<Event, 102> intra{}, inter{};
  Tables t{};
};

// Joins the parallel arrays into events and records, for each value of last, the largest level of
// each run and the largest run of each level. Both maximum tables must be zero on entry, which the
// value-initialised Tables provides.
void fill_events(const uint8_t* runs, const uint8_t* levels, int last_start,
                 std::array<Event, 102>& events, uint8_t (*max_level)[64],
                 uint8_t (*max_run)[64]) {
  for (int i = 0; i < 102; ++i) {
    const uint8_t last = i >= last_start ? 1 : 0;
    events[i] = {last, runs[i], levels[i]};
    // For intra events that are not last, run 0 ends at level 27. A run without any code keeps 0,
    // which no real level uses.
    if (levels[i] > max_level[last][runs[i]]) max_level[last][runs[i]] = levels[i];
    // Here 0 is ambiguous: it means either that the largest run is 0 or that the level has no code
    // at all.
    if (runs[i] > max_run[last][levels[i]]) max_run[last][levels[i]] = runs[i];
  }
}

const Built& built() {
  // A function-local static is built on the first call, and threads that arrive meanwhile wait for
  // it to finish; later calls only return the reference.
  static const Built b = [] {
    Built r;
    // The last argument is the length of the longest code in each list, the smallest width that
    // can hold them all.
    r.mcbpc_intra = build(kMcbpcIntra, 9, 9);
    r.mcbpc_inter = build(kMcbpcInter, 21, 9);
    r.cbpy = build(kCbpy, 16, 6);
    r.mv = build(kMv, 33, 12);
    r.dc_luma = build(kDcLuma, 13, 11);
    r.dc_chroma = build(kDcChroma, 13, 12);
    r.coef_intra = build(kCoefIntra, 103, 12);
    r.coef_inter = build(kCoefInter, 103, 12);
    fill_events(kIntraRun, kIntraLevel, kIntraLastStart, r.intra, r.t.max_level_intra,
                r.t.max_run_intra);
    fill_events(kInterRun, kInterLevel, kInterLastStart, r.inter, r.t.max_level_inter,
                r.t.max_run_inter);
    // Each width repeats the one given to build above. The two must change together, since the
    // number of bits used as an index has to match the size of the table.
    r.t.mcbpc_intra = {9, r.mcbpc_intra.data()};
    r.t.mcbpc_inter = {9, r.mcbpc_inter.data()};
    r.t.cbpy = {6, r.cbpy.data()};
    r.t.mv = {12, r.mv.data()};
    r.t.dc_luma = {11, r.dc_luma.data()};
    r.t.dc_chroma = {12, r.dc_chroma.data()};
    r.t.coef_intra = {12, r.coef_intra.data()};
    r.t.coef_inter = {12, r.coef_inter.data()};
    r.t.events_intra = r.intra.data();
    r.t.events_inter = r.inter.data();
    return r;
  }();
  return b;
}

}  // namespace

// The reference stays valid until the static objects are destroyed at program exit.
const Tables& tables() { return built().t; }

// The scans map a position in the coefficient stream to a raster index, row x 8 + column: position
// 2 goes to 8, the start of the second row.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Runs along the rows first, with 0, 1, 2, 3 as its opening positions.
const uint8_t kAlternateHorizontal[64] = {
    0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
    32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
    38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63};
// The horizontal scan with row and column exchanged, so an edit to one needs the mirrored edit in
// the other.
const uint8_t kAlternateVertical[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
// In raster order, not scan order. The matrix is not symmetric (index 2 holds 18, index 16 holds
// 20), so exchanging rows and columns would change the result.
const uint8_t kDefaultIntraMatrix[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};
// Also in raster order, but symmetric.
const uint8_t kDefaultInterMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

namespace {
// c x (v - offset) in units of 1/64 for c given in thousandths of 1/64: the
// product plus one half, truncated toward zero.
int16_t colour_term(int c_milli, int v, int offset) {
  // Adding the half before a truncating division treats the two signs differently: 25024 gives 25
  // one step above the offset and -24 one step below it. The largest product, about 17.8 million,
  // fits an int and the quotient fits int16_t.
  return static_cast<int16_t>((c_milli * (v - offset) + 500) / 1000);
}
}  // namespace

const ColourTables& colour_tables() {
  static const ColourTables t = [] {
    ColourTables c{};
    for (int v = 0; v < 256; ++v) {
      // Divided by 64000 the constants are the usual factors for video-range colour: 1.164 for
      // luma, then 2.018, 0.391, 0.813 and 1.596 for chroma. Luma 16 and chroma 128 give 0, so
      // neutral chroma leaves red, green and blue equal.
      c.y[v] = colour_term(74496, v, 16);
      c.cb_blue[v] = colour_term(129152, v, 128);
      // The green terms are stored negated so that the conversion only adds. The sign is changed
      // after rounding; negating the factor instead would alter some entries by one.
      c.cb_green[v] = static_cast<int16_t>(-colour_term(25024, v, 128));
      c.cr_green[v] = static_cast<int16_t>(-colour_term(52032, v, 128));
      c.cr_red[v] = colour_term(102144, v, 128);
    }
    return c;
  }();
  return t;
}

}  // namespace earlydec
