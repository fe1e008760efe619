/*
 * Compares, searches and parses short texts for the other units. iequals and all_digits carry most
 * of the rest: the position searches compare through iequals, and the date check runs all_digits
 * before num, which converts without checking. Month ranges are tested ahead of days_in_month,
 * since that indexes a table by month.
 */
#include "reeldesk/shared/text_routines.h"

#include <cctype>

#include "platform/text.h"

namespace reeldesk {

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Compares byte by byte, so texts of different length are unequal at once.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool all_digits(std::string_view s) {
  // An empty text is refused, so callers need no separate test for a missing number.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

// 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

bool is_date_folder_name(std::string_view s) {
  if (s.size() != 8 || !all_digits(s)) return false;
  int y = num(s.substr(0, 4)), m = num(s.substr(4, 2)), d = num(s.substr(6, 2));
  // The order matters: the month must be known to be 1 to 12 before its days are looked up.
  // 20240229 passes, 20230229 does not.
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

int PosNthFromLeft(std::string_view text, std::string_view pattern, int n) {
  if (pattern.empty() || n < 1 || pattern.size() > text.size()) return -1;
  int count = 0;
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (iequals(text.substr(i, pattern.size()), pattern) && ++count == n) return int(i) + 1;
  }
  return -1;
}

int PosNthFromRight(std::string_view text, std::string_view pattern, int n) {
  if (pattern.empty() || n < 1 || pattern.size() > text.size()) return -1;
  int count = 0;
  // A non-empty pattern keeps the unsigned end from wrapping below zero. For "aa" in "aaa", n = 1
  // gives 2 and n = 2 gives 1.
  for (size_t end = text.size(); end >= pattern.size(); --end) {
    size_t start = end - pattern.size();
    if (iequals(text.substr(start, pattern.size()), pattern) && ++count == n) return int(start) + 1;
  }
  return -1;
}

std::optional<plat::LocalTime> ParseDateTimeText(std::string_view text) {
  // yyyy?mm?dd hh:nn:ss
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
  // Positions 4 and 7 are left out, which is why any date separator passes.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (text[size_t(i)] < '0' || text[size_t(i)] > '9') return std::nullopt;
  plat::LocalTime t;
  t.year = num(text.substr(0, 4));
  t.month = num(text.substr(5, 2));
  t.day = num(text.substr(8, 2));
  t.hour = num(text.substr(11, 2));
  t.minute = num(text.substr(14, 2));
  t.second = num(text.substr(17, 2));
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  return t;
}

std::string LoadResText(int id) {
  std::string s = plat::text(id);
  // If byte 199 is inside a character, the cut moves back to that character's first byte and drops
  // it whole: a three-byte character starting at 198 leaves 198 bytes.
  if (s.size() > 199) {
    // Cut at 199 bytes without splitting a UTF-8 character.
    size_t cut = 199;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

}  // namespace reeldesk
