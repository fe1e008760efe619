// The recorder's file names and folder tree as the playback program reads them:
// <d>:\Vql-Video\Image\<computer>\<camera>\<yyyymmdd>\<L>-<hhmmss>-<hhmmss>-<nnnnn>.AVI
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace reeldesk {

// A finished recording's name: 25 characters, an event letter A, P, R or S,
// start and stop times, a five-digit frame count and ".avi" (any case).
bool is_finished_recording_name(std::string_view name);
// A folder <d>:\Vql-Video\Image\<computer>\<camera>\<yyyymmdd> with a real date.
bool is_recording_day_folder(std::string_view win_folder);
// Splits a Windows path at its backslashes (empty parts dropped).
std::vector<std::string> split_path(std::string_view win_path);
// Splits text into lines (CR LF or LF); a last line without an end counts.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace reeldesk
