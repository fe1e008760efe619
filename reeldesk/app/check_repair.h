// Check and repair of recordings: walks the recording tree under a channel's
// roots (<root><server>\<camera>\<yyyymmdd>\), and gives every unfinished
// recording (a provisional 12-character name such as "A-235959.AVI") that no
// writer holds its index back when a power loss cut it off and its final
// name with end time and frame count. Recordings without a picture are
// offered for deletion. The walk runs on the window's thread and lets
// messages run between entries; Stop, or closing the dialog, ends it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reeldesk {

// The user's answer to "delete this empty recording?".
enum class DeleteAnswer { Yes, No, NoToAll, YesToAll, Closed };

struct RepairRow {
  std::string path, result, size;  // file, new name or outcome, "<n> KB"
};

class CheckRepairWalk {
 public:
  std::function<void()> yield;                                  // let messages run
  std::function<DeleteAnswer(const std::string& path)> ask;     // no hook: "not deleted"
  std::function<void()> changed;

  // The walk over these roots ("...\image\" each).
  void Run(const std::vector<std::string>& roots);
  void Stop() { stop_ = true; }  // the Stop button, or the dialog closing
  bool running() const { return running_; }

  std::vector<std::string> found;  // FindingListBox
  std::vector<RepairRow> rows;     // SRestoreStringGrid
  int restored = 0;                // RestoredCount

  // The number of pictures of a recording: from its index (the header's
  // count, rebuilt first when the index is missing), never from a player.
  static int64_t RecordingFrames(const std::string& path);

 private:
  void RepairFolderFiles(const std::string& folder);
  void AddRepairRow(const std::string& path, const std::string& new_name, const std::string& size, int kind);
  bool stop_ = false, running_ = false, delete_all_ = false, keep_all_ = false;
};

}  // namespace reeldesk
