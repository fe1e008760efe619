/*
 * Gives the recorder thin helpers over the platform layer, adding defaults, path clean-up and time
 * arithmetic of its own. The only state kept here is the last snapshot name, shared between
 * threads under its own mutex; the about text also draws on the loaded resource module.
 */
#include "recstation/state/shared_routines.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/power.h"
#include "platform/sound.h"
#include "recstation/devices/card_calls.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {
std::mutex g_snapshot_mu;
std::string g_last_snapshot;
}  // namespace

std::string ReadComputerName() {
  // The platform keeps 15 bytes of code page 936, whole characters: fewer
  // than the 16 characters the name has room for.
  std::string name = plat::net::computer_name();
  if (name.empty()) return kDefaultComputerName;
  return name;
}

// Trailing backslashes go only while the path is longer than three characters, so a drive root
// such as "C:\" keeps its own.
std::string SpecialFolderPath(int folder_id) {
  std::string p;
  switch (folder_id) {
    case 20: p = plat::fonts_dir(); break;
    case 21: p = plat::templates_dir(); break;
    case 36: p = plat::windows_dir(); break;
    default: return {};
  }
  while (p.size() > 3 && p.back() == '\\') p.pop_back();
  return p;
}

bool IsWeekend(const plat::LocalTime& now) { return now.weekday == 0 || now.weekday == 6; }
bool IsWeekend() { return IsWeekend(plat::local_time()); }

bool InTimeWindow(uint16_t start, uint16_t end, bool equal_case, const plat::LocalTime& t) {
  const int now = t.hour * 60 + t.minute;
  if (end > start) return start <= now && now <= end;
  if (end == start) return equal_case;
  // A window of 22:00 to 06:00 is 1320 to 360: 23:30 (1410) passes the first test, 05:00 (300) the
  // second, and noon (720) neither.
  return now >= start || now <= end;
}
bool InTimeWindow(uint16_t start, uint16_t end, bool equal_case) {
  return InTimeWindow(start, end, equal_case, plat::local_time());
}

std::string SnapshotFileName(int camera, const plat::LocalTime& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "C:\\Vql-Video\\Photo\\%d-%04d%02d%02d-%02d%02d%02d.bmp", camera,
                t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

void TakeSnapshot(CardCalls& calls, int camera, uint16_t card, uint16_t channel) {
  if (!plat::directory_exists(kPhotoDir)) plat::create_directory(kPhotoDir);
  const std::string name = SnapshotFileName(camera, plat::local_time());
  {
    // The name is stored before the save, so it stays even if the save fails. The lock ends before
    // the card call, so last_snapshot does not wait for the card.
    std::lock_guard lk(g_snapshot_mu);
    g_last_snapshot = name;
  }
  calls.Save_Video_To_Bmp(card, channel, name);
}

std::string last_snapshot() {
  std::lock_guard lk(g_snapshot_mu);
  return g_last_snapshot;
}

bool SetWaveOutVolume(uint16_t volume) {
  // The low word is the left channel and the high word the right: 0x8000 becomes 0x80008000.
  return plat::set_wave_out_volume(uint32_t(volume) << 16 | volume);
}

uint16_t GetWaveOutVolume() {
  auto v = plat::wave_out_volume();
  return v ? uint16_t(*v >> 16) : 0;
}

bool EnableShutdownPrivilege() { return true; }
bool PowerOffMachine() { return plat::power_off(); }
bool RebootMachine() { return plat::reboot(); }

std::string ShowAboutBox(Journal& journal, std::string_view user) {
  // Written before the loaded test, so the request is journalled even without a module; the text
  // is then empty.
  journal.WriteJournalLine(user, TextByNumber(102));
  if (!resource_module().loaded()) return {};
  std::string text = resource_module().about_text();
  return text.empty() ? std::string(kVersionText) : std::string(kVersionText) + "\n" + text;
}

}  // namespace rec
