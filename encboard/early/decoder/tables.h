// Code tables of the simple-profile syntax and the fixed tables of the
// decoder: scans, default matrices, DC scalers and the colour tables.
#pragma once

#include <cstdint>

#include "encboard/early/decoder/bit_reader.h"

namespace earlydec {

// A variable-length code table read by one look-up of `bits` bits.
struct VlcTable {
  struct Entry {
    int16_t value;  // -1: no such code
    uint8_t length;
  };
  int bits;
  const Entry* lut;
  // The value of the code at the reader, which moves past it; -1 for a bit
  // pattern that is no code (the reader does not move then).
  int read(BitReader& br) const {
    const Entry& e = lut[br.peek(bits)];
    if (e.value < 0) return -1;
    br.skip(e.length);
    return e.value;
  }
};

// One run-level-last event of a coefficient code table.
struct Event {
  uint8_t last, run, level;
};

struct Tables {
  VlcTable mcbpc_intra;  // 0..7 = type 3/4 x cbpc; 8 = stuffing
  VlcTable mcbpc_inter;  // type x 4 + cbpc (types 0..4); 20 = stuffing
  VlcTable cbpy;         // intra sense
  VlcTable mv;           // 0..32: magnitude of the motion code
  VlcTable dc_luma;      // size 0..12
  VlcTable dc_chroma;
  VlcTable coef_intra;  // event index, 102 = escape
  VlcTable coef_inter;
  const Event* events_intra;  // 102 events each
  const Event* events_inter;
  // Largest level for (last, run) and largest run for (last, level) of each
  // coefficient table, for the first two escape modes.
  uint8_t max_level_intra[2][64], max_level_inter[2][64];
  uint8_t max_run_intra[2][64], max_run_inter[2][64];
};

// Built once per process.
const Tables& tables();

extern const uint8_t kZigzag[64];
extern const uint8_t kAlternateHorizontal[64];
extern const uint8_t kAlternateVertical[64];
extern const uint8_t kDefaultIntraMatrix[64];  // raster order
extern const uint8_t kDefaultInterMatrix[64];

inline int dc_scaler_luma(int q) { return q < 5 ? 8 : q < 9 ? 2 * q : q < 25 ? q + 8 : 2 * q - 16; }
inline int dc_scaler_chroma(int q) { return q < 5 ? 8 : q < 25 ? (q + 13) / 2 : q - 6; }

// The colour tables of the RGB conversions, in units of 1/64.
struct ColourTables {
  int16_t y[256];
  int16_t cb_blue[256], cb_green[256];
  int16_t cr_green[256], cr_red[256];
};
const ColourTables& colour_tables();

}  // namespace earlydec
