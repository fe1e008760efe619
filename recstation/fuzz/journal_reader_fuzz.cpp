// Fuzz target of the journal viewer's reader: the input is every journal file
// of the folder at once (the operation journals and the tool journals), as a
// damaged disk or another program may leave them. The day's items are
// collected and each is given its look.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fuzz/fuzz_root.h"
#include "recstation/state/journal.h"
#include "recstation/state/journal_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = [] {
    fuzzroot::make();
    std::filesystem::create_directories(fuzzroot::root() / "C" / "Windows" / "Fonts" / "Sys");
    return true;
  }();
  (void)made;
  const auto dir = fuzzroot::root() / "C" / "Windows" / "Fonts" / "Sys";
  fuzzroot::put(dir / "Operate1.Drv", data, size);
  fuzzroot::put(dir / "Operate2.Drv", data + size / 2, size - size / 2);
  for (const char* tool : rec::kToolJournals) fuzzroot::put(dir / tool, data, size);
  rec::OperateJournalIndex index;
  index.LastFile = 2;
  plat::LocalTime day;
  day.year = 2026, day.month = 12, day.day = 14;
  for (int k = 1; k <= 2; ++k) {
    index.StartTime[size_t(k)] = rec::add_days(day, -1);
    index.EndTime[size_t(k)] = rec::add_days(day, 1);
  }
  for (const auto& item : rec::CollectJournalDay(day, index)) (void)rec::LookOfJournalLine(item);
  return 0;
}
