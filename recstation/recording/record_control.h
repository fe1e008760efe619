// Recording control and file naming: the drive that receives the next file,
// the dated folder tree and the names of the files, the encoder settings of
// a recording, the start, stop and switch of one camera's recording, the
// final name a finished file is given, and what is kept when that rename
// fails (the per-camera retry list and a "Rename.txt" line for the playback
// program).
//
// Every operation reads the clock once: the caller passes "now", and the
// date folder, the start time and the final name all come from that one
// reading, so that they agree across midnight.
//
// Threads: the recording thread runs start, stop, switch and the file
// change; the main window runs the fast-record report and the stops at
// shut-down. Each camera's operations sit behind that camera's own lock, so
// that the two never interleave on one camera; nothing here waits on the
// main thread (notices are posted).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/recording_faults.h"
#include "platform/tree_nofollow.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config.h"
#include "recstation/state/config_store.h"

namespace rec {

class CardCalls;
class ChannelControl;

// WM_RECORDER_NOTIFY codes the recording control posts (lParam 0).
inline constexpr plat::WParam kNotifyNoRecordDrive = 9;
inline constexpr plat::WParam kNotifyMkdirError = 10;
// WM_FASTREC_FILEDONE: the number handed to the capture-card library for the
// fast-record report.
// (its number is in recstation/state/message_ids.h)

inline constexpr const char* kMkdirError = "MKDIR_ERROR";
inline constexpr int64_t kReserveMB = 2000;
inline constexpr uint8_t kStartFailLimit = 21;
// A stop that keeps failing is logged again after this many seconds.
inline constexpr int64_t kStopErrorRepeatSeconds = 60;
// How often a recording's file is looked for in its folder (milliseconds of
// the clock): one deleted while recording is written on by the library,
// unseen, until a new file is started. The file looked for is the one the
// writer made (its device and inode), reached without following a link: an
// empty file put in its place under its name is not it.
inline constexpr int64_t kFileCheckMs = 500;
// How many seconds' names a start looks at, from its own second on, for one
// that is free.
inline constexpr int kNameSearchSeconds = 600;

// One drive as the drive choice sees it: whole megabytes.
struct DriveSpaceMB {
  char letter = 0;
  int64_t free_mb = 0;
  int64_t total_mb = 0;
};

// Round(part / whole * 100) with halves to even, in exact integer arithmetic.
int64_t DriveScore(int64_t free_mb, int64_t total_mb);
// The drive choice over drives already filtered by the allowed mask and
// readable, in alphabetical order. 0 (no drive) when none fits.
char ChooseRecordDriveFrom(const std::vector<DriveSpaceMB>& drives, bool hd_memory_mode,
                           int64_t circular_mb, char current);
// The allowed, readable drives C..Z of the Drive mask (bit 2 = C .. bit 25 = Z).
std::vector<DriveSpaceMB> ReadRecordDrives(int32_t drive_mask);

// The folder of camera n's recordings: its title made fit by the recording
// tree's one naming routine (plat::camera_folder_name), "Camera <n>" for a
// title that leaves nothing.
std::string CameraFolderName(std::string_view title, int camera);

// "A" for mode 1, "S" for mode 3, "R" for any other.
char RecordingEventLetter(int mode);
std::string FormatHhmmss(const plat::LocalTime& t);
std::string FormatYyyymmdd(const plat::LocalTime& t);
// What holds a taken name, as the error log says it ("a symbolic link").
const char* NameHolderText(plat::NameHolder holder);
// file_name + "-" + hhmmss of end + "-%.5d.AVI" of frames.
std::string FinalRecordingName(std::string_view file_name, const plat::LocalTime& end,
                               int32_t frames);

// A finished file that kept its first name because its final rename failed.
struct PendingRename {
  std::string old_name;  // without ".AVI"
  double end_time = 0;
  plat::LocalTime end{};
  int32_t frames = 0;
  plat::FileIdentity file;  // the file the writer made: only it is renamed
};

class RecordControl {
 public:
  RecordControl(CardCalls& calls, ConfigStore& config, ChannelRecordStates& states,
                ChannelControl& channels);
  // Takes the recording writers' loss reports (one recording control per
  // process) until it is destroyed.
  ~RecordControl();
  RecordControl(const RecordControl&) = delete;
  RecordControl& operator=(const RecordControl&) = delete;

  // Where the notices go; 0 posts none.
  void set_main_window(plat::Hwnd h) { main_window_ = h; }
  // The computer name for the tree (default: the machine's, read once).
  void set_computer_name(std::string name);
  // Cards the start-up scan found (the audio input test).
  void set_cards_found(int n) { cards_found_.store(n); }
  // The short wait after the library closed a file (10 ms on the clock);
  // tests on virtual time replace it.
  void set_close_wait(std::function<void()> wait) { close_wait_ = std::move(wait); }

  // Told one line per recording: when a file opens, when it gets its final
  // name ("finished", once the rename is done), when its rename has to wait
  // and when a file was deleted or moved away while it recorded or its
  // name was taken (the headless recorder prints them). Set before the thread starts; called on the thread that
  // starts or stops the recording.
  void set_report(std::function<void(const std::string&)> report) { report_ = std::move(report); }

