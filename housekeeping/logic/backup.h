// Backing recordings up: into a numbered set on another drive (each copy
// verified by size and content hash before its source may be deleted), or
// staged into a folder and written to a CD by xorriso; and the recorder's
// pause around CD writing (its cameras' Active keys and the pause message).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "housekeeping/logic/recordings.h"

namespace housekeeping {

inline constexpr char kBackupWord[] = "Backup_";
inline constexpr char kStagingFolder[] = ":\\DVRTemp";
inline constexpr uint32_t WM_HOUSEKEEP_PAUSE = 0x8001;
inline constexpr char kStandbyTitle[] = "Visual Quorum Logger Message Standby Window";
inline constexpr char kCameraIni[] = "C:\\Vql-Video\\VqlCamera.ini";
inline constexpr char kSystemIni[] = "C:\\Vql-Video\\VqlSystem.ini";
// The cameras' Active values saved while the recorder is paused, so that a
// program that died before resuming restores them at its next start.
inline constexpr char kPauseRecord[] = "C:\\Vql-Video\\HousekeepingPause.ini";

// The server text cut before "Backup_" (any case), the whole text without it.
std::string BaseServerName(std::string_view server);
// The set numbers on a target drive: names in "X:\Vql-Video\Image\" that
// begin with the label (any case), the rest of each name, each once.
std::vector<std::string> SetNumbers(char target, std::string_view label);

// True when both paths name the same file (device and inode), not by text.
bool SameFile(std::string_view a, std::string_view b);
// Copies a file through a temporary file beside the target and keeps it only
// when its size and content hash equal the source's; false and no target
// change otherwise. `between_pieces` is called after each piece of the copy
// and of its verification (64 KiB). `error` (when given) receives the
// system's reason when a step of the copy failed (ENOSPC for a full target),
// 0 when it was made but did not verify.
bool CopyVerified(std::string_view from, std::string_view to, const std::function<void()>& between_pieces = {},
                  int* error = nullptr);
// Why a copy to drive `target` failed, for a report: the full drive named
// when `error` says it is full.
std::string CopyFailureText(int error, char target);

enum class Overwrite { Yes, No, All };
struct BackupReport {
  int copied = 0;
  int skipped = 0;  // overwrite declined, or the target is the source itself
  std::vector<std::string> failures;  // "<path>: <why>" per failed copy or deletion
};
struct BackupOptions {
  char target = 0;
  std::string set_name;  // "<server>Backup_<nnn>", one folder name (ValidSetName)
  bool keep_sources = true;
  std::function<Overwrite(const std::string& name)> ask_overwrite;
  std::function<void(int64_t kb_done)> progress;
  // Called between the pieces of each copy: a window that copies on its own
  // thread answers its window manager and repaints there.
  std::function<void()> between_pieces;
};
// Copies the lines into X:\Vql-Video\Image\<set>\<camera>\<yyyymmdd>\.
// A refused set name copies nothing and reports it.
BackupReport BackupToDisk(const std::vector<FileLine>& lines, const BackupOptions& o);

// Stages the lines into <staging>:\DVRTemp\Vql-Video\Image\<server>\... (the
// folder made afresh); never deletes a source.
BackupReport StageForCd(const std::vector<FileLine>& lines, char staging,
                        const std::function<void(int64_t)>& progress);
// Removes the staging folder (it lies in no recording tree).
void RemoveStaging(char staging);
// Removes the staging folder from every drive that can hold one (the fixed
// drives C to Z): what a CD write that was killed left behind.
void RemoveLeftStaging();
// Removes the unfinished copies a backup to disk that was killed left in
// its sets: "<name>.hk-copy" in a day folder of a set
// (X:\Vql-Video\Image\<server>Backup_<n>\<camera>\<day>) on the fixed and
// removable drives; nothing else, and nothing outside a backup set. The
// number removed.
int RemoveLeftCopies();
// Where the CD of drive X is written: the platform setting [CdWriter] X
// (a device such as /dev/sr0, or an image file), else the image file
// $VQL_ROOT/cd-X.iso.
std::string CdOutput(char cd_drive);
// True when the CD of drive X is an image file, not a writer's device: an
// image is never closed, whatever "Writing once-off CD" says.
bool CdOutputIsImage(char cd_drive);
// How a CD is written: its files kept and the backup added as a new session
// (a blank or appendable disc), or the disc blanked first (a closed CD-RW,
// only when the user agreed).
enum class CdWrite { Add, Erase };
// xorriso's arguments that write the staging folder's contents as the
// disc's root to the output; close: no session can be added afterwards.
std::vector<std::string> XorrisoArgs(const std::string& staging_host, const std::string& output, CdWrite how,
                                     bool close);
enum class DiscState { Unknown, Blank, Appendable, Closed };
struct DiscContents {
  DiscState state = DiscState::Unknown;
  std::vector<std::string> root;  // names in the disc's root folder
  std::string error;              // why the state is Unknown
};
// What the disc of the CD drive holds, as xorriso reads it.
DiscContents ReadDisc(char cd_drive);
// True when the disc's root holds the name (any case).
bool DiscHolds(const DiscContents& d, std::string_view name);
// Runs xorriso and waits; "" on success, else what went wrong.
std::string WriteCd(char staging, char cd_drive, CdWrite how, bool close);

// The recorder's pause: saves cameras 1 to 16's Active values into the pause
// record, writes "0" to each and sends WM_HOUSEKEEP_PAUSE to the standby
// window when one exists. Resume writes the saved values back, sends the
// message again and removes the record. Resume with no record does nothing.
void PauseRecorder();
void ResumeRecorder();
bool PauseRecordExists();

}  // namespace housekeeping
