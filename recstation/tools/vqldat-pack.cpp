// vqldat-pack: makes the recorder's resource file "Vql.Dat" (and test
// bundles) from a text file of numbered texts and resource files.
//
//   vqldat-pack --out Vql.Dat [--strings strings.txt] [--about TEXT]
//               [--res TYPE NAME FILE]... [--edition-v] [--builtin]
//   vqldat-pack --list Vql.Dat
//
// --builtin adds the alarm sound "ALARM", the cursors "ZOOMOUT", "ZOOMIN",
// "SWITCH" and "CAPTURE" and the bitmaps 3 to 6, drawn by the tool.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "recstation/state/resource_module.h"
#include "platform/program_start.h"

namespace {

bool read_host(const std::string& path, std::string& out) {
  // Opened in binary so that carriage returns and zero bytes reach the bundle unchanged; an empty
  // file gives an empty string and still counts as read.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Low byte first, the order RIFF, BMP and cursor files all use: put16 of 0x1234 appends 0x34, then
// 0x12.
void put16(std::string& s, uint16_t v) { s += char(v & 0xFF); s += char(v >> 8); }
void put32(std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF); }

// Half a second of a 1 kHz tone, 8 kHz 8-bit mono.
std::string alarm_wave() {
  const uint32_t n = 4000;
  std::string w = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36, and 4000 samples bring it to 4036.
  put32(w, 36 + n);
  w += "WAVEfmt ";
  put32(w, 16);
  put16(w, 1); put16(w, 1); put32(w, 8000); put32(w, 8000); put16(w, 1); put16(w, 8);
  w += "data";
  put32(w, n);
  // Eight-bit WAVE samples are unsigned with silence at 128, so a swing of 90 stays within 38 to
  // 218. One cycle takes 8 samples, and 4000 samples end on a whole cycle.
  for (uint32_t i = 0; i < n; ++i)
    w += char(128 + int(90 * std::sin(2 * 3.14159265 * 1000 * i / 8000.0)));
  return w;
}

// A 16 x 16 24-bit bitmap of one colour with a dark frame.
std::string square_bitmap(uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t w = 16, h = 16, row = w * 3, size = row * h;
  std::string s = "BM";
  put32(s, 54 + size); put32(s, 0); put32(s, 54);
  put32(s, 40); put32(s, w); put32(s, h); put16(s, 1); put16(s, 24); put32(s, 0); put32(s, size);
  put32(s, 2835); put32(s, 2835); put32(s, 0); put32(s, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      s += char(edge ? 32 : b); s += char(edge ? 32 : g); s += char(edge ? 32 : r);
    }
  return s;
}

// A 32 x 32 monochrome cursor whose shape is chosen by the kind.
std::string cursor(int kind) {
  std::string c;
  put16(c, 0); put16(c, 2); put16(c, 1);
  // The image is a 40-byte header, two 4-byte palette entries and two masks of 32 rows by 4 bytes:
  // 304 bytes, starting at offset 22 after the 6-byte file header and the 16-byte directory entry.
  const uint32_t bytes = 40 + 8 + 128 + 128;
  c += char(32); c += char(32); c += char(2); c += char(0);
  put16(c, 15); put16(c, 15); put32(c, bytes); put32(c, 22);
  // The height is given as 64 because the header counts both 32-row masks together.
  put32(c, 40); put32(c, 32); put32(c, 64); put16(c, 1); put16(c, 1); put32(c, 0); put32(c, 256);
  put32(c, 0); put32(c, 0); put32(c, 2); put32(c, 0);
  put32(c, 0); put32(c, 0x00FFFFFF);
  // An AND bit of 1 with an XOR bit of 0 lets the screen show through, so the cursor starts fully
  // transparent; a drawn pixel flips both bits and comes out white.
  std::string xor_mask(128, '\0'), and_mask(128, char(0xFF));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int dx = x - 15, dy = y - 15;
      bool on = false;
      switch (kind) {
        case 0: on = dx * dx + dy * dy <= 100 && dx * dx + dy * dy >= 64; break;           // ring
        case 1: on = (std::abs(dx) <= 1 && std::abs(dy) <= 10) || (std::abs(dy) <= 1 && std::abs(dx) <= 10); break;
        case 2: on = std::abs(dx) == std::abs(dy) && std::abs(dx) <= 10; break;           // cross
        default: on = std::abs(dx) <= 10 && std::abs(dy) <= 7 && (std::abs(dx) == 10 || std::abs(dy) == 7); break;
      }
      if (on) {
        // Mask rows are stored bottom first and the leftmost pixel is the high bit: x = 10, y = 5
        // lands in row 26, byte 105, bit 0x20.
        const int row = 31 - y;
        xor_mask[size_t(row * 4 + x / 8)] |= char(0x80 >> (x % 8));
        and_mask[size_t(row * 4 + x / 8)] &= char(~(0x80 >> (x % 8)));
      }
    }
  return c + xor_mask + and_mask;
}

