/*
 * Mirrors volumes onto a slider and back, and starts the outside settings and housekeeping
 * programs. A settings start gathers the camera masks, puts them with the window number and the
 * operator's name into one command line, and runs it. The journal text is requested before the
 * run, so a start that fails has its text too. Arguments are told apart by place, so none may be
 * left out.
 */
#include "recstation/app/volume_utility.h"

#include <algorithm>

#include "platform/files.h"
#include "recstation/app/program_slots.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"
#include "recstation/state/shared_routines.h"

namespace rec {

// 69631 is 4096 + 65535, which turns the range upside down: volume 65535 stands at 4096, volume
// 4096 at 65535. Volumes below 4096 share the bottom, so volume 0 comes back from VolumeOfSlider
// as 4096.
int VolumeSliderPosition(uint16_t volume) {
  return std::clamp(69631 - int(volume), kVolumeSliderMin, kVolumeSliderMax);
}

uint16_t VolumeOfSlider(int position) {
  return uint16_t(69631 - std::clamp(position, kVolumeSliderMin, kVolumeSliderMax));
}

// Without channels both masks are 0. Camera 33 sets bit 0 of the second mask; camera 32 alone
// makes the first print as -2147483648.
std::pair<int32_t, int32_t> UtilityCameraMasks(const ChannelControl* channels) {
  uint32_t low = 0, high = 0;
  if (channels) {
    for (int n = 1; n <= kCameras; ++n) {
      const uint8_t st = channels->CameraState(n);
      if (st != kCameraUsable && st != kCameraNotActive) continue;
      if (n <= 32)
        low |= 1u << (n - 1);
      else
        high |= 1u << (n - 33);
    }
  }
  return {int32_t(low), int32_t(high)};
}

namespace {

// The operator sits between other arguments: a name that is empty or holds
// a blank or a quote is written in quotes, so that the arguments after it
// keep their places when the line is split again.
std::string operator_argument(std::string_view name) {
  if (!name.empty() && name.find_first_of(" \t\"") == std::string_view::npos) return std::string(name);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : name) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Two backslashes before a quote become five: the two already copied, two to double them and
      // one to escape the quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  // Doubled, or the last one would escape the closing quote.
  out.append(backslashes, '\\');
  return out + "\"";
}

}  // namespace

std::string UtilitySettingsLine(int kind, std::string_view folder, plat::Hwnd main_window,
                                std::pair<int32_t, int32_t> masks, std::string_view operator_name) {
  const char* program = kind == kRecordingSettings ? "Tapeplan.exe"
                        : kind == kOptionSettings  ? "Prefdesk.exe"
                                                   : "Lensdesk.exe";
  return std::string(folder) + "\\" + program + " " + std::to_string(main_window) + " " +
         std::to_string(masks.first) + " 1325 " + std::to_string(kind) + " " + operator_argument(operator_name) +
         " 64 " + std::to_string(masks.second) + " 0 0";
}

std::string UtilityHousekeepingLine(std::string_view folder) {
  return std::string(folder) + "\\Housekeeping.exe Kos";
}

void UtilityActions::Opening() { s_.journal_text(93); }

bool UtilityActions::StartSettings(int kind) {
  // Keeps kind inside kJournal, whose entry 0 is a filler.
  if (kind < kCameraSettings || kind > kOptionSettings) return false;
  static constexpr int kJournal[] = {0, 97, 98, 100};
  s_.journal_text(kJournal[kind]);
  return s_.run(UtilitySettingsLine(kind, plat::program_dir(), s_.main_window, UtilityCameraMasks(s_.channels),
                                    s_.operator_name()))
      .has_value();
}

bool UtilityActions::StartHousekeeping() {
  // Asked before the run, while the new copy cannot yet be counted.
  s_.journal_text(ProgramRunning(kHousekeepingClass) ? kJtHousekeepingBroughtFront : kJtHousekeepingStarted);
  return s_.run(UtilityHousekeepingLine(plat::program_dir())).has_value();
}

std::string UtilityActions::About() {
  if (!s_.journal) return resource_module().about_text();
  return ShowAboutBox(*s_.journal, s_.operator_name());
}

void UtilityActions::Closing() { s_.journal_text(99); }

}  // namespace rec
