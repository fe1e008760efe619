// What the journal viewer shows: for one calendar day, every journal line of
// the recorder's ten operation journals and of the configuration tools'
// journals, sorted by time of day; the day being viewed as an offset from
// today, moved by the day buttons and the date picker; and how a line is
// drawn. Reads the journals only, never writes them.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "recstation/state/journal.h"

namespace rec {

// The configuration tools' journals in the journal folder, read in this order.
inline constexpr const char* kToolJournals[] = {"Lensdesk.drv", "RecordingSet.drv", "Option.drv",
                                                "CFGJournal.drv"};

// The day offset days from date (negative: earlier), at midnight.
plat::LocalTime add_days(const plat::LocalTime& date, int32_t days);
// Whole calendar days from a to b (b later: positive).
int32_t days_between(const plat::LocalTime& a, const plat::LocalTime& b);
// "yyyy-mm-dd"
std::string journal_day_text(const plat::LocalTime& day);

// The list items of one day: each journal line that holds the day's date
// becomes "[" + the line from its 13th character on (the date and its blank
// dropped, so the item begins with the bracketed time of day). Items are
// UTF-8 and sorted as text without regard to case. A tool journal is read
// until a line of a later day; the operation journals whose span covers the
// day are read whole, oldest first. Missing journals are skipped; only
// lines ended by a line break count (a line being written is not shown).
std::vector<std::string> CollectJournalDay(const plat::LocalTime& day,
                                           const OperateJournalIndex& index,
                                           std::string_view journal_dir = {});

// The caption: text 52 " (" text 60 ":" day ")".
std::string JournalViewerCaption(const plat::LocalTime& day);

enum class JournalLineLook { Normal, Alert, StartUp };
// Alert when the item holds text 138, StartUp when it holds text 81 (an
// empty text matches nothing).
JournalLineLook LookOfJournalLine(std::string_view item);

// The viewed day: DayOffset from today, never above 0.
class JournalViewerDays {
 public:
  int32_t DayOffset() const { return offset_; }
  plat::LocalTime Day(const plat::LocalTime& now) const { return add_days(now, offset_); }
  void Previous() { --offset_; }
  // False (nothing to load) on today.
  bool Next();
  void Today() { offset_ = 0; }
  // A date-picker change: ignored (false) within 500 ms of the last accepted
  // one, since the picker reports one change several times; else DayOffset
  // becomes the whole days from now to the picked date (never after today).
  bool Picked(const plat::LocalTime& picked, const plat::LocalTime& now,
              std::chrono::steady_clock::time_point at);

 private:
  int32_t offset_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_pick_;
};

}  // namespace rec
