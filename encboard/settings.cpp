/*
 * Settings pass as text through the platform's profile-string calls, and nothing is cached here,
 * so each read asks the platform again. The numbered variants only build the key and hand it to
 * the plain ones. Verbose mode is held apart in one atomic flag, off until take_verbose_countdown
 * or set_verbose changes it, so verbose() needs no settings read.
 */
#include "encboard/settings.h"

#include <atomic>
#include <string>

#include "platform/ini.h"

namespace encboard {
namespace {

std::atomic<bool> g_verbose{false};

// atoi: optional blanks, optional sign, digits; stops at the first other
// character; no digits gives 0.
int parse_decimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return static_cast<int>(neg ? -v : v);
}

}  // namespace

int read_setting(std::string_view section, std::string_view key, int def) {
  // A marker that no real value can equal tells a missing key from a present one.
  static constexpr std::string_view kMissing = "\x01missing";
  std::string text = plat::get_private_profile_string(section, key, kMissing, kSettingsFile);
  if (text == kMissing) return def;
  // The cut comes before parsing, so a sign or blank uses up a place: "-12345678" reads as
  // -1234567. It also keeps the parsed value within int.
  if (text.size() > 8) text.resize(8);
  return parse_decimal(text);
}

void write_setting(std::string_view section, std::string_view key, long long value) {
  std::string text = std::to_string(value);
  plat::write_private_profile_string(section, key, std::string_view(text), kSettingsFile);
}

void write_numbered_setting(std::string_view section, std::string_view prefix, int number,
                            long long value) {
  write_setting(section, std::string(prefix) + std::to_string(number), value);
}

std::string nibble_text(uint32_t value) {
  std::string text(8, '0');
  // For 0x1A, digit 10 gives ':' first, then '1', then six zeros: ":1000000".
  for (int i = 0; i < 8; ++i) text[size_t(i)] = static_cast<char>('0' + ((value >> (4 * i)) & 0xF));
  return text;
}

void write_nibble_setting(std::string_view section, std::string_view key, uint32_t value) {
  const std::string text = nibble_text(value);
  plat::write_private_profile_string(section, key, std::string_view(text), kSettingsFile);
}

int read_numbered_setting(std::string_view section, std::string_view prefix, int number,
                          int def) {
  return read_setting(section, std::string(prefix) + std::to_string(number), def);
}

bool verbose() { return g_verbose.load(std::memory_order_relaxed); }
void set_verbose(bool on) { g_verbose.store(on, std::memory_order_relaxed); }

bool take_verbose_countdown() {
  int tp0 = read_setting("Msg", "tp0", 0);
  bool on = tp0 > 0;
  // A stored 2 gives two verbose runs; at 0 or below nothing is written, so the count stays put.
  if (on) write_setting("Msg", "tp0", tp0 - 1);
  set_verbose(on);
  return on;
}

}  // namespace encboard
