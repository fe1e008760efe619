// Folders and files of a tree walked one level at a time from the drive's
// folder without following a symbolic link anywhere below it: what is made,
// looked at or renamed this way is inside the drive, whatever another
// program has put into the tree.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace plat {

// The device and inode of a file: which file a name holds. An inode is
// given again once its file is deleted and closed; while the file is open
// (as a recording is while it is written) no other file has it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Opens the folder win_dir (its drive's folder itself is opened as it is;
// every level below must be a real folder): a descriptor (O_PATH) the
// caller closes, or -1 with errno (ENOTDIR for a link or a file, ENOENT).
// Names are found without regard to case, as host_path finds them.
int open_directory_nofollow(std::string_view win_dir);

// Makes every missing folder of win_dir below its drive's folder. A level
// that is a symbolic link is removed and made a real folder; its Windows
// path is added to replaced_links. False when a level cannot be made (or is
// something else than a folder or a link).
bool make_directories_nofollow(std::string_view win_dir, std::vector<std::string>* replaced_links);

// A hold on the folders of a path while a file is made in them: every level
// it holds is left alone by remove_empty_directory_nofollow (in this program
// or another), so that a clean-up of empty folders cannot remove a folder
// between its making and the making of the file in it. Moved, never copied;
// given up when it ends. Taken by make_directories_held.
class FolderHold {
 public:
  FolderHold() = default;
  FolderHold(FolderHold&& o) noexcept;
  FolderHold& operator=(FolderHold&& o) noexcept;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  ~FolderHold();
  // Gives the folders up (the file is made, or will not be).
  void release();

 private:
  friend std::optional<FolderHold> make_directories_held(std::string_view, std::vector<std::string>*);
  std::vector<int> fds_;
};

// make_directories_nofollow that holds every level below the drive's folder
// (found or made) until the hold ends: the folders and the file made in them
// next are one step that no clean-up of empty folders splits. A level removed
// between its making and its hold is made again. nullopt when a level cannot
// be made.
std::optional<FolderHold> make_directories_held(std::string_view win_dir, std::vector<std::string>* replaced_links);

// Removes the folder win_dir, reached with no link followed, when it is empty
// and no FolderHold holds it. False (nothing removed) when it is not empty
// (errno ENOTEMPTY), held (EBUSY), a link or no folder, or missing.
bool remove_empty_directory_nofollow(std::string_view win_dir);

// The file at win_path, when every level to it is a real folder and the
// entry is a regular file (not a link); else nullopt.
std::optional<FileIdentity> file_identity_nofollow(std::string_view win_path);

// A hold on one file (no link), taken where it is found, that stays with
// the file wherever it or a folder above it is moved: it tells whether the
// file still has a name anywhere and where that is now. Moved, never copied.
// While it lives the file is marked as held (is_held below): its maker is
// still at work on it, even after its writer has closed it.
class FileHold {
 public:
  // The file at win_path, walked as file_identity_nofollow walks it.
  static std::optional<FileHold> take(std::string_view win_path);
  FileHold(FileHold&& o) noexcept;
  FileHold& operator=(FileHold&& o) noexcept;
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  ~FileHold();
  FileIdentity identity() const { return id_; }
  // False once the file's last name is deleted.
  bool still_named() const;
  // Where the file is now: its Windows path when that lies on a drive,
  // else its host path; "" when it has no name.
  std::string place() const;

 private:
  explicit FileHold(int fd, FileIdentity id) : fd_(fd), id_(id) {}
  int fd_ = -1;
  FileIdentity id_;
};

// True while a FileHold holds the file at win_path (in this program or
// another): it is still being finished, so tools that erase or rename files
// leave it alone. A file left by a program that ended is held by nobody.
bool is_held(std::string_view win_path);

// What holds the name win_path, looked at without following a link (the
// levels to it walked as above; a level that is no real folder, or a name
// that is free, gives None).
enum class NameHolder { None, File, FileWithSecondName, Link, DanglingLink, Folder, Other };
NameHolder name_holder_nofollow(std::string_view win_path);

// Renames the file `from` to the name `to_name` in the same folder, only
// while `from` is still the file `id` (walked as above); never replaces an
// entry of the new name.
enum class IdentifiedRename { Renamed, NotThere, Failed };
IdentifiedRename rename_identified_file(std::string_view from, std::string_view to_name, FileIdentity id);

// The entries of the folder win_dir matching the pattern, as list_directory
// gives them, the folder reached as open_directory_nofollow reaches it. Each
// entry is taken as it stands: a link is an entry with is_link set (its own
// size and time, is_dir false), never what it leads to. Empty when the folder
// cannot be reached so. For walks that delete or move what they find.
std::vector<DirEntry> list_directory_nofollow(std::string_view win_dir, std::string_view pattern = "*");

// DeleteFile for a walk that must stay in its tree: the file is removed only
// when every level to it is a real folder and the entry is a regular file.
// False with errno ELOOP when a link stands on the way or in the file's
// place (nothing is removed then), ENOENT when it is missing, EISDIR for a
// folder.
bool delete_file_nofollow(std::string_view win_path);

// The disk-space erase: removes the file at win_path, reached as
// delete_file_nofollow reaches it, only when nobody is at work on it: no
// writer holds its write lock (File::lock_write) and no FileHold holds it.
// The look and the removal are one step against a writer: a read lock is
// held across them, so a writer that has just made the file and takes its
// lock with a wait finds it removed (File::named) rather than writing on,
// unseen, into a file with no name. Failed leaves errno as
// delete_file_nofollow does.
enum class EraseIfUnused { Erased, InUse, Failed };
EraseIfUnused erase_file_if_unused_nofollow(std::string_view win_path);

// MoveFile the same way: both folders reached with no link followed, the
// source a regular file (errno ELOOP when a link stands on either way or in
// the source's place); never replaces an entry of the new name. A change of
// case alone renames the entry.
bool rename_file_nofollow(std::string_view from, std::string_view to);

}  // namespace plat
