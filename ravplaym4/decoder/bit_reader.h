// Bit reader of the picture payload: exponential-Golomb code numbers read
// most significant bit first. Bits past the end of the payload read as zero.
#pragma once

#include <cstdint>
#include <cstring>

#include "ravplaym4/decoder/tables.h"

namespace ravdec {

struct BitReader {
  uint8_t* buffer = nullptr;   // payload buffer, owned by the decoder instance
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  int bits = 0;                // valid bits in the cache
  uint64_t cache = 0;          // next bits, left-aligned
};

inline void reader_start(BitReader& r, int length) {
  r.next = r.buffer;
  r.end = r.buffer + length;
  r.bits = 0;
  r.cache = 0;
}

inline void reader_reset(BitReader& r) {
  r.next = r.buffer;
  r.end = r.buffer;
  r.bits = 0;
  r.cache = 0;
}

// Appends whole bytes below the valid bits until more than 56 are valid.
inline void reader_refill(BitReader& r) {
  if (r.bits > 56) return;
  if (r.end - r.next >= 8) {
    uint64_t word;
    std::memcpy(&word, r.next, 8);
    word = __builtin_bswap64(word);
    const int take = (64 - r.bits) >> 3;  // whole bytes that fit
    r.cache |= (word >> (64 - 8 * take)) << (64 - 8 * take - r.bits);
    r.next += take;
    r.bits += 8 * take;
    return;
  }
  while (r.bits <= 56) {
    const uint64_t byte = r.next < r.end ? *r.next++ : 0;
    r.cache |= byte << (56 - r.bits);
    r.bits += 8;
  }
}

// Code number: a prefix of e zeros (at most 16 count), one marker bit and e
// info bits; 2^e - 1 + info, modulo 65,536.
inline uint32_t read_code(BitReader& r) {
  reader_refill(r);
  const uint64_t c = r.cache;
  if (c >> 63) {  // no prefix: code number 0
    r.cache = c << 1;
    r.bits -= 1;
    return 0;
  }
  int e = c ? __builtin_clzll(c) : 64;
  if (e > 16) e = 16;
  // Prefix, marker and info at once: at most 33 bits, and more than 56 are valid.
  const uint32_t info = static_cast<uint32_t>((c << (e + 1)) >> (64 - e));
  r.cache = c << (2 * e + 1);
  r.bits -= 2 * e + 1;
  return ((1u << e) - 1 + info) & 0xFFFF;
}

// Signed value: 0, 1, -1, 2, -2, ... for code numbers 0, 1, 2, 3, 4, ...
inline int read_signed(BitReader& r) {
  const uint32_t n = read_code(r);
  const int v = static_cast<int>((n + 1) / 2);
  return (n & 1) ? v : -v;
}

struct CodeEntry {
  int16_t level;
  uint8_t run;
};

// The two level/run tables, one entry per code number; built once.
const CodeEntry* single_scan_table();
const CodeEntry* double_scan_table();
void build_level_run_tables();

// Reads one coefficient block into coef (which holds zeros); false when the
// block is empty.
inline bool read_single_scan(BitReader& r, const CodeEntry* table, int16_t* coef) {
  uint32_t n = read_code(r);
  if (n == 0) return false;
  int p = 0;
  for (;;) {
    p += table[n].run;
    coef[kSingleScan[p & 15]] = table[n].level;
    if (++p >= 16) return true;
    n = read_code(r);
    if (n == 0) return true;
  }
}

// What the four coefficient blocks of an 8 x 8 chroma block hold.
enum class ChromaBlocks { kEmpty, kFirstOnly, kAny };

// Reads the four coefficient blocks of one 8 x 8 chroma block into coef (64
// values, which hold zeros). kEmpty when all four are empty (coef is then
// untouched); kFirstOnly when each block is empty or holds only its first
// coefficient (coef[0], [16], [32] and [48]). An empty block is the single
// bit of code number 0, and most chroma blocks are empty, so the leading run
// of them is taken at once.
inline ChromaBlocks read_chroma_blocks(BitReader& r, const CodeEntry* table, int16_t* coef) {
  reader_refill(r);
  int empty = __builtin_clzll(~r.cache | (uint64_t{1} << 59));  // at most 4
  r.cache <<= empty;
  r.bits -= empty;
  if (empty == 4) return ChromaBlocks::kEmpty;
  bool first_only = true;
  for (int b = empty; b < 4; ++b) {
    int16_t* block = coef + 16 * b;
    uint32_t n = read_code(r);
    if (n == 0) continue;
    int p = table[n].run;
    block[kSingleScan[p & 15]] = table[n].level;
    if (++p >= 16) {
      first_only = false;
      continue;
    }
    n = read_code(r);
    if (n == 0) {
      first_only = first_only && p == 1;
      continue;
    }
    first_only = false;
    for (;;) {
      p += table[n].run;
      block[kSingleScan[p & 15]] = table[n].level;
      if (++p >= 16) break;
      n = read_code(r);
      if (n == 0) break;
    }
  }
  return first_only ? ChromaBlocks::kFirstOnly : ChromaBlocks::kAny;
}

inline void read_double_scan(BitReader& r, const CodeEntry* table, int16_t* coef) {
  int p = 0;
  for (;;) {
    const uint32_t n = read_code(r);
    if (n == 0) break;
    p += table[n].run;
    coef[kDoubleScan[p & 15]] = table[n].level;
    if (++p >= 8) break;
  }
  p = 8;
  for (;;) {
    const uint32_t n = read_code(r);
    if (n == 0) return;
    p += table[n].run;
    coef[kDoubleScan[p & 15]] = table[n].level;
    if (++p >= 16) return;
  }
}

}  // namespace ravdec
