// The recorder's text logs: the ten rotating operation journals
// "<journal folder>\Operate<k>.drv" with their index in VqlSystem.ini
// [Operate], the error log "C:\Vql-Video\Error.txt" and the rename queue
// "C:\Vql-Video\Rename.txt" that the playback program applies.
//
// Texts come in as UTF-8 and are written in code page 936. Every append
// opens, writes one whole line in one write and closes; appends from two
// threads never mix their lines, and no append ever fails its caller: a line
// that cannot be written is counted, and the first loss is reported once.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace rec {

inline constexpr const char* kVqlSystemIni = "C:\\Vql-Video\\VqlSystem.ini";
inline constexpr const char* kErrorTxt = "C:\\Vql-Video\\Error.txt";
inline constexpr const char* kRenameTxt = "C:\\Vql-Video\\Rename.txt";
inline constexpr int kJournalFiles = 10;
inline constexpr uint16_t kDefaultMaxLogSize = 2;  // MB

// The Fonts special folder plus "\Sys".
std::string JournalDir();
// JournalDir() + "\Operate<k>" + ext (ext ".Drv", or ".drv" after a rotation).
std::string OperateJournalPath(int k, std::string_view ext = ".Drv");

// "[yyyy-mm-dd hh:nn:ss][<user padded to 10>]<text>" + CR LF, in code page
// 936. Control characters are dropped from user and text; the name is padded
// by its width in code-page-936 bytes and written whole when longer.
std::string FormatJournalLine(const plat::LocalTime& t, std::string_view user,
                              std::string_view text);

// Midnight of t's date.
plat::LocalTime date_only(const plat::LocalTime& t);
// "yyyy-MM-dd" and back (nullopt when malformed).
std::string format_ini_date(const plat::LocalTime& t);
bool parse_ini_date(std::string_view s, plat::LocalTime& out);

struct OperateJournalIndex {
  uint8_t LastFile = 1;
  // Indexed 1..10 (0 unused).
  std::array<plat::LocalTime, kJournalFiles + 1> StartTime{};
  std::array<plat::LocalTime, kJournalFiles + 1> EndTime{};
};
// 1990-01-01 00:00:00
plat::LocalTime journal_epoch();
// Reads [Operate] of the file: LastFile (1 when missing or not 1..10), and
// StartTime_k / EndTime_k as dates (1990-01-01 when missing or malformed).
OperateJournalIndex LoadJournalIndex(std::string_view ini_file = kVqlSystemIni);

// The size of a file in bytes; 0 when it cannot be read.
uint32_t JournalFileSize(std::string_view path);

class Journal {
 public:
  explicit Journal(OperateJournalIndex index = LoadJournalIndex(),
                   uint16_t max_log_size_mb = kDefaultMaxLogSize,
                   std::string ini_file = kVqlSystemIni);

  void set_max_log_size(uint16_t mb);
  // Applies the rotation rule and returns the file to write.
  std::string CurrentJournalFile();
  // Appends one journal line with the current time; never fails its caller.
  void WriteJournalLine(std::string_view user, std::string_view text);

  OperateJournalIndex index() const;
  uint64_t lost_lines() const;

 private:
  std::string current_file_locked(const plat::LocalTime& now);
  bool append_line(const std::string& path, const std::string& line);

  mutable std::mutex mu_;
  OperateJournalIndex index_;
  uint16_t max_log_size_;
  std::string ini_file_;
  uint64_t lost_ = 0;
  // The journal index (its ini file) could not be written: said once until
  // a write of it succeeds again, not on every journal line.
  bool index_lost_ = false;
  // Writes one key of the index; says the first failure of a spell with the
  // system's code. Called with mu_ held; unlocks `lk` before it writes the
  // error log.
  bool write_index_locked(std::unique_lock<std::mutex>& lk, const std::string& key, const std::string& value);
};

