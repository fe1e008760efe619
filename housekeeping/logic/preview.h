// Playing a recording for the pages' "Preview" buttons: the system's own
// player ("Mplayer2.exe" as the site maps it, given the recording's Windows
// path), else Debian's ffplay (of the ffmpeg package, given the host path,
// decoding the recordings' MPEG-4 pictures whatever their stream is tagged).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace housekeeping {

// ffplay's arguments for a recording: its window titled with the
// recording's Windows path, staying open at the end as a player does.
std::vector<std::string> FfplayArgs(const std::string& host_file, const std::string& title);

// Why a recording of this system's own format can show no picture, read
// with the format's reader before a player is started on it: "" when it
// holds a picture a player can begin with, or when it is no recording of
// this format (a player says what it makes of such a file). Else the
// reason: the file ends inside its header or before its first picture, or
// its pictures are damaged.
std::string PictureFault(const std::string& recording);

struct PreviewStart {
  std::optional<int> pid;  // the player's process, when one started
  std::string player;      // which one: "Mplayer2.exe" or "ffplay"
  std::string error;       // why none started
};
// Starts a player on the recording (a Windows path); `player` names the
// system's player as the page gives it ("Mplayer2.exe", or that file in the
// program's folder). Its output goes to `log` (a host file).
PreviewStart StartPreview(std::string_view player, const std::string& recording, const std::string& log);

// Whether ffplay's output (its log) says it opened nothing of the recording
// (host_file, as it was given): it reports a file it cannot read ("<file>:
// Invalid data found when processing input", an empty file too) and then
// ends with exit code 0, as when the user closes its window, having shown
// no picture.
bool FfplayOpenedNothing(std::string_view output, std::string_view host_file);

}  // namespace housekeeping
