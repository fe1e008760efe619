// On-screen text drawing with GNU Unifont glyphs. The font file and the code
// page 936 table are loaded once, on first use, under std::call_once; after
// that every lookup is a read of immutable tables, so any number of processor
// threads may draw at once.
#include "simhw/osd_render.h"

#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

#ifndef UNIFONT_HEX
#define UNIFONT_HEX "/usr/share/unifont/unifont.hex"
#endif

namespace simhw {
namespace {

// Filled once by tables() and only read afterwards. A cp936 entry of 0 marks a pair without a
// character, and cp936_pair_to_unicode hands that 0 on.
struct FontTables {
  std::unordered_map<std::uint32_t, Glyph> glyphs;
  // Code points of double bytes: index (lead - 0x80) * 256 + trail.
  std::vector<std::uint32_t> cp936;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line "XXXX:<32 or 64 hex digits>".
bool parse_hex_line(const std::string& line, std::uint32_t* cp, Glyph* g) {
  // At most six hex digits may stand before the colon. The outputs count only when the result is
  // true: on false, g may be partly filled.
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 6) return false;
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    const int v = hex_value(line[i]);
    if (v < 0) return false;
    code = code * 16 + static_cast<std::uint32_t>(v);
  }
  std::string_view data(line.data() + colon + 1, line.size() - colon - 1);
  while (!data.empty() && (data.back() == '\r' || data.back() == ' ')) data.remove_suffix(1);
  // The digit count alone tells the width: 32 digits are 16 rows of 2, so 8 pixels, and 64 are 16
  // rows of 4, so 16 pixels. Other lengths are refused, which keeps the indexing below inside
  // data.
  const int digits_per_row = data.size() == 32 ? 2 : data.size() == 64 ? 4 : 0;
  if (!digits_per_row) return false;
  g->width = digits_per_row * 4;
  for (int r = 0; r < 16; ++r) {
    std::uint32_t row = 0;
    for (int d = 0; d < digits_per_row; ++d) {
      const int v = hex_value(data[r * digits_per_row + d]);
      if (v < 0) return false;
      row = row * 16 + static_cast<std::uint32_t>(v);
    }
    // An 8-wide row moves to the high byte so that bit 15 is the leftmost pixel at both widths:
    // 0x18 becomes 0x1800.
    g->rows[r] = static_cast<std::uint16_t>(digits_per_row == 2 ? row << 8 : row);
  }
  *cp = code;
  return true;
}

// A font file that cannot be read leaves glyphs empty, and a missing CP936 converter leaves cp936
// all 0. Neither is reported or tried again; the characters concerned are drawn as boxes.
const FontTables& tables() {
  static std::once_flag once;
  static FontTables t;
  std::call_once(once, [] {
    std::ifstream in(unifont_path());
    std::string line;
    t.glyphs.reserve(60000);
    while (std::getline(in, line)) {
      std::uint32_t cp;
      Glyph g;
      // When a code point comes twice, emplace keeps the first glyph.
      if (parse_hex_line(line, &cp, &g)) t.glyphs.emplace(cp, g);
    }
    t.cp936.assign(128 * 256, 0);
    iconv_t cd = iconv_open("UTF-32LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char in_bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        unsigned char out_bytes[8];
        char* ip = in_bytes;
        char* op = reinterpret_cast<char*>(out_bytes);
        std::size_t il = 2, ol = sizeof out_bytes;
        // Puts the converter back into its initial state, so that a pair that failed cannot affect
        // the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A pair counts only if both bytes were consumed and exactly one 4-byte code point came
        // out; otherwise its entry stays 0.
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0 ||
            ol != sizeof out_bytes - 4)
          continue;
        const std::uint32_t cp = out_bytes[0] | out_bytes[1] << 8 | out_bytes[2] << 16 |
                                 static_cast<std::uint32_t>(out_bytes[3]) << 24;
        t.cp936[(lead - 0x80) * 256 + trail] = cp;
      }
    }
    iconv_close(cd);
  });
  return t;
}

// Draws an outline in rows 2 to 13 that leaves the outermost columns free, so neighbouring boxes
// do not touch. For width 8, full is 0x7E00 (columns 1 to 6) and sides is 0x4200 (columns 1 and
// 6).
Glyph box_glyph(int width) {
  Glyph g;
  g.width = width;
  const std::uint16_t full = static_cast<std::uint16_t>(((1u << (width - 2)) - 1) << (16 - width + 1));
  const std::uint16_t sides = static_cast<std::uint16_t>((1u << (15 - 1)) | (1u << (16 - width + 1)));
  for (int r = 2; r <= 13; ++r) g.rows[r] = (r == 2 || r == 13) ? full : sides;
  return g;
}

struct Placed {
  Glyph glyph;
  int x;  // font pixels from the line's left edge
};

