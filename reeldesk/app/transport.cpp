#include "reeldesk/app/transport.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/clock.h"
#include "platform/files.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/player/loading.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

bool Transport::OpenChannel(int c, const std::string& path) {
  LoadHooks lh;
  lh.yield = [this] { s_.yield(); };
  lh.icon = [this](int ch, const std::string& icon) { s_.ChannelIcon[size_t(ch)] = icon; };
  const bool ok = FileNameMediaPlayer(s_.unit, path, c, !path.empty(), lh);
  if (ok && path.empty()) pics_.clear(c);
  return ok;
}

void Transport::ReSume_Video_Play() {
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  snap_.Zoom_Para_Run(s_.SelectedChannel, false);
}

void Transport::Single_Screen_Show() {
  if (s_.PlayMode != 1) return;
  for (int c = 1; c <= 4; ++c) s_.ChannelPanelVisible[size_t(c)] = c == s_.PlayingChannel;
}

void Transport::OpenOneSpeedButtonClick() {
  const int s = s_.SelectedChannel;
  if (s_.ChannelVideoMode[size_t(s)] == 0) ReSume_Video_Play();
  const auto& g = s_.search.ch[size_t(s)].grid;
  if (s_.ChannelVideoMode[size_t(s)] != 1 || !s_.TimelineValid() || !g.has_data() || s_.search.date_combo.text.empty()) return;
  s_.SyncEnabled = false;
  s_.PlayingChannel = s;
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  Single_Screen_Show();
  s_.FileOpened = true;
  if (s_.OpenMuchDown) {
    s_.OpenMuchDown = false;
    s_.ChannelMultiFile[size_t(s_.PlayingChannel)] = 0;
  }
  s_.ChannelStarted[size_t(s_.PlayingChannel)] = 1;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  if (s_.PlayMode == 2) sync_.FourRoute_Play_module(s_.PlayingChannel);
  else VideoFilePlay(row, s_.PlayingChannel);
  s_.SliderMax = s_.unit.GetChannelTotalFrames(s_.PlayingChannel);
  s_.SyncEnabled = true;
  s_.changed();
}

void Transport::OpenMuchSpeedButtonClick(bool down) {
  const int s = s_.SelectedChannel;
  if (s_.ChannelVideoMode[size_t(s)] == 0) ReSume_Video_Play();
  const auto& g = s_.search.ch[size_t(s)].grid;
  if (s_.ChannelVideoMode[size_t(s)] != 1 || !s_.TimelineValid() || s_.search.date_combo.text.empty() || !g.has_data()) {
    s_.OpenMuchDown = false;
    s_.ChannelMultiFile[size_t(s_.PlayingChannel)] = 0;
    s_.changed();
    return;
  }
  s_.OpenMuchDown = down;
  s_.SyncEnabled = false;
  if (s_.PlayMode == 2)
    for (int c = 1; c <= 4; ++c) CloseMediaPlay(c);
  else
    CloseMediaPlay(s);
  s_.PlayingChannel = s;
  s_.ChannelMultiFile[size_t(s)] = down ? 1 : 0;
  Single_Screen_Show();
  s_.FileOpened = true;
  s_.VideoPanelVisible = true;
  if (down) {
    const int row = g.selected_row >= 1 ? g.selected_row : 1;
    if (s_.PlayMode == 2) {
      sync_.FourRoute_Play_module(s);
    } else {
      CloseMediaPlay(s);
      SetPointMediaPlayer(s, 0, true);
      VideoFilePlay(row, s);
    }
    // The slider spans the recording now playing: it follows the playback
    // and a click on it seeks within that recording.
    s_.SliderMax = s_.unit.GetChannelTotalFrames(s_.PlayingChannel);
  }
  s_.SyncEnabled = true;
  s_.changed();
}

void Transport::VideoFilePlay(int row, int c) {
  auto& g = s_.search.ch[size_t(c)].grid;
  if (row < 1 || row >= int(g.rows.size()) || g.rows[size_t(row)][0].empty()) return;
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  const std::string path = s_.search.Find_Synchro_Reco(c, row);
  if (path.empty()) return;
  PlayRecording(c, path, g.rows[size_t(row)]);
}