  char ChooseRecordDrive();
  char current_record_drive() const { return current_drive_.load(); }

  // The path of a new file without ".AVI"; "" when no drive is usable;
  // "MKDIR_ERROR" when a folder could not be made; kNameTaken when the
  // camera's own file of the same second still waits for its final name
  // (nothing starts this time). When anything else holds the name (a file,
  // a link, a folder another program put there), the name is that of the
  // first later second of the day that is free, and the taken name is said
  // in the error log once per spell of taken names, with what holds it;
  // kNameTaken when none of kNameSearchSeconds names is free.
  static constexpr const char* kNameTaken = "NAME_TAKEN";
  std::string BuildRecordingFileName(int camera, int mode, const plat::LocalTime& now);
  void SetRecordParameters(int camera, int mode, const plat::LocalTime& now);
  bool StartRecording(int camera, int mode, const plat::LocalTime& now);
  bool StopRecording(int camera, const plat::LocalTime& now);
  // 0 switched, -1 the stop failed, -2 the new file did not start.
  int SwitchRecording(int camera, int mode, uint8_t kind, const plat::LocalTime& now);

  // One camera's part of a recording-thread pass after the decision: follow
  // the decided mode (start, stop or switch), then change files when the
  // current one, once seen in its folder, is there no longer (looked at
  // every kFileCheckMs; the folder is made again) or has run
  // MaxRecordFileTime minutes. No file change while the decided mode is 0.
  // The capture-card library cannot switch files in fast-record mode (it
  // keeps the request and never reports), so the file change is a switch
  // of kind 1 in both modes.
  void FollowMode(int camera, int mode, const plat::LocalTime& now);

  // The writers' reports of pictures they could not write, for the camera:
  // one "Record write error" line in Error.txt per spell (when writing works
  // again or the file closes), naming the camera, the pictures lost, the
  // span and the file. A spell that begins for want of room also posts
  // kWmRecordSpaceFailed to the main window, which erases the oldest
  // recordings. Run by FollowMode and StopRecording.
  void ReportWriteLosses(int camera);

  // Retries the camera's failed final renames; an entry whose file is gone
  // is dropped. Nothing is logged; a rename done is reported as "finished".
  void RetryPendingRenames(int camera);
  std::vector<PendingRename> pending_renames(int camera) const;
  // The camera's FileName, read under its lock: the recording thread
  // changes it while other threads look (empty for a camera outside 1..64).
  std::string FileNameOf(int camera) const;

  // After each pass of the recording thread: the cameras that could not
  // start a file for lack of space (each said once per spell as it met
  // it). When the kept alarm recordings of a recording drive leave less
  // room than one span of every recording camera needs, that is said once
  // per spell, with the drive, the room the alarm recordings take and the
  // cameras that cannot record, in Error.txt and the disk-space library's
  // report. The spell ends when every camera starts its files again.
  // Cameras can start files and still keep none: the disk-space library
  // erases each finished file at once, for the kept alarm recordings take
  // the room it keeps for recordings. A camera whose last finished file is
  // gone before it finishes the next keeps nothing; once that set has stood
  // for ten clock seconds, a drive whose kept alarm recordings leave less
  // than one span of every recording camera is said in the same way, once
  // per spell, naming those cameras. That spell ends when every camera
  // keeps its finished files again.
  void ReportNoRoom();

  // The main window's handler of WM_FASTREC_FILEDONE (wParam card*10 +
  // channel, lParam a frame count or -1). The camera is the one whose card
  // and channel both match.
  void WmFastRecFileDone(plat::WParam wparam, plat::LParam lparam, const plat::LocalTime& now);

 private:
  enum class NameKind { Ok, NoDrive, MkdirError, Taken };
  struct Built {
    NameKind kind;
    std::string path;
    plat::LocalTime named{};  // the time the name reads (Ok only)
    // The folders of the name, held until the file is made in them: the
    // disk-space library's erase cannot remove an empty date folder between.
    std::optional<plat::FolderHold> folders{};
  };
  Built build_name(int camera, int mode, const plat::LocalTime& now);
  // The name (without ".AVI") is the camera's own file still waiting for its
  // final name.
  bool own_unfinished(int camera, const std::string& name) const;
  // Steps 2..7 of a start. When the library refuses, result is the code to
  // log: the system's reason when the writer could not make the file
  // (kFileNotMade), else the library's result.
  enum StartStage { kStarted, kEarlyReturn, kLibraryRefused, kFileNotMade };
  StartStage open_file(int camera, int mode, uint8_t kind, const plat::LocalTime& now,
                       int32_t& result);
  // A start with its failures counted (fail_text the first failure's log
  // text); a file the writer could not make is tried once more at once.
  StartStage start_file(int camera, int mode, uint8_t kind, const plat::LocalTime& now, const char* fail_text);
  // The system's reason the writer gave for not making the camera's file
  // win_path (0 when it gave none); the camera's other such reports go too.
  int take_not_made(int camera, const std::string& win_path);
  void count_start_failure(int camera, const char* first_text, int32_t r);
  void final_rename(int camera, int32_t frames, const plat::LocalTime& now);
  bool file_gone(int camera, const plat::LocalTime& now);
  // Takes the file found at win_path as the camera's open file (its
  // identity and a hold on it); none when nothing but a file is there.
  void hold_file(int camera, const std::string& win_path);
  void on_loss(const plat::RecordingLoss& loss);
  void report_finished(int camera, const std::string& final_path, int32_t frames);
  void stop_failed(int camera, const char* text, int32_t r, const plat::LocalTime& now);
  void notice(plat::WParam code, std::atomic<bool>& sent);
  std::string computer_name();