// Places glyphs from left to right, moving on 8 pixels for a single byte and 16 for a pair. That
// is 8 per byte in both cases, which is why osd_text_width can simply count bytes.
std::vector<Placed> layout(const std::uint8_t* bytes, std::size_t len, int* width) {
  std::vector<Placed> out;
  int x = 0;
  std::size_t i = 0;
  while (i < len && bytes[i] != 0) {
    const std::uint8_t b = bytes[i];
    if (b < 128) {
      const auto g = unifont_glyph(b);
      out.push_back({g ? *g : box_glyph(8), x});
      x += 8;
      ++i;
    } else if (i + 1 < len && bytes[i + 1] != 0) {
      const std::uint32_t cp = cp936_pair_to_unicode(b, bytes[i + 1]);
      const auto g = cp ? unifont_glyph(cp) : std::nullopt;
      out.push_back({g ? *g : box_glyph(16), x});
      x += 16;
      i += 2;
    } else {
      out.push_back({box_glyph(8), x});
      x += 8;
      ++i;
    }
  }
  if (width) *width = x;
  return out;
}

}  // namespace

std::string unifont_path() {
  // A variable that is set but empty counts as unset. tables() asks for the path only once, so a
  // later change has no effect on the glyphs.
  if (const char* p = std::getenv("VQL_UNIFONT_HEX"); p && *p) return p;
  return UNIFONT_HEX;
}

std::optional<Glyph> unifont_glyph(std::uint32_t code_point) {
  const auto& t = tables();
  const auto it = t.glyphs.find(code_point);
  if (it == t.glyphs.end()) return std::nullopt;
  return it->second;
}

std::uint32_t cp936_pair_to_unicode(std::uint8_t lead, std::uint8_t trail) {
  if (lead < 0x81 || lead > 0xFE) return 0;
  // The largest index, lead 0xFE with trail 0xFF, is 32511 of 32768 entries, so trail needs no
  // range check.
  return tables().cp936[(lead - 0x80) * 256 + trail];
}

int osd_text_width(const std::uint8_t* bytes, std::size_t len) {
  if (!bytes) return 0;
  std::size_t n = 0;
  while (n < len && bytes[n] != 0) ++n;
  return static_cast<int>(n) * 8;
}

int draw_osd_text(std::uint8_t* yuv, int w, int h, int x, int y, const std::uint8_t* bytes,
                  std::size_t len, int scale) {
  if (!bytes) return 0;
  const int width = osd_text_width(bytes, len);
  // Without a usable picture or scale nothing is drawn, but the width is still returned. It counts
  // font pixels; scale does not enter into it.
  if (!yuv || w < 2 || h < 2 || scale < 1 || scale > 8) return width;
  const auto placed = layout(bytes, len, nullptr);
  std::uint8_t* yp = yuv;
  std::uint8_t* up = yuv + static_cast<std::size_t>(w) * h;
  std::uint8_t* vp = up + static_cast<std::size_t>(w / 2) * (h / 2);
  // Sets one font pixel (scale x scale picture pixels) to a luma value, with
  // neutral chroma under it.
  auto put = [&](int fx, int fy, std::uint8_t value) {
    // 64-bit sums keep a far-off x or y from overflowing before the clipping below.
    const std::int64_t px0 = static_cast<std::int64_t>(x) + static_cast<std::int64_t>(fx) * scale;
    const std::int64_t py0 = static_cast<std::int64_t>(y) + static_cast<std::int64_t>(fy) * scale;
    for (std::int64_t py = py0; py < py0 + scale; ++py) {
      if (py < 0 || py >= h) continue;
      for (std::int64_t px = px0; px < px0 + scale; ++px) {
        if (px < 0 || px >= w) continue;
        yp[py * w + px] = value;
        up[(py / 2) * (w / 2) + px / 2] = 128;
        vp[(py / 2) * (w / 2) + px / 2] = 128;
      }
    }
  };
  // Shadows of the whole line go down before its text. In a single pass the shadow of one font
  // pixel would overwrite text already drawn to its lower right.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& p : placed) {
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < p.glyph.width; ++c) {
          if (!p.glyph.pixel(c, r)) continue;
          if (pass == 0)
            put(p.x + c + 1, r + 1, kOsdShadowY);
          else
            put(p.x + c, r, kOsdTextY);
        }
    }
  }
  return width;
}

int draw_osd_text_utf8(std::uint8_t* yuv, int w, int h, int x, int y, const std::string& utf8,
                       int scale) {
  std::string out(utf8.size() * 2 + 4, '\0');
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char* ip = const_cast<char*>(utf8.data());
  char* op = out.data();
  std::size_t il = utf8.size(), ol = out.size();
  while (il > 0) {
    // iconv returns -1 at input it cannot convert, with ip left there and what came before already
    // written. That character, continuation bytes included, becomes one '?', and the loop converts
    // the rest.
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) break;
    if (ol == 0) break;
    // An unconvertible character becomes '?'.
    *op++ = '?';
    --ol;
    ++ip;
    --il;
    while (il > 0 && (static_cast<unsigned char>(*ip) & 0xC0) == 0x80) {
      ++ip;
      --il;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - ol);
  return draw_osd_text(yuv, w, h, x, y, reinterpret_cast<const std::uint8_t*>(out.data()), out.size(),
                       scale);
}

}  // namespace simhw
