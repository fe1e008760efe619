// Start-up and shut-down routines around the cards: the scan that counts the
// cards and their controller and sets the controller's run mark, the check
// of the recording drives, the crash flag "ExceptExit", and the start state
// of the per-card records.
//
// The card controller is reached through CardControllerLink (the two-wire
// link over the cards' pins); the routines here only use its commands.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recstation/devices/card_scan.h"

namespace rec {

class Journal;

// The scan; false when the driver is absent (silently) or no card is
// present (message text 79, caption 66, shown by the caller when
// *no_card is set). The run mark is cleared and the windows released then.
bool StartupScan(CardControllerLink& link, CardScanState& s, bool* no_card = nullptr);
// Clears the run mark and releases the card windows.
void ReleaseCardController(CardControllerLink& link, const CardScanState& s);

// The share of the usable recording space in use, 0..100 (0 when no drive
// is usable). Drive bits (2 = C: .. 25 = Z:) of drives that are not fixed or
// smaller than 2000 MB are cleared; usable_free_mb receives the free
// megabytes above the 2000 MB reserve of each drive.
// too_small, when given, receives each drive cleared for being smaller than
// the reserve, with its size in megabytes.
struct RecordDriveSpace {
  uint64_t total_mb = 0;  // usable, the reserve taken off
  uint64_t free_mb = 0;
};
struct SmallDrive {
  char letter = 0;
  uint64_t total_mb = 0;
};
int CheckRecordDrives(int32_t& drive_mask, uint64_t& usable_free_mb, RecordDriveSpace* kept = nullptr,
                      std::vector<SmallDrive>* too_small = nullptr);
// The error-log line of a drive left out for being smaller than the reserve.
std::string SmallDriveLine(const SmallDrive& d);

// The crash flag "ExceptExit" under the options key. At start (closing
// false): reads it; when it was set, reads the controller status through
// video chip dog_chip (the watchdog card, DogInCard) and journals text 139
// (status 85), 140 (another status) or 141 (status unreadable) as "UNLOGIN";
// then sets it. At close: clears it. Returns whether the last run ended
// abnormally.
bool UpdateCrashFlag(bool closing, CardControllerLink& link, int dog_chip, Journal& journal);
// The crash flag as it stands, without touching it: before UpdateCrashFlag
// runs at start it says whether the last run ended abnormally (false when
// it is missing or cannot be read).
bool CrashFlagSet();

}  // namespace rec
