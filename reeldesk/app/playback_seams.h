// The seams between the rooms of the playback program's main window: what
// the window does around the logic, and what each room (transport,
// four-channel sync, snapshots) offers the others. Every seam is an
// interface without bodies; the main window wires the rooms together.
#pragma once
#include <cstdint>
#include <string>

namespace reeldesk {

// What the window does around the logic.
class PlaybackWindow {
 public:
  virtual ~PlaybackWindow() = default;
  virtual void changed() = 0;  // state to show again
  virtual void yield() = 0;    // let messages run
  virtual void wake() = 0;     // restore or bring the window to the front
  virtual void message_box(const std::string& text, const std::string& caption) = 0;
  virtual void picture() = 0;  // a channel has a new picture (any thread)
};

// A channel's player as the other rooms drive it.
class ChannelTransport {
 public:
  virtual ~ChannelTransport() = default;
  // Loads a file into the channel ("" unloads it and forgets its picture).
  virtual bool OpenChannel(int channel, const std::string& path) = 0;
  virtual void VideoFilePlay(int row, int channel) = 0;
  virtual void PlayMediaPlay(int channel) = 0;
  virtual void PauseMediaPlayer(int channel) = 0;
  virtual void CloseMediaPlay(int channel) = 0;
  virtual void SetPointMediaPlayer(int channel, int32_t frame, bool to_end) = 0;
  virtual void ChangePlayRate() = 0;
};

// Four-channel synchronous play as the transport and the mode choice use it.
class SyncSteps {
 public:
  virtual ~SyncSteps() = default;
  virtual void FourRoute_Play_module(int channel) = 0;
  virtual void FastForWard_FastReverse(int channel) = 0;
  virtual void SyncSeek() = 0;
  virtual void SyncChannelsTick() = 0;
  // A camera of the free list goes to the first free channel.
  virtual void SynChro_Chioce_Vidicon(const std::string& camera) = 0;
  // The camera the camera combo showed joins the assigned list on entering mode 2.
  virtual void ShowCameraInAssignedList(const std::string& camera) = 0;
};

// A channel's picture area between video and snapshot.
class SnapshotModes {
 public:
  virtual ~SnapshotModes() = default;
  virtual void Zoom_Para_Run(int channel, bool snapshot) = 0;
};

}  // namespace reeldesk
