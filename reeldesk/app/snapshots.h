// Snapshots of the selected channel: taking one (by the file's kind), the
// return to video, the suggested name and the saved copy.
#pragma once
#include <string>

#include "reeldesk/app/channel_pictures.h"
#include "reeldesk/app/playback_state.h"

namespace reeldesk {

class Snapshots final : public SnapshotModes {
 public:
  Snapshots(PlaybackState& s, ChannelPictures& pics, ChannelTransport& tr) : s_(s), pics_(pics), tr_(tr) {}

  // SnapshotModes
  void Zoom_Para_Run(int channel, bool snapshot) override;

  std::string SnapshotFile(int channel) const;
  // True when a snapshot was taken (the channel now shows it).
  bool ShootSpeedButtonClick();
  void VideoModeSpeedButtonClick();
  std::string SnapshotSaveSuggestion() const;
  bool SaveSnapshotAs(const std::string& chosen);

 private:
  PlaybackState& s_;
  ChannelPictures& pics_;
  ChannelTransport& tr_;
};

}  // namespace reeldesk
