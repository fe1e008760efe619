// The play modes and the choice lists: switching between single-channel,
// synchronous and free four-channel play with each mode's choices kept and
// restored, the channel choice, and the server, camera and date combos.
#pragma once
#include <string>

#include "reeldesk/app/playback_state.h"
#include "reeldesk/app/timeline.h"

namespace reeldesk {

class ChoiceLists {
 public:
  ChoiceLists(PlaybackState& s, ChannelTransport& tr, SyncSteps& sync, SnapshotModes& snap, TimelineControl& timeline)
      : s_(s), tr_(tr), sync_(sync), snap_(snap), timeline_(timeline) {}

  void RouteSpeedButtonClick();
  void FourSySpeedButtonClick();
  void FourPlSpeedButtonClick();
  std::string Play_Term_Str_Return(int channel) const;
  void RePait_Term_Chioce(int channel, const std::string& text);
  void Synchro_RePait_Chioce(const std::string& text);
  void FullChar_Reco();
  void Chiose_Main_Play_Vidicon(int channel);
  void MainChioseCameraClick(int channel);
  // The search chain from the window's combos.
  void ChooseServer(const std::string& server);
  void ChooseCamera(const std::string& camera);
  void ChooseDate(const std::string& date);
  void SelectRow(int row);  // a click on a grid row of the selected channel

 private:
  void ShowRowPanels(int channel);

  PlaybackState& s_;
  ChannelTransport& tr_;
  SyncSteps& sync_;
  SnapshotModes& snap_;
  TimelineControl& timeline_;
};

}  // namespace reeldesk
