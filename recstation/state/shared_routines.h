// Routines the whole recorder shares: the computer name, special folders,
// schedule time tests, snapshots, the wave-out volume, power actions and the
// about text.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace rec {

class CardCalls;
class Journal;

inline constexpr const char* kDefaultComputerName = "TKX5100";
inline constexpr const char* kPhotoDir = "C:\\Vql-Video\\Photo";
inline constexpr const char* kVersionText = "V5.3.2K";

// The machine's name, at most 16 characters; "TKX5100" when there is none.
std::string ReadComputerName();

// Shell special folders by number, without a trailing backslash: 20 Fonts,
// 21 Templates, 36 Windows; "" for others.
std::string SpecialFolderPath(int folder_id);

bool IsWeekend(const plat::LocalTime& now);
bool IsWeekend();
// now in minutes of the day against [start, end]: end > start: start <= now
// <= end; end == start: equal_case; end < start (crossing midnight): now >=
// start or now <= end.
bool InTimeWindow(uint16_t start_minute, uint16_t end_minute, bool equal_case,
                  const plat::LocalTime& now);
bool InTimeWindow(uint16_t start_minute, uint16_t end_minute, bool equal_case);

// "C:\Vql-Video\Photo\<camera>-<yyyyMMdd>-<hhmmss>.bmp"
std::string SnapshotFileName(int camera, const plat::LocalTime& t);

// Saves the camera's picture through the capture-card library (card and
// channel of the camera), making the photo folder when it is missing. The
// name taken stays as last_snapshot(); the call's result is ignored.
void TakeSnapshot(CardCalls& calls, int camera, uint16_t card, uint16_t channel);
std::string last_snapshot();

// Both channels of the first wave-out device; the mixer's own result (false
// when there is no device or it refused).
bool SetWaveOutVolume(uint16_t volume);
// The right channel's volume, 0 when it cannot be read.
uint16_t GetWaveOutVolume();

// Always true here: the user may power the machine off.
bool EnableShutdownPrivilege();
bool PowerOffMachine();
bool RebootMachine();

// The about box's text: journal text 102 is written first; "" when the
// resource module is missing.
std::string ShowAboutBox(Journal& journal, std::string_view user);

}  // namespace rec
