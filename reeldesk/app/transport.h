// The transport of the playback program: opening one row or a run of rows,
// play, pause, stop, single steps, the jumps to the start and the end, the
// position and speed sliders, the file-list toggle, the end of a file and the
// 100-millisecond position timer that advances to the next file and keeps
// the captions and time panels current.
#pragma once
#include <cstdint>
#include <string>

#include "reeldesk/app/channel_pictures.h"
#include "reeldesk/app/playback_state.h"

namespace reeldesk {

class Transport final : public ChannelTransport {
 public:
  Transport(PlaybackState& s, ChannelPictures& pics, SyncSteps& sync, SnapshotModes& snap)
      : s_(s), pics_(pics), sync_(sync), snap_(snap) {}

  // ChannelTransport
  bool OpenChannel(int channel, const std::string& path) override;
  void VideoFilePlay(int row, int channel) override;
  void PlayMediaPlay(int channel) override;
  void PauseMediaPlayer(int channel) override;
  void CloseMediaPlay(int channel) override;
  void SetPointMediaPlayer(int channel, int32_t frame, bool to_end) override;
  void ChangePlayRate() override;

  // File > Open of a file that no grid row lists: it is loaded and played
  // on the selected channel as a played row is.
  void OpenChosenFile(const std::string& path);
  void ReSume_Video_Play();
  void Single_Screen_Show();
  void OpenOneSpeedButtonClick();
  void OpenMuchSpeedButtonClick(bool down);
  void PlaySpeedButtonClick();
  void StopSpeedButtonClick();
  void OnFirstSpeedButtonClick();
  void PrevFrameSpeedButtonClick();
  void NextFrameSpeedButtonClick();
  void OnLastSpeedButtonClick();
  void Mousebar1MouseDown();
  void Mousebar1MouseUp(int x, int width);
  void RateTrackBarMouseUp(int x, int width);
  void FileRecordButtonClick();
  void OnFileEnd(int channel);  // the player library's end message
  void SynchroTimerTimer();

 private:
  // Loads the file into the channel and plays it unless the player refused it.
  bool LoadAndPlay(int channel, const std::string& path);
  // Plays the recording at `path`, whose grid row (listed or not) is
  // `cells`; the panels and the timeline's labels show it.
  void PlayRecording(int channel, const std::string& path, const RecordGrid::Row& cells);
  void AdvanceChannelFile(int channel);
  void UpdateChannelCaption(int channel);
  void PushRecentFile(const std::string& path);
  void MediaControlStateTick(int playing_channel);
  // The slider's place for channel c's picture: its end when a media control
  // stopped at its file's end, else the picture's frame.
  int32_t SliderPlaceOf(int c);

  PlaybackState& s_;
  ChannelPictures& pics_;
  SyncSteps& sync_;
  SnapshotModes& snap_;
  int control_channel_ = 0, control_state_ = -1;  // the play state last seen of a media control
  bool advancing_ = false;                         // AdvanceChannelFile is loading the next row
};

}  // namespace reeldesk
