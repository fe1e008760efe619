/*
 * Expands the short-code lists and the escape formulas into two lookup tables indexed by code
 * number. The getters do not build them, so build_level_run_tables must have run first; call_once
 * makes repeated or simultaneous calls harmless.
 */
#include "ravplaym4/decoder/bit_reader.h"

#include <mutex>

namespace ravdec {
namespace {

CodeEntry g_single[65536];
CodeEntry g_double[65536];
std::once_flag g_built;

void build() {
  // Entry 0 stays zero, as code number 0 ends a block.
  for (uint32_t n = 1; n < 65536; ++n) {
    int e = 31 - __builtin_clz(n + 1);
    const int len = 2 * e + 1;
    const int info = static_cast<int>(n + 1 - (1u << e));
    const bool negative = info & 1;
    int level, run;
    if (len <= 9) {
      const LevelRun lr = kShortSingle[e > 0 ? e - 1 : 0][info / 2];
      level = lr.level, run = lr.run;
    } else {
      // Code number 36 has e 5 and info 5: negative, run 2, level 1 + kEscapeSingle[2].
      run = (info / 2) % 16;
      level = (1 << (e - 5)) + kEscapeSingle[run] + info / 32;
    }
    g_single[n] = {static_cast<int16_t>(negative ? -level : level), static_cast<uint8_t>(run)};
    if (len <= 9) {
      const LevelRun lr = kShortDouble[e > 0 ? e - 1 : 0][info / 2];
      level = lr.level, run = lr.run;
    } else {
      run = (info / 2) % 8;
      level = (1 << (e - 4)) + kEscapeDouble[run] + info / 16 - 1;
    }
    g_double[n] = {static_cast<int16_t>(negative ? -level : level), static_cast<uint8_t>(run)};
  }
}

}  // namespace

void build_level_run_tables() { std::call_once(g_built, build); }
const CodeEntry* single_scan_table() { return g_single; }
const CodeEntry* double_scan_table() { return g_double; }

}  // namespace ravdec
