// PNG files of 8-bit RGB pictures: signature, IHDR, one IDAT compressed with
// zlib, IEND, each chunk with its CRC. The reader takes what the writer makes
// (and the other four row filters), so tests can look at the pixels.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "simhw/surfaces.h"

#include "platform/files.h"

namespace simhw {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Appends v with the most significant byte first, the order PNG uses for lengths, sizes and CRCs:
// 640 (0x280) becomes 00 00 02 80. get32 is the inverse.
void put32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so its start is marked after the length went
  // out. An offset is kept, not a pointer, because the appends can move the string's storage.
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

// Predicts a byte from left a, above b and upper left c by taking the one nearest to a + b - c,
// ties going to a, then b. For 10, 20, 12 the estimate is 18, the distances are 8, 2 and 6, and b
// wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

bool write_png(const std::string& path, const RgbImage& img) {
  // The byte count must match exactly, since the row loop below reads width x height x 3 bytes
  // without further checks.
  if (img.width <= 0 || img.height <= 0 ||
      img.rgb.size() != static_cast<std::size_t>(img.width) * img.height * 3)
    return false;
  const std::size_t row = static_cast<std::size_t>(img.width) * 3;
  std::string raw;
  // Each row carries one filter byte in front: a 2 x 2 picture has rows of 6 bytes and 14 raw
  // bytes.
  raw.reserve((row + 1) * img.height);
  for (int y = 0; y < img.height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(img.rgb.data()) + y * row, row);
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  z.resize(zlen);

  std::string out(reinterpret_cast<const char*>(kSignature), 8);
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(img.width));
  put32(ihdr, static_cast<std::uint32_t>(img.height));
  ihdr += '\x08';  // bit depth
  ihdr += '\x02';  // colour type: RGB
  ihdr += '\0';    // compression
  ihdr += '\0';    // filter method
  ihdr += '\0';    // no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");

  // Written whole or not at all, through the file layer: a temporary file
  // renamed into place, never through a link standing there.
  return plat::replace_host_file_atomic(path, out);
}

std::optional<RgbImage> read_png(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() < 8 || std::memcmp(p, kSignature, 8) != 0) return std::nullopt;
  std::size_t pos = 8;
  RgbImage img;
  std::string idat;
  bool have_header = false, ended = false;
  // 12 bytes are the smallest chunk, so the subtraction in the length check cannot wrap. Comparing
  // that way round also avoids adding an oversized len from the file to pos.
  while (pos + 12 <= data.size()) {
    const std::uint32_t len = get32(p + pos);
    if (len > data.size() - pos - 12) return std::nullopt;
    const std::string type(data, pos + 4, 4);
    const uLong crc = crc32(0L, p + pos + 4, len + 4);
    if (crc != get32(p + pos + 8 + len)) return std::nullopt;
    const unsigned char* body = p + pos + 8;
    if (type == "IHDR") {
      if (len != 13) return std::nullopt;
      img.width = static_cast<int>(get32(body));
      img.height = static_cast<int>(get32(body + 4));
      // Only what the writer makes: 8-bit RGB, no interlace.
      if (img.width <= 0 || img.height <= 0 || img.width > 16384 || img.height > 16384 || body[8] != 8 ||
          body[9] != 2 || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      have_header = true;
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks; they are joined in file order
      // and inflated as one.
      idat.append(reinterpret_cast<const char*>(body), len);
    } else if (type == "IEND") {
      ended = true;
      break;
    }
    pos += 12 + len;
  }
  if (!have_header || !ended) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(img.width) * 3;
  std::string raw((row + 1) * img.height, '\0');
  uLongf rawlen = static_cast<uLongf>(raw.size());
  // rawlen must come back at exactly the expected size; a shorter stream would leave zero bytes
  // that pass for pixels.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawlen, reinterpret_cast<const Bytef*>(idat.data()),
                 static_cast<uLong>(idat.size())) != Z_OK ||
      rawlen != raw.size())
    return std::nullopt;
  img.rgb.assign(row * img.height, 0);
  for (int y = 0; y < img.height; ++y) {
    const auto* src = reinterpret_cast<const unsigned char*>(raw.data()) + y * (row + 1);
    const int filter = src[0];
    ++src;
    std::uint8_t* cur = img.rgb.data() + y * row;
    const std::uint8_t* prev = y > 0 ? cur - row : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      // The neighbours are decoded bytes of img, not raw ones, so rows must go top down and bytes
      // left to right. Left means the same colour one pixel back, three bytes; neighbours outside
      // the picture count as 0.
      const int a = i >= 3 ? cur[i - 3] : 0;
      const int b = prev ? prev[i] : 0;
      const int c = (prev && i >= 3) ? prev[i - 3] : 0;
      int v = src[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += paeth(a, b, c); break;
        default: return std::nullopt;
      }
      // Filter sums are modulo 256: 250 plus a left neighbour of 10 is stored as 4.
      cur[i] = static_cast<std::uint8_t>(v);
    }
  }
  return img;
}

}  // namespace simhw
