#include "bellwatch/app/options.h"

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/sound.h"

namespace bellwatch {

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

bool SaveAlarmOptions(const AlarmOptions& o) {
  // The Windows folder may not exist yet on a new site: the file is made on
  // the first save all the same.
  plat::create_directories(plat::windows_dir());
  plat::IniFile f(option_file_path());
  bool ok = f.write_bool(kOptionSection, "Auto_Link", o.Auto_Link);
  ok = f.write_bool(kOptionSection, "Play_Alarm_Audio", o.Play_Alarm_Audio) && ok;
  ok = f.write_string(kOptionSection, "Alarm_Audio_File", o.Alarm_Audio_File) && ok;
  ok = f.write_bool(kOptionSection, "CAN_SEND", o.CAN_SEND) && ok;
  ok = f.write_string(kOptionSection, "SEND_WINS", o.SEND_WINS) && ok;
  return ok;
}

}  // namespace bellwatch
