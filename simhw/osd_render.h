// On-screen text as the processor program burns it into its pictures: a line
// of display bytes drawn 8 pixels wide per byte and 16 lines tall; a byte
// above 127 together with the next byte forms one GB2312 (code page 936)
// character drawn 16x16. Glyphs come from GNU Unifont (unifont.hex), read
// once on first use; a character without a glyph is drawn as a box.
//
// Text is drawn white (Y 235, neutral chroma) with a black shadow one pixel
// right and below, so it stays readable on any picture.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace simhw {

inline constexpr std::uint8_t kOsdTextY = 235;
inline constexpr std::uint8_t kOsdShadowY = 16;

// One glyph: 16 rows; an 8-wide glyph uses the high byte of each row (bit 15
// is the leftmost pixel), a 16-wide glyph the whole row.
struct Glyph {
  int width = 8;  // 8 or 16
  std::array<std::uint16_t, 16> rows{};
  bool pixel(int x, int row) const { return (rows[row] >> (15 - x)) & 1; }
};

// The Unifont glyph for a Unicode code point; nullopt when the font has none
// (or the font file is missing).
std::optional<Glyph> unifont_glyph(std::uint32_t code_point);

// The code point of a GB2312/GBK double byte (lead > 127), 0 when it is not a
// valid code page 936 character.
std::uint32_t cp936_pair_to_unicode(std::uint8_t lead, std::uint8_t trail);

// Width in pixels of a line of display bytes: 8 per byte up to the first 0
// byte or `len`, whichever comes first.
int osd_text_width(const std::uint8_t* bytes, std::size_t len);

// Draws a line of display bytes (up to the first 0 byte or `len`) with its top
// left corner at (x, y) into an I420 picture of w x h (planes packed one after
// another, pitch w and w/2). scale 2 draws every font pixel as 2x2 (for D1
// pictures given positions in CIF coordinates: pass x and y already scaled).
// Everything outside the picture is clipped. A lead byte without its second
// byte is drawn as an 8-wide box. Returns the width of the line in pixels.
int draw_osd_text(std::uint8_t* yuv, int w, int h, int x, int y, const std::uint8_t* bytes,
                  std::size_t len, int scale = 1);

// Convenience for tests and tools: draws a UTF-8 string (converted to code
// page 936 first).
int draw_osd_text_utf8(std::uint8_t* yuv, int w, int h, int x, int y, const std::string& utf8,
                       int scale = 1);

// Path of the font file in use (UNIFONT_HEX at build time, or $VQL_UNIFONT_HEX).
std::string unifont_path();

}  // namespace simhw
