// Four-channel synchronous play: the free and assigned camera lists, the
// start from a row of the selected channel with the other three placed at
// the same moment, and the timer's step and the seeks that keep them there.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "reeldesk/app/playback_state.h"

namespace reeldesk {

class FourChannelSync final : public SyncSteps {
 public:
  FourChannelSync(PlaybackState& s, ChannelTransport& tr) : s_(s), tr_(tr) {}

  // SyncSteps
  void FourRoute_Play_module(int channel) override;
  void FastForWard_FastReverse(int channel) override;
  void SyncSeek() override;
  void SyncChannelsTick() override;
  void SynChro_Chioce_Vidicon(const std::string& camera) override;  // ListBox1 -> ListBox2

  // DownSpeedButton (or Enter in the free list): assigns the selected camera.
  void DownSpeedButtonClick(const std::string& selected);
  // Entering the synchronous layout: the camera the camera combo showed
  // joins the assigned list (no channel is assigned to it).
  void ShowCameraInAssignedList(const std::string& camera) override;
  void UpSpeedButtonClick(const std::string& camera);
  void UpAllSpeedButtonClick();
  void FindSpecifiyReco(const std::string& path, int channel);
  void OpenTopFile(int main);
  int LocateSyncFile(int channel, size_t& index);
  bool SyncOpenAndSeek(int channel, int where, size_t index);
  void ClearSync(int channel);
  // The time a channel shows: its file's start + frame / 25 (seconds, as ParseStamp); nullopt without a file.
  std::optional<double> PresentedTime(int channel);

 private:
  PlaybackState& s_;
  ChannelTransport& tr_;
  double main_time_ = 0;  // seconds of the playing channel's time
};

}  // namespace reeldesk