// A backslash before n or t gives a line feed or a tab, before anything else that character
// itself, so a doubled one gives one backslash; a lone one at the end stays.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

int usage() {
  std::cerr << "usage: vqldat-pack --out FILE [--strings FILE] [--about TEXT] "
               "[--res TYPE NAME FILE]... [--edition-v] [--builtin]\n"
               "       vqldat-pack --list FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  std::vector<std::string> a(argv + 1, argv + argc);
  std::string out, list;
  rec::ResourceBundle bundle;
  bundle.add("ABOUT", rec::kAboutEntry, "VQL video recorder");
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--out" && i + 1 < a.size()) {
      out = a[++i];
    } else if (a[i] == "--list" && i + 1 < a.size()) {
      list = a[++i];
    } else if (a[i] == "--about" && i + 1 < a.size()) {
      bundle.add("ABOUT", rec::kAboutEntry, a[++i]);
    } else if (a[i] == "--edition-v") {
      bundle.add("#9", "V", "V");
    } else if (a[i] == "--builtin") {
      bundle.add("WAVE", "ALARM", alarm_wave());
      // The position in this list is the kind passed to cursor(), so the order matters: ring,
      // upright plus, diagonal cross, rectangular frame.
      const char* names[] = {"ZOOMOUT", "ZOOMIN", "SWITCH", "CAPTURE"};
      for (int k = 0; k < 4; ++k) bundle.add("CURSOR", names[k], cursor(k));
      bundle.add("BITMAP", "3", square_bitmap(0, 160, 0));
      bundle.add("BITMAP", "4", square_bitmap(200, 0, 0));
      bundle.add("BITMAP", "5", square_bitmap(200, 200, 0));
      bundle.add("BITMAP", "6", square_bitmap(96, 96, 96));
    } else if (a[i] == "--strings" && i + 1 < a.size()) {
      std::string text;
      if (!read_host(a[++i], text)) {
        std::cerr << "vqldat-pack: cannot read " << a[i] << "\n";
        return 1;
      }
      std::istringstream in(text);
      int line_no = 0;
      for (std::string line; std::getline(in, line);) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        char* end = nullptr;
        const long n = eq == std::string::npos ? 0 : std::strtol(line.c_str(), &end, 10);
        // The number must end exactly at the first '=': "12=a=b" gives text 12 as "a=b", while "12
        // =a" is refused. A line without '=' leaves end null and is caught by the first test.
        if (eq == std::string::npos || end != line.c_str() + eq) {
          std::cerr << "vqldat-pack: " << a[i] << ":" << line_no << ": not <number>=<text>\n";
          return 1;
        }
        bundle.add_text(int(n), unescape(line.substr(eq + 1)));
      }
    } else if (a[i] == "--res" && i + 3 < a.size()) {
      std::string body;
      if (!read_host(a[i + 3], body)) {
        std::cerr << "vqldat-pack: cannot read " << a[i + 3] << "\n";
        return 1;
      }
      bundle.add(a[i + 1], a[i + 2], std::move(body));
      i += 3;
    } else {
      return usage();
    }
  }
  // Acted on only after the whole command line has been parsed; a list request returns here, so
  // --out given beside it writes nothing.
  if (!list.empty()) {
    std::string file;
    if (!read_host(list, file)) return 1;
    // Reading undoes packing in reverse order: descramble, then parse, where packing serialises
    // and then scrambles.
    auto image = rec::DescrambleResourceFile(file);
    if (!image) {
      std::cerr << "vqldat-pack: " << list << " is damaged\n";
      return 1;
    }
    auto b = rec::ResourceBundle::parse(*image);
    if (!b) {
      std::cerr << "vqldat-pack: " << list << " holds no bundle\n";
      return 1;
    }
    std::cout << b->size() << " resources\n";
    return 0;
  }
  if (out.empty()) return usage();
  auto file = rec::ScrambleResourceFile(bundle.serialise());
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  if (!file || !o.write(file->data(), std::streamsize(file->size()))) {
    std::cerr << "vqldat-pack: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
