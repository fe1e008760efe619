// Check and repair of recordings: walks the recording tree under a channel's
// roots (<root><server>\<camera>\<yyyymmdd>\), and gives every unfinished
// recording (a provisional 12-character name such as "A-235959.AVI") that no
// writer holds its index back when a power loss cut it off and its final
// name with end time and frame count. Whether a recording holds pictures is
// read from its picture chunks, not from its header (a writer that was
// killed leaves a header count of 0 over pictures that are there). Only a
// recording without any picture is offered for deletion, and each is asked
// for until the user answers "Yes to all" (the walk's later empty ones go
// then) or "No to all"; one whose content cannot be read is kept. The walk runs on
// the window's thread and lets messages run between entries; Stop, or
// closing the dialog, ends it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace reeldesk {

// The user's answer to "delete this empty recording?".
enum class DeleteAnswer { Yes, No, NoToAll, YesToAll, Closed };

struct RepairRow {
  std::string path, result, size;  // file, new name or outcome, "<n> KB"
};

class CheckRepairWalk {
 public:
  std::function<void()> yield;                                  // let messages run
  // The question for an empty recording. No hook: "not deleted".
  std::function<DeleteAnswer(const std::string& path)> ask;
  std::function<void()> changed;

  // The walk over these roots ("...\image\" each).
  void Run(const std::vector<std::string>& roots);
  void Stop() { stop_ = true; }  // the Stop button, or the dialog closing
  bool running() const { return running_; }

  std::vector<std::string> found;  // FindingListBox
  std::vector<RepairRow> rows;     // SRestoreStringGrid
  int restored = 0;                // RestoredCount

  // What a recording holds, read from its chunks as the index rebuild walks
  // them; a recording of the recorder or of the remote client that holds
  // pictures gets its index (and header counts) rebuilt when it is missing.
  struct Content {
    bool readable = false;  // a fixed-header AVI, or too short to hold any chunk
    int64_t frames = 0;     // picture chunks, empty fill frames included: places on the time line
    int64_t pictures = 0;   // picture chunks that hold a picture
  };
  static Content RecordingContent(const std::string& path);
  // The frame count of the final name (0 when the recording holds no picture).
  static int64_t RecordingFrames(const std::string& path);

 private:
  // The entries of a folder of the tree as they stand: a link is never
  // followed (what it leads to lies outside the tree, and the walk renames,
  // rewrites and deletes what it finds); each one is said once in the
  // playback journal.
  std::vector<plat::DirEntry> TreeEntries(const std::string& dir, std::string_view pattern);
  void RepairFolderFiles(const std::string& folder);
  void AddRepairRow(const std::string& path, const std::string& new_name, const std::string& size, int kind);
  bool stop_ = false, running_ = false, delete_all_ = false, keep_all_ = false;
  std::vector<std::string> links_said_;
};

}  // namespace reeldesk