  CardCalls& calls_;
  ConfigStore& config_;
  ChannelRecordStates& states_;
  ChannelControl& channels_;
  plat::Hwnd main_window_ = 0;
  std::atomic<int> cards_found_{0};
  std::function<void(const std::string&)> report_;
  std::function<void()> close_wait_;
  std::atomic<char> current_drive_{'C'};
  // Notices 9 and 10 are each given once per run.
  std::atomic<bool> notice_no_drive_sent_{false};
  std::atomic<bool> notice_mkdir_sent_{false};
  std::mutex name_mu_;
  std::string computer_name_;
  bool computer_name_set_ = false;

  struct CameraSlot {
    mutable std::recursive_mutex mu;
    std::vector<PendingRename> pending;
    bool stop_error_logged = false;
    double stop_error_time = 0;
    double file_checked = 0;  // when the open file was last looked for
    bool file_seen = false;   // and whether it has been there
    std::optional<plat::FileIdentity> file_id;  // the file the writer made
    std::optional<plat::FileHold> hold;         // and a hold on it that follows it when moved
    plat::LocalTime named{};                    // the time the open file's name reads
    // The spell of failed writes being told.
    bool spell = false;
    plat::LocalTime spell_begin{};
    uint32_t spell_lost = 0;
    int spell_error = 0;
    std::string spell_file;
    // Starts are meeting names taken by others (said once).
    bool name_spell = false;
    // Starts find no drive with room (said once).
    bool no_room = false;
    // The largest file the camera finished in this run: what one span of
    // it takes.
    uint64_t span_bytes = 0;
    // The camera's last finished file, and whether it was found erased
    // before the camera finished the next (it keeps no recording).
    std::string last_finished;
    bool erased_at_once = false;
    int idle_looks = 0;  // looks in a row that found it neither recording nor asked to
    // The recording thread's last pass asked it to record.
    bool asked = false;
  };
  std::array<CameraSlot, kCameras + 1> slots_;
  // The cameras of the spell without room as last looked at, and the
  // drives whose kept alarm recordings were said in it (recording thread).
  std::vector<int> no_room_cameras_;
  bool no_room_looked_ = false;
  uint32_t kept_alarms_said_ = 0;
  // The camera's line when a start finds no drive with room (once per spell).
  void say_no_room(int camera);
  // The cameras whose finished files are erased at once, as last looked at
  // (once a clock second), since when that set stands, and the drives said
  // in their spell (recording thread).
  std::vector<int> erased_cameras_;
  std::optional<plat::SteadyTime> erased_looked_at_;
  plat::SteadyTime erased_since_{};
  uint32_t kept_alarms_erasing_said_ = 0;
  std::optional<plat::SteadyTime> erasing_drives_looked_at_;
  // Of the drives (bits), those whose kept alarm recordings still leave
  // less than `need` bytes of the room the disk-space library keeps.
  uint32_t still_crowded(uint32_t drives, uint64_t need);
  // Whether the drive's kept alarm recordings (alarm_mb, set) leave less
  // than `need` bytes of room_mb.
  static bool crowded(char drive, uint64_t room_mb, uint64_t need, uint64_t& alarm_mb);
  // Cameras named in this spell, by the drive's line or a line of their own.
  std::vector<bool> erasing_named_ = std::vector<bool>(kCameras + 1, false);
  void report_erased_at_once();
  // Says once per spell (`said` holds the drives said) each recording drive
  // whose kept alarm recordings leave less than `need` bytes of the room
  // room_of gives it (0: none to speak of), with line_of's words naming the
  // cameras; returns the cameras' names.
  std::vector<std::string> say_crowded_drives(
      const Configuration& c, const std::vector<int>& cameras, uint64_t need, uint32_t& said,
      uint64_t (*room_of)(const DriveSpaceMB&, int64_t circular_mb),
      std::string (*line_of)(char, uint64_t, uint64_t, const std::vector<std::string>&));
  // A line of want of room: in Error.txt, the disk-space library's report
  // and the headless output.
  void say_room_line(const std::string& line);

  // The writers' reports, by file: each camera's current and last file.
  struct Loss {
    int camera;
    plat::RecordingLoss loss;
    plat::LocalTime at;
  };
  std::mutex loss_mu_;
  std::array<std::array<std::string, 2>, kCameras + 1> loss_files_;
  std::vector<Loss> losses_;
};

}  // namespace rec