void Transport::PlayRecording(int c, const std::string& path, const RecordGrid::Row& cells) {
  LoadAndPlay(c, path);
  if (c == s_.SelectedChannel) {
    s_.DispDate = cells[3];
    s_.DispLen = cells[4];
    s_.DispTime = FrameToTimeText(s_.unit.GetChannelFrame(c));
    // The timeline's labels show the recording being played.
    s_.search.ch[size_t(c)].selected_file = cells[0];
    s_.DateTimeShow = cells[1];
    s_.DurationShow = cells[4];
  }
  PushRecentFile(path);
}

bool Transport::LoadAndPlay(int c, const std::string& path) {
  s_.ChannelOpenFailed[size_t(c)] = 0;
  // Neither engine could open the file (a text file named .AVI, an empty
  // file, a file with a RIFF head and nothing playable after it): it is
  // said, and no picture of an earlier file stays on the channel.
  if (OpenChannel(c, path) && !path.empty() && !s_.has_file(c)) {
    s_.ChannelOpenFailed[size_t(c)] = 1;
    pics_.clear(c);
    s_.SetPlayButton(false);
    s_.changed();
    if (s_.window) s_.window->message_box(LoadResText(23), "Error");
    return false;
  }
  if (s_.ChannelOpenFailed[size_t(c)]) return false;
  PlayMediaPlay(c);
  return true;
}

void Transport::OpenChosenFile(const std::string& path) {
  const int c = s_.SelectedChannel;
  if (path.empty()) return;
  if (s_.ChannelVideoMode[size_t(c)] == 0) ReSume_Video_Play();
  s_.SyncEnabled = false;
  s_.PlayingChannel = c;
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  Single_Screen_Show();
  s_.FileOpened = true;
  if (s_.OpenMuchDown) {
    s_.OpenMuchDown = false;
    s_.ChannelMultiFile[size_t(c)] = 0;
  }
  s_.ChannelStarted[size_t(c)] = 1;
  LoadAndPlay(c, path);
  // The panels show what the file's folder and name tell: its day, its
  // length; a file named otherwise leaves them at their hints.
  const auto times = ParseRecordTimes(path);
  s_.DispDate = times ? times->start_text.substr(0, 10) : LoadResText(107);
  if (times) std::replace(s_.DispDate.begin(), s_.DispDate.end(), '-', '/');
  s_.DispLen = times ? FormatClock(times->end - times->start) : LoadResText(111);
  s_.DispTime = FrameToTimeText(s_.unit.GetChannelFrame(c));
  PushRecentFile(path);
  s_.SliderMax = s_.unit.GetChannelTotalFrames(c);
  s_.SyncEnabled = true;
  s_.changed();
}

void Transport::PlayMediaPlay(int c) {
  if (!s_.ChannelPanelVisible[size_t(c)] && s_.PlayMode != 1) s_.ChannelPanelVisible[size_t(c)] = true;
  if (!s_.has_file(c)) return;
  s_.unit.ChannelPlayControl(c, 1);
  if (s_.unit.GetChannelPlayState(c) != 2 && s_.unit.ChannelMediaType[size_t(c)] == kMediaContainer &&
      s_.unit.ChannelFileTime[size_t(c)] != 0) {
    if (s_.window) s_.window->message_box(LoadResText(23), "Error");
    return;
  }
  s_.SetPlayButton(true);
  if (s_.unit.ChannelMediaType[size_t(c)] == kMediaContainer) s_.unit.ChannelPlayState[size_t(c)] = 2;
}

void Transport::PauseMediaPlayer(int c) {
  if (!s_.has_file(c) || s_.state(c) != 2) return;
  s_.unit.ChannelPlayControl(c, 2);
  s_.SetPlayButton(false);
}

