// The alarm receiver's options, kept in "Alarm_Option.Ini" in the Windows
// folder, section ALARM.
#pragma once
#include <optional>
#include <string>

namespace bellwatch {

constexpr const char* kOptionFile = "Alarm_Option.Ini";
constexpr const char* kOptionSection = "ALARM";

struct AlarmOptions {
  bool Auto_Link = true;           // start the remote client for each alarm that starts
  bool Play_Alarm_Audio = false;   // a WAV file in place of the beep
  std::string Alarm_Audio_File;    // the WAV file
  bool CAN_SEND = false;           // forward each record
  std::string SEND_WINS = "-";     // title of the window that receives forwarded alarms
  bool operator==(const AlarmOptions&) const = default;
};

// The ini file's Windows path.
std::string option_file_path();
// The five keys with their defaults; without a wave-out device the WAV
// sound is off.
AlarmOptions LoadAlarmOptions();
// What is wrong with the ini file when it stands there but its options
// cannot be taken from it (a folder or a pipe in its place, a file that
// cannot be read, one larger than any settings file, an empty one, one
// without its section), with what the options fall back to; nullopt when
// it is sound or missing (a new site has none until the first "Ok").
std::optional<std::string> AlarmOptionsDamage();
// Writes all five keys, making the Windows folder (and its drive's folder)
// when missing; nullopt when written, else the system's reason why not.
std::optional<std::string> SaveAlarmOptions(const AlarmOptions& o);

}  // namespace bellwatch
