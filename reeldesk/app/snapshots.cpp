/*
 * Freezes the selected channel into a BMP in the temp folder, shows it in place of the video and
 * copies that file out on request. ShootSpeedButtonClick writes the file first and only then has
 * Zoom_Para_Run set the channel's mode to 0, the mode VideoModeSpeedButtonClick and SaveSnapshotAs
 * require before they act. The file name carries the channel number, so a shot replaces only that
 * channel's previous one.
 */
#include "reeldesk/app/snapshots.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/files.h"
#include "reeldesk/shared/recording_names.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/shared/text_routines.h"
#include "mediaconv/frameshot.h"

namespace reeldesk {

std::string Snapshots::SnapshotFile(int c) const { return s_.TempDir + "BmpStream" + std::to_string(c) + ".bmp"; }

void Snapshots::Zoom_Para_Run(int c, bool snapshot) {
  // 0 marks a channel that shows its snapshot, 1 one that shows video; Transport tests the same
  // values before it opens a file.
  s_.ChannelVideoMode[size_t(c)] = snapshot ? 0 : 1;
  std::string letter;
  const std::string name = plat::path_name(s_.unit.GetChannelFileName(c));
  if (has_recording_name_length(name)) letter = name.substr(0, 1);
  s_.ChannelIcon[size_t(c)] = (snapshot ? "Shoot" : "Camera") + letter;
}

bool Snapshots::ShootSpeedButtonClick() {
  if (!s_.VideoPanelVisible) return false;
  const int c = s_.SelectedChannel;
  s_.ChannelZoom[size_t(c)] = 1.0;
  const std::string target = SnapshotFile(c);
  if (!s_.has_file(c)) return false;
  auto pause_all = [&] {
    if (s_.PlayMode == 2)
      for (int o = 1; o <= 4; ++o) tr_.PauseMediaPlayer(o);
    else
      tr_.PauseMediaPlayer(c);
  };
  // An older snapshot of the channel never stands in for this one.
  plat::delete_file(target);
  const uint8_t kind = s_.unit.ChannelMediaType[size_t(c)];
  if (kind == kMediaContainer) {
    // Only a port that plays or shows a picture can answer; the wait is bounded.
    if (s_.state(c) == 0) return false;
    // The picture is requested before any pause, as a playing channel can deliver it; one in
    // another state is refreshed instead. pause_all follows once the file exists.
    s_.unit.RequestSnapshot(target, c);
    if (s_.state(c) != 2) s_.unit.RefreshChannel(c);
    // At most 50 rounds of 10 ms, so about half a second plus the time yield takes; an answered
    // request ends the loop early.
    for (int i = 0; i < 50 && s_.unit.SnapshotRequested(); ++i) {
      s_.yield();
      plat::sleep_ms(10);
    }
    if (s_.unit.SnapshotRequested()) {
      s_.unit.CancelSnapshot();  // withdrawn: a late picture is not written
      return false;
    }
    if (!plat::file_exists(target)) return false;
    pause_all();
  } else {
    pause_all();
    if (kind == 5) {
      ChannelPicture p = pics_.get(c);
      // Read after pause_all, so Frameshot is asked for the frame the channel stopped at; p is the
      // fallback when Frameshot fails.
      const int32_t frame = s_.unit.GetChannelFrame(c);
      if (!::Frameshot(s_.unit.GetChannelFileName(c).c_str(), target.c_str(), frame)) {
        if (p.bgra.empty() || !WriteBmp(target, p.width, p.height, p.bgra.data())) return false;
      }
    } else {
      ChannelPicture p = pics_.get(c);
      if (p.bgra.empty() || !WriteBmp(target, p.width, p.height, p.bgra.data())) return false;
    }
  }
  Zoom_Para_Run(c, true);
  // With the panel hidden, another press returns at the first check until the panel is shown
  // again, as VideoModeSpeedButtonClick does.
  if (s_.PlayMode == 1) s_.VideoPanelVisible = false;
  s_.changed();
  return true;
}

void Snapshots::VideoModeSpeedButtonClick() {
  const int c = s_.SelectedChannel;
  if (s_.ChannelVideoMode[size_t(c)] != 0) return;
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  Zoom_Para_Run(c, false);
  // Seeks to the frame the channel is already at, so returning to video does not move the
  // position.
  if (s_.has_file(c)) s_.unit.SeekChannelFrame(c, s_.unit.GetChannelFrame(c));
  s_.changed();
}

std::string Snapshots::SnapshotSaveSuggestion() const {
  return SnapshotSaveName(s_.search.ch[size_t(s_.SelectedChannel)].camera_name, s_.DispDate, s_.DispTime);
}

bool Snapshots::SaveSnapshotAs(const std::string& chosen) {
  if (s_.ChannelVideoMode[size_t(s_.SelectedChannel)] != 0) return false;
  // The read limit is 64 MiB (64 << 20 = 67,108,864 bytes).
  auto bytes = plat::read_file(SnapshotFile(s_.SelectedChannel), 64u << 20);
  if (!bytes) return false;
  return plat::replace_file_atomic(WithBmpExtension(chosen), *bytes);
}

}  // namespace reeldesk