void Transport::CloseMediaPlay(int c) {
  if (!s_.plays_or_paused(c)) return;
  s_.unit.ChannelPlayControl(c, 3);
  s_.SetPlayButton(false);
}

void Transport::SetPointMediaPlayer(int c, int32_t frame, bool to_end) {
  if (to_end) frame = s_.unit.GetChannelTotalFrames(c);
  if (!s_.has_file(c)) return;
  s_.yield();
  s_.unit.SeekChannelFrame(c, frame);
  s_.yield();
}

void Transport::PlaySpeedButtonClick() {
  const int s = s_.SelectedChannel;
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status() || !s_.search.ch[size_t(s)].grid.has_data()) return;
  if (s_.state(s) == 2) {
    if (s_.PlayMode == 2) {
      for (int c = 1; c <= 4; ++c) {
        PauseMediaPlayer(c);
        s_.ChannelInSync[size_t(c)] = 0;
      }
    } else {
      PauseMediaPlayer(s);
    }
    s_.changed();
    return;
  }
  const auto& g = s_.search.ch[size_t(s)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  // Without a current row the recording a run plays outside the list is
  // the chosen one: Play resumes it.
  const std::string& chosen = s_.search.ch[size_t(s)].selected_file;
  const bool chosen_plays = g.selected_row < 1 && !chosen.empty() && iequals(plat::path_name(s_.unit.GetChannelFileName(s)), chosen);
  const std::string row_path = chosen_plays ? s_.unit.GetChannelFileName(s) : s_.search.Find_Synchro_Reco(s, row);
  if (!iequals(row_path, s_.unit.GetChannelFileName(s)) || s_.state(s) == 0 || s_.state(s) == 6) {
    if (s_.ChannelVideoMode[size_t(s_.PlayingChannel)] == 1) OpenOneSpeedButtonClick();
    return;
  }
  if (s_.PlayMode == 2) {
    for (int c = 1; c <= 4; ++c)
      if (s_.has_file(c) && s_.state(c) != 2) {
        PlayMediaPlay(c);
        s_.ChannelSettled[size_t(c)] = s_.ChannelInSync[size_t(c)] = 1;
      }
  } else {
    PlayMediaPlay(s);
  }
  s_.changed();
}

void Transport::StopSpeedButtonClick() {
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status()) return;
  for (int c = 1; c <= 4; ++c) {
    if (s_.PlayMode != 2 && c != s_.SelectedChannel) continue;
    s_.ChannelAtLast[size_t(c)] = s_.ChannelSettled[size_t(c)] = 0;
    if (s_.plays_or_paused(c)) {
      CloseMediaPlay(c);
      SetPointMediaPlayer(c, 0, false);
      s_.ChannelInSync[size_t(c)] = 0;
    }
    const auto& sync = s_.search.ch[size_t(c)].sync_files;
    if (!sync.empty()) OpenChannel(c, sync.front());
  }
  s_.changed();
}

void Transport::OnFirstSpeedButtonClick() {
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status()) return;
  const int p = s_.PlayingChannel;
  // Bounded: a channel that accepts no frame of its first second is left where it is.
  if (s_.has_file(p)) {
    for (int32_t f = 0; f < 25; ++f) {
      s_.yield();
      if (s_.unit.SeekChannelFrame(p, f)) break;
    }
  }
  if (s_.PlayMode == 2)
    for (int c = 1; c <= 4; ++c) sync_.FastForWard_FastReverse(c);
  s_.SliderPosition = s_.unit.GetChannelFrame(p);
  s_.changed();
}

void Transport::PrevFrameSpeedButtonClick() {
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status()) return;
  const int p = s_.PlayingChannel;
  if (s_.unit.ChannelMediaType[size_t(p)] == kMediaContainer) {
    if (s_.state(p) == 1) s_.unit.ChannelPlayControl(p, 1);
    s_.unit.StepChannelBack(p);
    s_.unit.ChannelPlayState[size_t(p)] = 6;
    s_.SetPlayButton(false);
  } else {
    s_.unit.SeekChannelFrame(p, std::max(0, s_.unit.GetChannelFrame(p) - 1));
    s_.SliderPosition = s_.unit.GetChannelFrame(p);
  }
  if (s_.PlayMode == 2)
    for (int c = 1; c <= 4; ++c) sync_.FastForWard_FastReverse(c);
  s_.changed();
}

