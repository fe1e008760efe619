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
// Writes all five keys, making the Windows folder (and its drive's folder)
// when missing; nullopt when written, else the system's reason why not.
std::optional<std::string> SaveAlarmOptions(const AlarmOptions& o);

}  // namespace bellwatch
