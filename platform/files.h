// Windows paths, drives and files. System code speaks Windows paths
// ("C:\Vql-Video\VqlSystem.ini"); they are mapped to host paths only here,
// at the system call: drive X lives in $VQL_ROOT/X, and every component is
// resolved without regard to case, keeping the case it was created with.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The longest name one file or folder can have, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// $VQL_ROOT, or ./var of the checkout when unset.
std::filesystem::path vql_root();

// Maps a Windows path to the host path. Relative paths are taken against the
// process's current Windows directory (default "C:\"). Returns nullopt for
// paths with "..", NUL, or characters Windows forbids in a name (<>:"|?* and
// controls; ':' only after the drive letter). Components that exist on disk
// in another case resolve to that entry; the rest keep their case. As on
// Windows, periods and spaces that end a name are dropped ("a.ini." is
// "a.ini"); a name of nothing else is refused. UNC paths
// ("\\server\share\...") are not served and give nullopt too.
std::optional<std::filesystem::path> host_path(std::string_view win_path);

// The absolute Windows form of a path ("c:/a/./b" -> "c:\a\b"; relative
// paths against the current directory), or nullopt when host_path refuses it.
// The names keep their spelling; nothing on disk is consulted.
std::optional<std::string> full_path(std::string_view win_path);
// GetLongPathName: the absolute Windows form of an existing file or folder
// with every name spelled as it is stored on disk (this platform keeps no
// short 8.3 names, so that spelling is the long form); nullopt when the path
// is refused or something on it does not exist.
std::optional<std::string> long_path_name(std::string_view win_path);
// SetCurrentDirectory / GetCurrentDirectory for the process (default "C:\").
// Setting fails when the folder does not exist.
bool set_current_dir(std::string_view win_dir);
std::string current_dir();

// Special folders as Windows paths.
std::string windows_dir();    // "C:\Windows"
std::string fonts_dir();      // "C:\Windows\Fonts" (the journal folder is its "\Sys")
std::string templates_dir();  // "C:\Windows\ShellNew"
std::string temp_dir();       // "C:\Windows\Temp"
std::string program_dir();    // the running program's folder; "C:\Vql-Video" unless $VQL_PROGRAM_DIR says otherwise
// A bare file name ("QWTM1300.ini") resolved as the ini routines do: in the Windows folder.
std::string in_windows_dir(std::string_view name);

// Path helpers on Windows path strings.
std::string path_join(std::string_view dir, std::string_view name);  // one '\' between
std::string path_parent(std::string_view win_path);
std::string path_name(std::string_view win_path);

bool file_exists(std::string_view win_path);
// The path names an existing regular file whose real place, every link on
// the way followed, lies inside the real place of the folder (for programs
// that may only start what a folder holds).
bool file_within(std::string_view win_folder, std::string_view win_path);
bool directory_exists(std::string_view win_path);
// CreateDirectory: one level; fails when the parent is missing or the name exists.
bool create_directory(std::string_view win_path);
// ForceDirectories: every missing level. Of the drives, only the one that
// holds the Windows folder is made when its folder is missing (it is there
// wherever the system runs; a new site's root may lack it), unless the site
// sets that drive absent; any other missing drive fails, as a drive that is
// not there does. On failure errno holds the system's reason.
bool create_directories(std::string_view win_path);
bool delete_file(std::string_view win_path);
// Makes a file readable and writable by its owner only (files that hold
// passwords); false when it is missing, is no regular file of its own (a link
// standing in its place is not followed), belongs to another user (said once
// on standard error: that user could read what is written) or the mode cannot
// be set.
bool restrict_to_owner(std::string_view win_path);
bool remove_directory(std::string_view win_path);  // empty folders only
// MoveFile: fails when the target exists (never replaces), or the source is missing.
bool rename_file(std::string_view from, std::string_view to);
// Writes the whole file through a temporary file and an atomic rename. A
// symbolic link standing in the file's place is refused (errno ELOOP) and
// said once on standard error, as File's modes do; an existing file's mode
// is kept.
bool replace_file_atomic(std::string_view win_path, std::string_view bytes);
// The same on a host path (the platform's own files outside the drives: ini
// and registry files, state files, the runtime folder). `mode` sets the new
// file's mode (it is set before a byte is written); without it an existing
// file's mode is kept, else the ordinary creation mode applies.
bool replace_host_file_atomic(const std::filesystem::path& host, std::string_view bytes,
                              std::optional<unsigned> mode = std::nullopt);
// Writes a whole file the user named (a Save As) on its host path: through
// a temporary file and a rename, as replace_file_atomic, except that a link
// the user's name leads through is the user's choice and is followed: the
// file it leads to is the one replaced. Only a regular file is replaced.
bool replace_user_file(const std::filesystem::path& host, std::string_view bytes);
// Appends to a host file, making it when missing, as append_file does.
bool append_host_file(const std::filesystem::path& host, std::string_view bytes);
// The whole file, when it holds at most max_bytes: a larger file (also one
// that grows past it while it is read) gives nullopt with errno EFBIG, after
// reading no more than max_bytes + 1 bytes, so that no caller takes more
// memory than it said. Each caller states what it can sensibly hold.
std::optional<std::string> read_file(std::string_view win_path, uint64_t max_bytes);
// Appends to the file, making it when missing; never through a link, nor to a
// file with a second name (File::Mode::Append).
bool append_file(std::string_view win_path, std::string_view bytes);
std::optional<uint64_t> file_size(std::string_view win_path);