void Transport::NextFrameSpeedButtonClick() {
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status()) return;
  const int p = s_.PlayingChannel;
  if (s_.unit.ChannelMediaType[size_t(p)] == kMediaContainer) {
    if (s_.state(p) == 1) s_.unit.ChannelPlayControl(p, 1);
    s_.unit.StepChannelForward(p);
    s_.unit.ChannelPlayState[size_t(p)] = 6;
    s_.SetPlayButton(false);
  } else {
    s_.unit.SeekChannelFrame(p, std::min(s_.unit.GetChannelTotalFrames(p), s_.unit.GetChannelFrame(p) + 1));
    s_.SliderPosition = s_.unit.GetChannelFrame(p);
  }
  if (s_.PlayMode == 2)
    for (int c = 1; c <= 4; ++c) sync_.FastForWard_FastReverse(c);
  s_.changed();
}

void Transport::OnLastSpeedButtonClick() {
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status()) return;
  s_.SyncEnabled = false;
  const int p = s_.PlayingChannel;
  SetPointMediaPlayer(p, 0, true);
  if (s_.PlayMode == 2)
    for (int c = 1; c <= 4; ++c) sync_.FastForWard_FastReverse(c);
  // The control may already have stopped at the end while the seek let the
  // timers run, and its stop has then been seen: the slider stays at the end.
  s_.SliderPosition = SliderPlaceOf(p);
  s_.SyncEnabled = true;
  s_.changed();
}

void Transport::Mousebar1MouseDown() { s_.SliderDragging = true; }

void Transport::Mousebar1MouseUp(int x, int width) {
  s_.SliderPosition = PositionFromMouse(x, width, s_.SliderMax);
  s_.SliderDragging = false;
  if (!s_.TimelineValid() || !s_.Check_Shoot_Status()) return;
  if (s_.PlayMode == 2) sync_.SyncSeek();
  else if (s_.plays_or_paused(s_.PlayingChannel)) s_.unit.SeekChannelFrame(s_.PlayingChannel, s_.SliderPosition);
  s_.changed();
}

void Transport::RateTrackBarMouseUp(int x, int width) {
  s_.RatePosition = RateFromMouse(x, width);
  std::array<bool, 5> were{};
  for (int c = 1; c <= 4; ++c)
    if (s_.state(c) == 2) {
      were[size_t(c)] = true;
      PauseMediaPlayer(c);
    }
  for (int c = 1; c <= 4; ++c) {
    if (s_.PlayMode != 2 && c != s_.SelectedChannel) continue;
    s_.unit.SetChannelSpeed(c, s_.RatePosition);
    s_.unit.ChannelSpeed[size_t(c)] = uint8_t(s_.RatePosition);
  }
  for (int c = 1; c <= 4; ++c)
    if (were[size_t(c)]) {
      s_.unit.ChannelPlayControl(c, 1);
      s_.SetPlayButton(true);
    }
  s_.changed();
}

void Transport::ChangePlayRate() {
  for (int c = 1; c <= 4; ++c) {
    s_.unit.SetChannelSpeed(c, 6);
    s_.unit.ChannelSpeed[size_t(c)] = 6;
  }
  s_.RatePosition = 6;
}