// The error-log texts the recorder writes (the code follows each).
inline constexpr const char* kCaptureErrorText = "#%d Capture Error.";               // card
inline constexpr const char* kPostCaptureErrorText = "#%d Post Capture Error 5s.";  // card
inline constexpr const char* kStartRecordErrorText = "Start Record Error. FN:";    // + name + ".AVI"
inline constexpr const char* kStartRecordErrorTextSwitch = "Start record error.FN:";
inline constexpr const char* kPostRecordErrorText = "Post Record Error 20s. FN:";
inline constexpr const char* kStopRecordErrorText = "Stop Record error. FN:";
inline constexpr const char* kStopRecordErrorTextSwitch = "Stop record error.FN:";
inline constexpr const char* kRenameErrorText = "Rename error.";                   // + name + ".AVI", code 0
inline constexpr const char* kRenameExceptText = "Rename except.";
// The rename queue is code page 936: a path with a character it has no code
// for would name no file there, so its line is not written; + the old path.
inline constexpr const char* kRenameQueueRefusedText = "Rename queue cannot hold the name; not queued. FN:";
inline constexpr const char* kRecordFileDeletedText = "Record file deleted while recording. FN:";  // + name + ".AVI"
// + camera, pictures, span, then ". FN:" + name + ".AVI"; code the system error.
inline constexpr const char* kRecordWriteErrorText = "Record write error. Camera ";
// + name + ".AVI" and, when known, " (now " + its place + ")"; code 0.
inline constexpr const char* kRecordFileMovedText = "Record file moved away while recording. FN:";
// + the taken name + ".AVI" and, in brackets, what holds it; code 0.
inline constexpr const char* kRecordNameTakenText = "Record file name taken; the next free name is used. FN:";
inline constexpr const char* kRecordFolderLinkText = "Record folder was a link; made a folder. FN:";  // + the folder
// "#<card> Capture Error." and the like, for the two card texts.
std::string CardErrorText(const char* format, int card);

// The numbers of the journal's event texts (texts by number).
enum JournalText : int {
  kJtMainFormCreated = 81,
  kJtMonitorMode = 83,
  kJtMonitorOff = 84,
  kJtSequenceOn = 85,
  kJtSequenceOff = 86,
  kJtChannelMonitorOn = 87,
  kJtChannelMonitorOff = 88,
  kJtChannelRecordOn = 89,
  kJtChannelRecordOff = 90,
  kJtAllRecordOn = 91,
  kJtAllRecordOff = 92,
  kJtUtilityOpened = 93,
  kJtPlaybackStarted = 94,
  kJtFullScreen = 95,
  kJtCameraSettingsStarted = 97,
  kJtRecordingSettingsStarted = 98,
  kJtUtilityClosed = 99,
  kJtOptionSettingsStarted = 100,
  kJtHousekeepingStarted = 101,
  kJtAboutBox = 102,
  kJtHousekeepingBroughtFront = 103,
  kJtPlaybackBroughtFront = 104,
  kJtMainFormShown = 117,
  kJtLogin = 118,
  kJtLogout = 119,
  kJtListenCard = 120,
  kJtListenOff = 121,
  kJtLeaveEnlargedPane = 122,
  kJtMotionDialogOpened = 123,
  kJtMotionDialogClosed = 124,
  kJtPictureDialogOpened = 125,
  kJtClosePowerOff = 126,
  kJtCloseReboot = 127,
  kJtCloseExit = 128,
  kJtDesktopUnlocked = 129,
  kJtDesktopLocked = 130,
  kJtCrashStatus85 = 139,
  kJtCrashStatusOther = 140,
  kJtCrashStatusUnreadable = 141,
};
inline constexpr const char* kUnloginUser = "UNLOGIN";

// The time, the text (no blank between), " ErrCode:" and the code, CR LF.
std::string FormatErrorLine(const plat::LocalTime& t, std::string_view text, int32_t code);
void WriteErrorText(std::string_view text, int32_t code);
// old "=" new, CR LF, in code page 936. A path code page 936 cannot hold
// whole is not queued (a line would name no file); the error log says so.
void AddRenameQueue(std::string_view old_path, std::string_view new_path);
// Lines of Error.txt and Rename.txt that could not be written in this process.
uint64_t lost_log_lines();

}  // namespace rec
