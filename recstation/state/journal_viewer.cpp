/*
 * Builds the list for one calendar day out of the journal files and keeps track of which day is
 * viewed. CollectJournalDay gathers the matching lines as code page 936 bytes, sorts them by the
 * time of day that item_of brings to the front, and converts them to UTF-8 last. Spans and offsets
 * are compared as whole day numbers, so month ends and leap years need no special care.
 */
#include "recstation/state/journal_viewer.h"

#include <algorithm>
#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {

// Days since 1970-01-01. The year is taken to begin in March, which puts the leap day at its end:
// for 1970-01-01 y becomes 1969, giving era 4, yoe 369, doy 306 and doe 135080, and 584388 +
// 135080 - 719468 is 0.
int64_t civil_days(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of civil_days. For days before 1970 the remainder by 7 can be negative, down to -6,
// so 11 (Thursday's 4 plus 7) is added to keep the weekday in 0..6, Sunday being 0.
plat::LocalTime from_civil_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  plat::LocalTime t;
  t.day = int(doy - (153 * mp + 2) / 5 + 1);
  t.month = int(mp < 10 ? mp + 3 : mp - 9);
  t.year = int(yoe + era * 400 + (t.month <= 2));
  // 1970-01-01 was a Thursday.
  t.weekday = int(((z - 719468) % 7 + 11) % 7);
  return t;
}

int64_t day_number(const plat::LocalTime& t) { return civil_days(t.year, t.month, t.day); }

// Folds ASCII letters only. Bytes are compared unsigned, so those of 0x80 and up sort after ASCII;
// when one text begins the other, the shorter comes first.
int compare_no_case(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = static_cast<unsigned char>(a[i]);
    int y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The lines of a file that end with a line break (CR LF or LF), without it.
std::vector<std::string_view> complete_lines(std::string_view bytes) {
  // The views point into the caller's buffer and must not outlive it.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    size_t end = nl;
    if (end > start && bytes[end - 1] == '\r') --end;
    out.push_back(bytes.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

// "[" + the line from its 13th character on; a line too short to hold a
// date gives "[" alone.
std::string item_of(std::string_view line) {
  return "[" + std::string(line.size() > 12 ? line.substr(12) : std::string_view{});
}

}  // namespace

plat::LocalTime add_days(const plat::LocalTime& date, int32_t days) {
  return from_civil_days(day_number(date) + days);
}

int32_t days_between(const plat::LocalTime& a, const plat::LocalTime& b) {
  return int32_t(day_number(b) - day_number(a));
}

std::string journal_day_text(const plat::LocalTime& day) { return format_ini_date(day); }

std::vector<std::string> CollectJournalDay(const plat::LocalTime& day,
                                           const OperateJournalIndex& index,
                                           std::string_view journal_dir) {
  const std::string dir = journal_dir.empty() ? JournalDir() : std::string(journal_dir);
  const std::string day_text = journal_day_text(day);
  std::vector<std::string> raw;

  for (const char* name : kToolJournals) {
    const auto bytes = plat::read_file(plat::path_join(dir, name), 64u << 20);
    if (!bytes) continue;
    for (std::string_view line : complete_lines(*bytes)) {
      // The else branch compares the date at characters 2 to 11 as text, which for yyyy-mm-dd is
      // calendar order. The min keeps substr from throwing on an empty line.
      if (line.find(day_text) != std::string_view::npos) {
        raw.push_back(item_of(line));
      } else if (line.substr(std::min<size_t>(1, line.size()), 10) > std::string_view(day_text)) {
        // The journal is in time order: a line of a later day ends it.
        break;
      }
    }
  }

  const int64_t wanted = day_number(day);
  const int last = (index.LastFile >= 1 && index.LastFile <= kJournalFiles) ? index.LastFile : 1;
  for (int step = 0; step < kJournalFiles; ++step) {
    // With LastFile 3 this gives 4, 5 .. 10, 1, 2, 3.
    const int k = (last + step) % kJournalFiles + 1;  // LastFile+1 .. 10, then 1 .. LastFile
    if (day_number(index.StartTime[size_t(k)]) > wanted ||
        day_number(index.EndTime[size_t(k)]) < wanted)
      continue;
    const auto bytes = plat::read_file(dir + "\\Operate" + std::to_string(k) + ".drv", 64u << 20);
    if (!bytes) continue;
    for (std::string_view line : complete_lines(*bytes))
      if (line.find(day_text) != std::string_view::npos) raw.push_back(item_of(line));
  }

  // Stable, so items that compare equal stay in the order they were read.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const std::string& a, const std::string& b) { return compare_no_case(a, b) < 0; });
  std::vector<std::string> items;
  items.reserve(raw.size());
  for (const std::string& r : raw) items.push_back(plat::cp936_to_utf8(r));
  return items;
}

std::string JournalViewerCaption(const plat::LocalTime& day) {
  return TextByNumber(52) + " (" + TextByNumber(60) + ":" + journal_day_text(day) + ")";
}

JournalLineLook LookOfJournalLine(std::string_view item) {
  const std::string alert = TextByNumber(138);
  // find of an empty text succeeds at position 0, so without the empty check a missing text would
  // mark every line.
  if (!alert.empty() && item.find(alert) != std::string_view::npos) return JournalLineLook::Alert;
  const std::string start = TextByNumber(81);
  if (!start.empty() && item.find(start) != std::string_view::npos) return JournalLineLook::StartUp;
  return JournalLineLook::Normal;
}

bool JournalViewerDays::Next() {
  if (offset_ >= 0) return false;
  ++offset_;
  return true;
}

bool JournalViewerDays::Picked(const plat::LocalTime& picked, const plat::LocalTime& now,
                               std::chrono::steady_clock::time_point at) {
  // Only an accepted pick restarts the 500 ms: of picks at 0, 300 and 600 ms, the second is
  // ignored and the third accepted.
  if (last_pick_ && at - *last_pick_ < std::chrono::milliseconds(500)) return false;
  last_pick_ = at;
  offset_ = std::min<int32_t>(0, days_between(now, picked));
  return true;
}

}  // namespace rec
