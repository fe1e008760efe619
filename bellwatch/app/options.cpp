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

std::optional<std::string> AlarmOptionsDamage() {
  const std::string file = option_file_path();
  // The folder's own entry tells what stands at the name, whatever its kind
  // and the case of its name.
  const auto entries = plat::list_directory(plat::windows_dir(), kOptionFile);
  if (entries.empty()) return std::nullopt;
  std::string what;
  std::optional<std::string> bytes;
  const uint64_t size = plat::file_exists(file) ? plat::file_size(file).value_or(0) : 0;
  if (entries.front().is_dir) {
    what = "is a folder, not a settings file";
  } else if (!plat::file_exists(file)) {
    what = "is not a regular file";
  } else if (size > plat::kMaxSettingsFileBytes) {
    what = "is " + std::to_string(size) + " bytes, more than a settings file holds (" +
           std::to_string(plat::kMaxSettingsFileBytes) + ")";
  } else if (errno = 0; !(bytes = plat::read_file(file, plat::kMaxSettingsFileBytes))) {
    what = "cannot be read (" + reason_of(errno) + ")";
  } else if (bytes->empty()) {
    what = "is empty";
  } else if (!plat::IniFile(file).section_exists(kOptionSection)) {
    what = std::string("holds no section [") + kOptionSection + "]";
  } else {
    return std::nullopt;
  }
  const AlarmOptions d;
  return file + " " + what + "; the options are at their defaults: auto connect " + (d.Auto_Link ? "on" : "off") +
         ", the " + (d.Play_Alarm_Audio ? "WAV file" : "beep") + ", and alarms are " +
         (d.CAN_SEND ? "" : "not ") + "forwarded";
}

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
