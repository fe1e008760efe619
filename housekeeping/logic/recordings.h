// The recording tree as the housekeeping program sees it: the chained
// server, camera and date lists of a page, the fixed-column file-list lines
// and their parsing back into paths, and the safe deletion of recordings
// with the pruning of folders that became empty.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace housekeeping {

inline constexpr char kAll[] = "All";

// "yyyymmdd" -> "yyyy/mm/dd"; any other length gives "".
std::string FormatDateFolder(std::string_view folder);
// "yyyy/mm/dd" -> "yyyymmdd" (bytes 1-4, 6-7, 9-10); shorter texts give what they hold.
std::string DateFolderOf(std::string_view shown);
// A field of width + 1 bytes (code page 936 bytes): trimmed, padded after
// (left) or before (right), cut to width - 3 bytes and "..." when longer.
std::string PadField(std::string_view text, int width, bool left);
// The same field of a UTF-8 text, measured in the bytes its code page 936
// form takes (a character code page 936 cannot hold takes one) and cut at a
// whole character, the text kept as it is: what the window shows.
std::string PadShownField(std::string_view text, int width, bool left);
// "ALM", "PRE", "REC", "SCH" or "OTH" for a file name's first letter.
std::string EventText(char letter);
// One file-list line (code page 936 bytes); camera and name are UTF-8 as on disk.
std::string FormatFileLine(char drive, std::string_view camera, std::string_view date_folder,
                           uint64_t size, std::string_view name);

// The list's header line (UTF-8): the column titles camera, date, file name,
// event, size (right-aligned over the sizes) and device, in the columns of
// FormatFileLine.
std::string FormatHeaderLine(std::string_view camera, std::string_view date, std::string_view name,
                             std::string_view event, std::string_view size, std::string_view device);

struct ParsedLine {
  std::string camera;  // UTF-8
  std::string folder;  // yyyymmdd
  std::string name;    // UTF-8
  char drive = 0;
  std::string path;    // ":\Vql-Video\Image\<server>\<camera>\<folder>\" (drive letter goes in front)
};
// A line and the server name back into its parts; staging drops the colon.
ParsedLine ParseFileLine(std::string_view server, std::string_view line, bool staging = false);
// The kilobyte size of a line (bytes 70 to 84), 0 when it holds no number.
int64_t LineSizeKB(std::string_view line);

// The event letters of the checked boxes, in the order A, R, P, S.
std::string EventLetters(bool alarm, bool prealarm, bool instant, bool schedule);

// One listed recording: its shown line and its full location beside it (a
// camera name cut in the line still finds its file).
struct FileLine {
  std::string line;  // code page 936
  char drive = 0;
  std::string server, camera, folder, name;  // UTF-8 as on disk
  uint64_t size = 0;
  int64_t kb() const { return static_cast<int64_t>(size / 1024); }
  std::string file_path() const;  // "D:\Vql-Video\Image\srv\cam\20030415\A-...AVI"
  std::string dir_path() const;   // the same up to and including the last '\'
};
// A line as the window shows it (UTF-8): the columns of its code page 936
// line, camera and name as they are on disk, also where code page 936 has
// no character for them.
std::string ShownFileLine(const FileLine& l);

// The chained lists of a page over every drive C to Z of the wanted type.
class RecordingTree {
 public:
  explicit RecordingTree(plat::DriveType wanted) : wanted_(wanted) {}
  plat::DriveType wanted() const { return wanted_; }
  void set_wanted(plat::DriveType t) { wanted_ = t; }

  std::vector<std::string> Servers() const;
  // Cameras of a server, then "All" when there is any.
  std::vector<std::string> Cameras(std::string_view server) const;
  // Shown dates (yyyy/mm/dd) of a camera or of "All" cameras, then "All".
  std::vector<std::string> Dates(std::string_view server, std::string_view camera) const;
  // Finished recordings of the chosen camera(s) and date(s) whose letter is
  // among the letters: grouped by drive, camera, date, then file order.
  std::vector<FileLine> Files(std::string_view server, std::string_view camera,
                              std::string_view date, std::string_view letters) const;
  // The links the lists passed over (a link in the tree leads out of it and
  // is never followed), each once: those found since the last call.
  std::vector<std::string> TakeLinksFound();

 private:
  // The entries of a folder of the tree as they stand; links are noted.
  std::vector<plat::DirEntry> entries(const std::string& win_dir, std::string_view pattern) const;
  std::vector<std::string> sub_dirs(const std::string& win_dir) const;
  std::string drives() const;
  std::vector<std::string> chosen_cameras(std::string_view server, std::string_view camera) const;
  plat::DriveType wanted_;
  mutable std::vector<std::string> links_;
  size_t links_told_ = 0;
};

// True for a set name that is one folder name: not empty, no separator or
// character Windows refuses in a name, no "..", no blank at either end and
// no dot at its end (dots and blanks inside are kept: 192.168.1.20Backup_001).
bool ValidSetName(std::string_view name);
// Why a set name is refused, in words for the user ("it ends with a dot");
// "" for a valid one.
std::string SetNameFault(std::string_view name);

// Where a Windows path lies in a recording tree: "X:\Vql-Video\Image\..."
// with no link on the way out of the tree. Returns the host path of the
// tree's "Image" folder when the path is inside it.
bool InsideRecordingTree(std::string_view win_path);

enum class DeleteResult { Deleted, Missing, OutsideTree, InUse, Failed };
std::string_view DeleteResultText(DeleteResult r);
// Deletes one recording: only a regular file (not a link) inside a recording
// tree that the recorder does not hold open for writing.
DeleteResult DeleteRecording(std::string_view win_path);
// Removes the date, camera and server folders above a deleted file while
// they are empty; never the tree's "Image" folder, never through a link.
void PruneEmptyFolders(std::string_view folder_with_slash);

}  // namespace housekeeping