struct DirEntry {
  std::string name;  // as stored on disk
  bool is_dir = false;
  uint64_t size = 0;
  int64_t mtime_unix = 0;
  bool is_link = false;  // a symbolic link (list_directory_nofollow only; is_dir then false)
};
// Entries of a folder matching a Windows wildcard ("*.avi", "A-*"; case-insensitive).
std::vector<DirEntry> list_directory(std::string_view win_dir, std::string_view pattern = "*");
// The same entries in the same order with their names and is_dir only (size
// and mtime_unix stay 0): the kind of an entry comes from the folder itself,
// so only links and entries of unknown kind are looked up one by one. For
// walks over large folders that never read a size or a time.
std::vector<DirEntry> list_directory_names(std::string_view win_dir, std::string_view pattern = "*");

// An open file (CreateFile/ReadFile/WriteFile style), moved, never copied.
//
// Every file a program names itself (logs, journals, settings, locks, state,
// a started program's output) is made and written through these modes only.
// None of them writes through a symbolic link standing in the file's place,
// and the modes for logs and secrets refuse what else must not stand there:
// the open fails with errno ELOOP (a link), EMLINK (a file with a second name:
// an append or a cut would reach the other name's file as well) or EPERM (a
// secret's file of another user, who could read it), and each refusal is said
// once per file and process on standard error; the program goes on without
// the file.
class File {
 public:
  enum class Mode {
    Read,
    ReadWrite,
    // Made or replaced (cut to nothing); never through a link (ELOOP).
    CreateAlways,
    // Made or opened as it is; the logs, journals and queues a program keeps:
    // no link, no second name.
    OpenOrCreate,
    // Made or appended to; logs, journals and queues: no link, no second name.
    Append,
    // Made only when the name is free (it never replaces a file, nor follows a link).
    CreateNew,
    // A file begun afresh under a name the program chose itself (a log, a
    // started program's output, a recording, a snapshot): made or cut to
    // nothing, never through a link nor when it has a second name (the cut
    // would reach the other name's file); the checks come before the cut.
    CreateLog,
    // Appended to, made when missing, for a file that holds secrets
    // (passwords): no link, no second name, and this user's own (another
    // user's file is refused, not taken over); made and kept readable and
    // writable by its owner only.
    AppendSecret,
    // A file the user named (a Save As, a WAV output, a backup target): made
    // or replaced. A link the user's name leads through is the user's own
    // choice and is followed; only a regular file is written.
    UserFile,
  };
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::optional<File> open(std::string_view win_path, Mode mode);
  // The same on a host path, for the platform's files outside the drives
  // ($VQL_ROOT's own logs and locks, the runtime folder, a started program's
  // output). `perms` is the mode a new file is made with (before the umask).
  static std::optional<File> open_host(const std::filesystem::path& host, Mode mode, unsigned perms = 0666);
  bool is_open() const { return fd_ >= 0; }
  // Hands the descriptor over (to a mapping, a started program, a lock kept
  // for life); the File is closed afterwards. Close-on-exec stays set.
  int release();
  void close();
  // Returns the number of bytes moved, or -1 on error.
  int64_t read(void* buf, size_t n);
  int64_t write(const void* buf, size_t n);  // writes all of n unless an error
  int64_t pread(void* buf, size_t n, uint64_t off);
  int64_t pwrite(const void* buf, size_t n, uint64_t off);
  bool seek(uint64_t off);
  int64_t tell() const;
  int64_t size() const;
  bool truncate(uint64_t len);
  bool flush();  // data to the disk
  // Advisory write lock of the whole file: the recording writers hold it while
  // they write; repair and rename tools test it. Non-blocking.
  bool lock_write();
  // The same, trying again for up to `wait` of real time while another open
  // holds a lock in its way: the disk-space erase holds a read lock for an
  // instant while it looks at a file it may remove.
  bool lock_write(std::chrono::milliseconds wait);
  void unlock();
  // False once the file's last name is gone (removed while it was open).
  bool named() const;
  int native_handle() const { return fd_; }

 private:
  static std::optional<File> open_checked(std::string_view name, const std::filesystem::path& host, Mode mode,
                                          unsigned perms);
  int fd_ = -1;
};

// True when another open file description holds the advisory write lock.
bool is_write_locked(std::string_view win_path);

enum class DriveType { Absent, Fixed, Removable, CdRom, Remote };
struct DiskSpace {
  uint64_t total = 0;
  uint64_t free = 0;
};
// A drive's type, as the site sets it up: $VQL_ROOT/platform.ini [Drives]
// <letter> = Fixed, Removable, CD, Remote or Absent (a drive so set exists
// even before its folder does). Else the drive exists when $VQL_ROOT/<letter>
// exists; when that folder is a mount of its own, the type is what the
// system reports for the device under it (an optical drive is CD, a disk
// marked removable is Removable), else Fixed. Its size is statvfs of that
// folder unless overridden (free is the space available to this user). A
// drive of type Absent has no size.
DriveType drive_type(char letter);
// The drive's volume label: platform.ini [VolumeLabels] <letter>, else, for a
// drive folder that is a mount of its own, the label the system reports for
// its file system; "" when it has none.
std::string volume_label(char letter);
std::optional<DiskSpace> disk_space(char letter);
// Test overrides per drive; clear_drive_overrides() undoes them.
void override_drive_type(char letter, DriveType t);
void override_disk_space(char letter, DiskSpace s);
// A drive of a fixed size (a small drive image): total is total_bytes and
// free is what the files under the drive's folder leave of it (their sizes
// as written, sparse files counted whole).
void override_disk_quota(char letter, uint64_t total_bytes);
void clear_drive_overrides();
// Drive letters that exist, in order ("CDE").
std::string logical_drives();

}  // namespace plat
