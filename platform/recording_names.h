// The folder names of the recording tree, whose folders are
// X:\Vql-Video\Image\<computer>\<camera>\<date>: the recorder and the remote client name a computer's and
// a camera's folder by these routines alone, so that one camera's recordings
// lie in one folder whichever program made them, and the playback and
// housekeeping programs list it once.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// A camera title or computer name made fit to be one folder name: \ / : * ?
// " < > | and control characters become "_", and so does "=", which parts
// the two paths of a line of the rename queue ("old=new"); trailing dots and
// blanks go, and a name left empty, "." or ".." becomes fallback. Names that
// are valid folder names already stay as they are (leading blanks and dots
// too). UTF-8 stays whole: only single bytes below 0x80 are replaced.
std::string clean_folder_name(std::string_view name, std::string_view fallback);

// The folder of a camera's recordings: its title made fit (clean_folder_name,
// fallback for one that leaves nothing). A title longer than a folder name
// can hold keeps its beginning, cut on a whole character, and ends in
// "~<camera>", so that cameras whose long titles begin alike keep folders of
// their own.
std::string camera_folder_name(std::string_view title, std::string_view fallback, int camera);

}  // namespace plat
