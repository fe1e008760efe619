// What a recording writer could not write, told to whoever keeps the
// recorder's error log, and a fault the file layer can be given on cue so
// that a full drive and a cut write can be made without filling a disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plat {

// One report of a recording writer. A spell of failed writes gives one
// Failed report when it begins, then Resumed when a write of the same file
// works again, or Closed when the file closes before that. pictures counts
// the pictures dropped since the previous report of the file (a file keeps
// only whole chunks: what a failed or cut write held is not in it). A file
// that could not be made at all gives NotMade, on the thread that asked for
// it and before that call returns, with the system's reason.
struct RecordingLoss {
  enum class Kind { Failed, Resumed, Closed, NotMade };
  Kind kind = Kind::Failed;
  std::string win_path;  // the file, as the writer was given it
  int error = 0;         // errno of the first failed write of the spell
  uint32_t pictures = 0;
};
// True for the errors of a drive without room (no space, quota exceeded).
bool is_space_error(int error);

// The reporter is called on the writer's thread; it must not block. One at a
// time; an empty function removes it.
void set_recording_loss_reporter(std::function<void(const RecordingLoss&)> report);
void report_recording_loss(const RecordingLoss& loss);

// A fault for File::write and the whole-file replacements (tests): given the descriptor and the byte count
// of a write, nullopt lets it through; a value writes only `allow` bytes of
// it (none with 0) and then fails with `error`, as a drive that fills in
// the middle of a write does.
struct WriteFault {
  size_t allow = 0;
  int error = 0;
};
void set_write_fault(std::function<std::optional<WriteFault>(int fd, size_t n)> fault);
// Used by File::write and the whole-file replacements.
std::optional<WriteFault> write_fault(int fd, size_t n);

}  // namespace plat
