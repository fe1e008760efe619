#include "bellwatch/app/options.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/sound.h"

namespace bellwatch {

namespace {
// The system's words for an error number, as a message shows them.
std::string reason_of(int err) {
  if (err == 0) return "the system gave no reason";
  return std::strerror(err);
}
}  // namespace

std::string option_file_path() { return plat::path_join(plat::windows_dir(), kOptionFile); }

AlarmOptions LoadAlarmOptions() {
  const plat::IniFile f(option_file_path());
  AlarmOptions o;
  o.Auto_Link = f.read_bool(kOptionSection, "Auto_Link", true);
  o.Play_Alarm_Audio = f.read_bool(kOptionSection, "Play_Alarm_Audio", false);
  o.Alarm_Audio_File = f.read_string(kOptionSection, "Alarm_Audio_File", "");
  o.CAN_SEND = f.read_bool(kOptionSection, "CAN_SEND", false);
  o.SEND_WINS = f.read_string(kOptionSection, "SEND_WINS", "-");
  if (plat::wave_out_devices() == 0) o.Play_Alarm_Audio = false;
  return o;
}

std::optional<std::string> SaveAlarmOptions(const AlarmOptions& o) {
  // A new site may lack the Windows folder, or even its drive's folder: both
  // are made, and the file is written all the same.
  errno = 0;
  if (!plat::create_directories(plat::windows_dir())) return reason_of(errno);
  plat::IniFile f(option_file_path());
  // Each key on its own: the first that fails stops, with the system's reason.
  errno = 0;
  if (!f.write_bool(kOptionSection, "Auto_Link", o.Auto_Link) ||
      !f.write_bool(kOptionSection, "Play_Alarm_Audio", o.Play_Alarm_Audio) ||
      !f.write_string(kOptionSection, "Alarm_Audio_File", o.Alarm_Audio_File) ||
      !f.write_bool(kOptionSection, "CAN_SEND", o.CAN_SEND) ||
      !f.write_string(kOptionSection, "SEND_WINS", o.SEND_WINS))
    return reason_of(errno);
  return std::nullopt;
}

}  // namespace bellwatch
