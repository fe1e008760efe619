// The recorder's file names and folder tree as the playback program reads them:
// <d>:\Vql-Video\Image\<computer>\<camera>\<yyyymmdd>\<L>-<hhmmss>-<hhmmss>-<nnnnn>.AVI
// The frame count has five digits at least and more for a recording of more
// than 99,999 pictures (up to the ten digits of a 32-bit count).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace reeldesk {

// The shortest and the longest name a finished recording can have.
inline constexpr size_t kShortestRecordingName = 25, kLongestRecordingName = 30;
// A name of a finished recording's length (the length alone).
inline bool has_recording_name_length(std::string_view name) {
  return name.size() >= kShortestRecordingName && name.size() <= kLongestRecordingName;
}
// A finished recording's name: 25 to 30 characters, an event letter A, P, R
// or S, start and stop times, a frame count of five digits or more and ".avi"
// (any case).
bool is_finished_recording_name(std::string_view name);
// The frame count of a name of a finished recording's shape ("-" and digits
// between the stop time and ".avi"): its digits, or empty.
std::string_view recording_name_count(std::string_view name);
// A folder <d>:\Vql-Video\Image\<computer>\<camera>\<yyyymmdd> with a real date.
bool is_recording_day_folder(std::string_view win_folder);
// Splits a Windows path at its backslashes (empty parts dropped).
std::vector<std::string> split_path(std::string_view win_path);
// Splits text into lines (CR LF or LF); a last line without an end counts.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace reeldesk
