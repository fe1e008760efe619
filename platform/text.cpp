// Code page 936 conversions through iconv, and the program's string tables.
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace plat {

namespace {

// One iconv descriptor per direction and thread: a descriptor carries
// conversion state and must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Bytes to skip over one unconvertible character of code page 936: a lead
// byte with a valid trail byte is one (unmapped) character of two bytes.
size_t cp936_bad_length(const char* p, size_t left) {
  auto lead = static_cast<unsigned char>(p[0]);
  if (left >= 2 && lead >= 0x81 && lead <= 0xFE) {
    auto trail = static_cast<unsigned char>(p[1]);
    if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) return 2;
  }
  return 1;
}

// Bytes of one UTF-8 character (also to skip over one unconvertible): a well-formed
// sequence is skipped whole, a malformed byte alone.
size_t utf8_bad_length(const char* p, size_t left) {
  auto c = static_cast<unsigned char>(p[0]);
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n > left) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// whole, when given, says whether every character converted (no '?' put in
// the place of one).
std::string convert(Converter& conv, std::string_view in,
                    size_t (*bad_length)(const char*, size_t), bool* whole = nullptr) {
  if (whole) *whole = true;
  if (all_ascii(in)) return std::string(in);  // both code pages agree on ASCII
  std::string out;
  if (!conv.ok()) {
    // No converter on this host: ASCII survives, the rest is unknown.
    if (whole) *whole = false;
    for (char c : in) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
  }
  iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);  // fresh state
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());  // iconv's signature; not written
  size_t src_left = in.size();
  size_t used = 0;
  while (src_left > 0) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t r = iconv(conv.get(), &src, &src_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (invalid or unmappable) or EINVAL (cut short at the end): one
    // '?' in place of the character, then go on after it.
    size_t skip = errno == EINVAL ? src_left : bad_length(src, src_left);
    if (whole) *whole = false;
    if (used == out.size()) out.resize(out.size() * 2);
    out[used++] = '?';
    src += skip;
    src_left -= skip;
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

// The string tables of the program: registered while static objects are
// made (possibly from shared libraries loaded later, so under a mutex). The
// texts are copied, so an unloaded library leaves nothing dangling. Built on
// first use and never destroyed, so that registration and look-up work at
// any point of start-up and shut-down.
struct StringRegistry {
  std::mutex mutex;
  std::map<int, std::string> texts;
};
StringRegistry& registry() {
  static StringRegistry* r = new StringRegistry;
  return *r;
}

}  // namespace

std::string cp936_to_utf8(std::string_view s) {
  thread_local Converter conv("UTF-8", "CP936");
  return convert(conv, s, cp936_bad_length);
}

std::string utf8_to_cp936(std::string_view s) {
  thread_local Converter conv("CP936", "UTF-8");
  return convert(conv, s, utf8_bad_length);
}

std::optional<std::string> utf8_to_cp936_whole(std::string_view utf8) {
  thread_local Converter conv("CP936", "UTF-8");
  bool whole = false;
  std::string out = convert(conv, utf8, utf8_bad_length, &whole);
  // A character the code page holds only as another's code (one code for
  // two characters) does not come back as itself: it is not held either.
  if (!whole || cp936_to_utf8(out) != utf8) return std::nullopt;
  return out;
}

std::string utf8_to_cp936_or_unmatchable(std::string_view utf8) {
  return utf8_to_cp936_whole(utf8).value_or(std::string(1, '\xFF'));
}

std::string_view cut_cp936(std::string_view cp936, size_t max) {
  size_t i = 0;
  while (i < cp936.size()) {
    const auto c = static_cast<unsigned char>(cp936[i]);
    // A lead byte takes the byte after it; 0x80 and 0xFF stand alone.
    const size_t n = (c >= 0x81 && c <= 0xFE && i + 1 < cp936.size()) ? 2 : 1;
    if (i + n > max) break;
    i += n;
  }
  return cp936.substr(0, i);
}

std::string_view cut_utf8(std::string_view utf8, size_t max) {
  if (utf8.size() <= max) return utf8;
  size_t i = max;
  // Back over continuation bytes to the start of the character cut through.
  while (i > 0 && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) --i;
  return utf8.substr(0, i);
}

std::string cp936_field(std::string_view utf8, size_t max) {
  return std::string(cut_cp936(utf8_to_cp936(utf8), max));
}

std::string_view first_characters(std::string_view utf8, size_t max) {
  size_t i = 0;
  for (size_t n = 0; n < max && i < utf8.size(); ++n) i += utf8_bad_length(utf8.data() + i, utf8.size() - i);
  return utf8.substr(0, i);
}

std::string_view cut_utf8_for_cp936(std::string_view utf8, size_t max) {
  size_t i = 0, bytes = 0;
  while (i < utf8.size()) {
    const size_t n = utf8_bad_length(utf8.data() + i, utf8.size() - i);
    const size_t wide = static_cast<unsigned char>(utf8[i]) < 0x80 ? 1 : utf8_to_cp936(utf8.substr(i, n)).size();
    if (bytes + wide > max) break;
    bytes += wide;
    i += n;
  }
  return utf8.substr(0, i);
}

StringTableRegistration::StringTableRegistration(const StringEntry* entries, size_t count) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (size_t i = 0; i < count; ++i)
    r.texts[entries[i].number] = entries[i].text ? entries[i].text : "";
}

std::string text(int number) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.texts.find(number);
  return it == r.texts.end() ? std::string() : it->second;
}

bool has_text(int number) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.texts.count(number) != 0;
}

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = uint8_t(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const uint8_t t = uint8_t(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace plat