void Transport::FileRecordButtonClick() {
  if (s_.PlayMode == 2 || s_.PlayMode == 3) {
    for (int c = 1; c <= 4; ++c)
      if (s_.PlayMode == 2 || c == s_.SelectedChannel) PauseMediaPlayer(c);
    s_.VideoPanelVisible = !s_.VideoPanelVisible;
    s_.FilePanelVisible = !s_.VideoPanelVisible;
    for (int c = 1; c <= 4; ++c)
      if (s_.has_file(c)) s_.unit.SeekChannelFrame(c, s_.unit.GetChannelFrame(c));
  } else if (s_.DateChosen()) {
    PauseMediaPlayer(s_.SelectedChannel);
    if (s_.FileOpened && s_.ChannelVideoMode[size_t(s_.SelectedChannel)] == 1) {
      s_.VideoPanelVisible = !s_.VideoPanelVisible;
      if (s_.has_file(s_.SelectedChannel)) s_.unit.SeekChannelFrame(s_.SelectedChannel, s_.unit.GetChannelFrame(s_.SelectedChannel));
    }
    s_.FilePanelVisible = !s_.FilePanelVisible;
  }
  s_.changed();
}

void Transport::OnFileEnd(int c) {
  s_.unit.ChannelPlayState[size_t(c)] = 0;
  s_.SliderPosition = s_.SliderMax;
  s_.SetPlayButton(false);
  s_.changed();
}

void Transport::AdvanceChannelFile(int c) {
  if (!s_.ChannelMultiFile[size_t(c)]) return;
  // Loading a file lets the timers run: while a run is being set up, or
  // this advance loads the next row, the channel has no file yet, which is
  // not the end of one.
  if (!s_.SyncEnabled || advancing_) return;
  struct Advancing {
    bool& flag;
    explicit Advancing(bool& f) : flag(f) { flag = true; }
    ~Advancing() { flag = false; }
  } advancing(advancing_);
  // The slider spans the playing channel's recording, also while it plays.
  s_.SliderMax = s_.unit.GetChannelTotalFrames(s_.PlayingChannel);
  const int32_t frame = s_.unit.GetChannelFrame(c);
  const bool ended = (s_.state(c) == 0 && frame + 3 >= s_.unit.GetChannelTotalFrames(c)) || frame == -1;
  if (!ended) return;
  auto& cs = s_.search.ch[size_t(c)];
  // The run goes on after the recording that just ended, wherever the list
  // now holds it: Reset, Magnify or a click may have listed it anew or moved
  // the current row meanwhile.
  const std::string ended_path = s_.unit.GetChannelFileName(c);
  const auto ended_row = [&] {
    if (ended_path.empty()) return cs.grid.selected_row >= 1 ? cs.grid.selected_row : 1;
    return s_.search.row_of_recording(c, ended_path);
  };
  int row = ended_row();
  const bool last = row == cs.grid.data_rows();
  if (last) {
    const auto now = plat::local_time();
    char today[16];
    std::snprintf(today, sizeof today, "%04d/%02d/%02d", now.year, now.month, now.day);
    if (iequals(cs.grid.rows[size_t(row)][3], today) || iequals(cs.date, "All")) {
      if (int(cs.found.size()) > cs.grid.data_rows()) {
        s_.search.ResumeZoomInFile(c, c == s_.SelectedChannel);
        row = ended_row();
      }
      // The whole list shown and the recording that ended its last row (also
      // right after the list was built again): newer recordings are looked for.
      if (int(cs.found.size()) == cs.grid.data_rows() && row == cs.grid.data_rows()) {
        s_.search.AppendVideoFile(c);
        row = ended_row();
      }
    }
  }
  // The next recording is the day's one after the recording that ended,
  // also when the list shown (narrowed by Magnify, a shift or the pickers)
  // does not hold it: it is then played as it stands in the day.
  const std::string next_path = ended_path.empty() ? "" : s_.search.next_recording(c, ended_path);
  const int next_row = next_path.empty() ? (ended_path.empty() && row + 1 <= cs.grid.data_rows() ? row + 1 : 0)
                                         : s_.search.listed_row(c, next_path);
  const auto next_cells = next_path.empty() || next_row ? std::nullopt : s_.search.grid_row_of(next_path, c);
  if (next_row) {
    cs.grid.selected_row = next_row;
    if (s_.PlayMode == 2) sync_.FourRoute_Play_module(c);
    else VideoFilePlay(next_row, c);
    s_.RunMovedOn[size_t(c)] = true;
  } else if (next_cells && s_.PlayMode != 2) {
    // No row of the list is the recording that plays.
    cs.grid.selected_row = -1;
    s_.VideoPanelVisible = true;
    s_.FilePanelVisible = false;
    PlayRecording(c, next_path, *next_cells);
    s_.RunMovedOn[size_t(c)] = true;
  } else {
    // The channel's run is over; "+" shows it where it shows this channel.
    if (c == s_.PlayingChannel) s_.OpenMuchDown = false;
    s_.ChannelMultiFile[size_t(c)] = 0;
  }
  s_.SliderMax = s_.unit.GetChannelTotalFrames(s_.PlayingChannel);
}

