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

namespace rec {

class Journal;

// The card controller link's commands as the start-up uses them.
class CardControllerLink {
 public:
  virtual ~CardControllerLink() = default;
  virtual int32_t ScanCardDevices() = 0;  // 0 done, -1 driver absent
  virtual uint8_t VideoChipCount() = 0;
  virtual uint8_t ProcessorCount() = 0;
  virtual std::string ReadControllerVersion(int device, int kind) = 0;
  virtual int32_t SetRunMark(int device, uint8_t value) = 0;
  virtual int32_t SetRunState(int device, uint8_t value) = 0;
  virtual int32_t ReadControllerStatus(int device) = 0;  // 0..255, or negative
  virtual bool ReleaseCardDevices() = 0;
  // How card n presents itself: a card of one processor, of four, or none;
  // its identity text (model at offsets 3-4, capability byte at offset 5).
  enum class CardSpan { None, One, Four };
  virtual CardSpan IdentifyCard(int card, std::string& identity) = 0;
};

inline constexpr int kMaxCards = 16;
inline constexpr const char* kNewControllerVersion = "VerP.1";

struct CardRecord {
  bool present = false;
  uint16_t model = 0;
  std::string identity;
  bool watchdog_capable = false;
  bool alarm_io_capable = false;
  uint8_t capability = 0;
  int32_t AlarmIoKind = 0;
};

struct CardScanState {
  int CardCount = 0;
  int VideoChips = 0;
  int ControllerKind = 0;  // 0 none, 1 older (run mark), 2 "VerP.1" (run state)
  std::array<CardRecord, kMaxCards + 1> cards{};  // 1..16
  // The controller status read from video chip 1 before this run wrote its
  // own mark (negative when unreadable or when there is no chip).
  int32_t previous_status = -1;
};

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
int CheckRecordDrives(int32_t& drive_mask, uint64_t& usable_free_mb);

// The crash flag "ExceptExit" under the options key. At start (closing
// false): reads it, journals text 139 (status 85), 140 (another status) or
// 141 (status unreadable) as "UNLOGIN" when it was set, then sets it. At
// close: clears it. Returns whether the last run ended abnormally.
bool UpdateCrashFlag(bool closing, const CardScanState& s, Journal& journal);
// The crash flag as it stands, without touching it: before UpdateCrashFlag
// runs at start it says whether the last run ended abnormally (false when
// it is missing or cannot be read).
bool CrashFlagSet();

}  // namespace rec
