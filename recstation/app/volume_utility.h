// The volume dialog's slider mapping and the utility form's actions: the
// three outside settings programs (cameras, recording, options) and the
// housekeeping program, each started with its command line after its
// journal line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "recstation/app/dialog_services.h"

namespace rec {

// The slider runs from 4096 (top, loudest) to 65535 (bottom, quietest).
inline constexpr int kVolumeSliderMin = 4096;
inline constexpr int kVolumeSliderMax = 65535;
inline constexpr int kVolumeSliderTag = 99;
// Where the slider stands for a volume (clamped to the range).
int VolumeSliderPosition(uint16_t volume);
// The volume a slider position sets.
uint16_t VolumeOfSlider(int position);

enum SettingsKind : int { kCameraSettings = 1, kRecordingSettings = 2, kOptionSettings = 3 };

// Bit n-1 of the first mask for cameras n = 1..32, bit n-33 of the second
// for 33..64, set for a camera on a present card, active or not.
std::pair<int32_t, int32_t> UtilityCameraMasks(const ChannelControl* channels);
// "<folder>\Lensdesk.exe <main> <mask1> 1325 <kind> <operator> 64 <mask2> 0 0"
// (Tapeplan.exe for kind 2, Prefdesk.exe for kind 3).
std::string UtilitySettingsLine(int kind, std::string_view folder, plat::Hwnd main_window,
                                std::pair<int32_t, int32_t> masks, std::string_view operator_name);
// "<folder>\Housekeeping.exe Kos"
std::string UtilityHousekeepingLine(std::string_view folder);

class UtilityActions {
 public:
  explicit UtilityActions(const RecorderServices& services) : s_(services) {}
  // The utility button: journal text 93 (the form is then shown modally).
  void Opening();
  // Journal text 97, 98 or 100, then the settings program of the kind;
  // true when the program started.
  bool StartSettings(int kind);
  // Journal text 101 (103 when a housekeeping program runs, whose running
  // copy the start brings to the front), then the housekeeping program;
  // true when it started.
  bool StartHousekeeping();
  // The about text (journal text 102 first).
  std::string About();
  // Journal text 99.
  void Closing();

 private:
  RecorderServices s_;
};

}  // namespace rec