void Transport::UpdateChannelCaption(int c) {
  const auto& cs = s_.search.ch[size_t(c)];
  const std::string now = CurrentTimeText(s_.unit.GetChannelFileName(c), s_.unit.GetChannelFrame(c));
  const int32_t total = s_.unit.GetChannelTotalFrames(c);
  s_.ChannelCaptionText[size_t(c)] = reeldesk::ChannelCaptionText(c, cs.server_name, cs.camera_name, total, now);
  s_.ChannelCaptionTailText[size_t(c)] = ChannelCaptionTail(total, now);
}

void Transport::SynchroTimerTimer() {
  const int p = s_.PlayingChannel;
  if (s_.state(p) == 2 && !s_.SliderDragging) s_.SliderPosition = s_.unit.GetChannelFrame(p);
  MediaControlStateTick(p);
  if (s_.PlayMode == 1) {
    AdvanceChannelFile(p);
    UpdateChannelCaption(p);
  } else if (s_.PlayMode == 2) {
    if (s_.SyncEnabled) {
      sync_.SyncChannelsTick();
      AdvanceChannelFile(p);
      for (int c = 1; c <= 4; ++c) UpdateChannelCaption(c);
    }
  } else {
    for (int c = 1; c <= 4; ++c) {
      AdvanceChannelFile(c);
      UpdateChannelCaption(c);
    }
  }
  const std::string now = CurrentTimeText(s_.unit.GetChannelFileName(p), s_.unit.GetChannelFrame(p));
  if (now.size() >= 19) {
    // The date and time of the picture shown: after midnight in a recording
    // that began the day before, that is the next day.
    s_.DispDate = PanelDateText(now);
    s_.DispTime = now.substr(11);
  } else {
    s_.DispDate = LoadResText(107);
    s_.DispTime = LoadResText(109);
    s_.DispLen = LoadResText(111);
  }
  s_.changed();
}

void Transport::MediaControlStateTick(int p) {
  // The media control reports a change of its play state: the Play button
  // follows it, and a control that stopped at its file's end leaves the
  // slider at the end, as the player library's end message does.
  if (s_.unit.ChannelMediaType[size_t(p)] == kMediaContainer || !s_.has_file(p)) {
    control_state_ = -1;
    return;
  }
  const int now = s_.state(p);
  if (p == control_channel_ && now == control_state_) return;
  const bool changed = p == control_channel_ && control_state_ != -1;
  control_channel_ = p;
  control_state_ = now;
  if (!changed) return;
  s_.SetPlayButton(now == 2);
  if (now == 0 && SliderPlaceOf(p) == s_.SliderMax) s_.SliderPosition = s_.SliderMax;
}

int32_t Transport::SliderPlaceOf(int c) {
  const int32_t frame = s_.unit.GetChannelFrame(c);
  const bool control = s_.unit.ChannelMediaType[size_t(c)] != kMediaContainer && s_.has_file(c);
  if (control && s_.state(c) == 0 && frame + 1 >= s_.unit.GetChannelTotalFrames(c)) return s_.SliderMax;
  return frame;
}

void Transport::PushRecentFile(const std::string& path) {
  for (size_t i = 3; i > 0; --i) s_.RecentFiles[i] = s_.RecentFiles[i - 1];
  s_.RecentFiles[0] = path;
}

}  // namespace reeldesk
