/*
 * Brings the card controller up and down, checks the recording drives and tracks whether the last
 * run ended properly. StartupScan fills a CardScanState, and ReleaseCardController needs that same
 * state later, because the controller kind decides which mark has to be cleared. The drive check
 * works on its own and narrows the caller's drive mask. The crash flag lives in the registry: it
 * is set at start and cleared at close, so a run that ends without closing leaves it set.
 */
#include "recstation/app/startup_tools.h"

#include "platform/files.h"
#include "platform/registry.h"
#include "recstation/state/journal.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {

// The two controller kinds use different commands for the mark. Any other kind, as when no video
// chip was found, sends nothing.
void clear_run_mark(CardControllerLink& link, int kind) {
  if (kind == 1) link.SetRunMark(1, 0);
  if (kind == 2) link.SetRunState(1, 0);
}

// Bytes beyond the end of a short identity read as 0. Model bytes 0x12 and 0x34 give 0x1234, high
// byte first; capability 3 sets both the watchdog and the alarm flag.
void identify(CardRecord& r, const std::string& identity) {
  r.present = true;
  r.identity = identity;
  const auto byte = [&](size_t i) { return i < identity.size() ? uint8_t(identity[i]) : uint8_t(0); };
  r.model = uint16_t(byte(3) << 8 | byte(4));
  r.capability = byte(5);
  r.watchdog_capable = (r.capability & 1) != 0;
  r.alarm_io_capable = (r.capability & 2) != 0;
}

}  // namespace

bool StartupScan(CardControllerLink& link, CardScanState& s, bool* no_card) {
  if (no_card) *no_card = false;
  // Reset before anything can fail, so a failed scan leaves no cards from an earlier one.
  s = CardScanState{};
  if (link.ScanCardDevices() != 0) return false;
  // Both counts are capped at kMaxCards; the card count also bounds the indexes into the card
  // records below.
  s.VideoChips = std::min<int>(link.VideoChipCount(), kMaxCards);
  if (s.VideoChips > 0) s.ControllerKind = link.ReadControllerVersion(1, 0) == kNewControllerVersion ? 2 : 1;
  if (s.ControllerKind == 1) link.SetRunMark(1, 85);
  if (s.ControllerKind == 2) link.SetRunState(1, 3);
  s.CardCount = std::min<int>(link.ProcessorCount(), kMaxCards);
  for (int n = 1; n <= s.CardCount;) {
    std::string identity;
    switch (link.IdentifyCard(n, identity)) {
      case CardControllerLink::CardSpan::One:
        identify(s.cards[size_t(n)], identity);
        n += 1;
        break;
      case CardControllerLink::CardSpan::Four:
        identify(s.cards[size_t(n)], identity);
        // A card spanning four numbers keeps its identity in the first record, and the others are
        // only marked present. The second bound stops at the card count: with 6 cards and such a
        // span at 5, only 6 is marked.
        for (int k = n + 1; k <= n + 3 && k <= s.CardCount; ++k) {
          s.cards[size_t(k)] = CardRecord{};
          s.cards[size_t(k)].present = true;
        }
        n += 4;
        break;
      case CardControllerLink::CardSpan::None:
        s.cards[size_t(n)].present = false;
        n += 1;
        break;
    }
  }
  bool any = false;
  for (int n = 1; n <= s.CardCount; ++n) any = any || s.cards[size_t(n)].present;
  if (!any) {
    // The mark is cleared through the link, so this must come before the release. The caller has
    // nothing left to release after this return.
    clear_run_mark(link, s.ControllerKind);
    link.ReleaseCardDevices();
    if (no_card) *no_card = true;
    return false;
  }
  return true;
}

void ReleaseCardController(CardControllerLink& link, const CardScanState& s) {
  clear_run_mark(link, s.ControllerKind);
  link.ReleaseCardDevices();
}

// The sums cover the space above the reserve. One drive of 10000 MB with 6000 MB free adds 8000
// and 4000, so the result is 100 - 4000 * 100 / 8000 = 50.
int CheckRecordDrives(int32_t& drive_mask, uint64_t& usable_free_mb, RecordDriveSpace* kept,
                      std::vector<SmallDrive>* too_small) {
  constexpr uint64_t kReserve = 2000;
  uint64_t total = 0, free = 0;
  uint32_t mask = static_cast<uint32_t>(drive_mask);
  for (int bit = 2; bit <= 25; ++bit) {
    if (!(mask >> bit & 1)) continue;
    const char letter = char('A' + bit);
    if (plat::drive_type(letter) != plat::DriveType::Fixed) {
      mask &= ~(1u << bit);
      continue;
    }
    auto space = plat::disk_space(letter);
    // A drive whose space cannot be read keeps its bit in the mask but adds nothing to the sums.
    if (!space) continue;
    const uint64_t total_mb = space->total / 1048576;
    const uint64_t free_mb = space->free / 1048576;
    if (total_mb < kReserve) {
      mask &= ~(1u << bit);
      if (too_small) too_small->push_back({letter, total_mb});
      continue;
    }
    if (free_mb > kReserve) {
      total += total_mb - kReserve;
      free += free_mb - kReserve;
    }
  }
  drive_mask = static_cast<int32_t>(mask);
  if (kept) *kept = {total, free};
  // Guards the division below; the mask and the kept totals have already been handed back.
  if (total == 0) {
    usable_free_mb = 0;
    return 0;
  }
  usable_free_mb = free;
  return int(100 - free * 100 / total);
}

std::string SmallDriveLine(const SmallDrive& d) {
  return std::string("Drive ") + d.letter + ": is not recorded on: its " + std::to_string(d.total_mb) +
         " MB in all are less than the 2000 MB reserve a recording drive keeps free";
}

bool CrashFlagSet() {
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOptionsKey, false);
  if (!key) return false;
  const auto flag = key->read_dword("ExceptExit");
  return flag && *flag != 0;
}

bool UpdateCrashFlag(bool closing, CardControllerLink& link, int dog_chip, Journal& journal) {
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOptionsKey, true);
  if (!key) return false;
  if (closing) {
    key->write_dword("ExceptExit", 0);
    return false;
  }
  // The old value must be read before 1 is written below, or every start would look like one after
  // a crash. A missing value counts as a normal end.
  const auto flag = key->read_dword("ExceptExit");
  const bool abnormal = flag && *flag != 0;
  if (abnormal) {
    const int32_t status = link.ReadControllerStatus(dog_chip);
    const int text = status < 0 ? kJtCrashStatusUnreadable : status == 85 ? kJtCrashStatus85 : kJtCrashStatusOther;
    journal.WriteJournalLine(kUnloginUser, TextByNumber(text));
  }
  key->write_dword("ExceptExit", 1);
  return abnormal;
}

}  // namespace rec
