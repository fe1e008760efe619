/*
 * Plays four cameras at the same moment of recorded time, with the playing channel as the clock.
 * FourRoute_Play_module collects in sync_files the recordings that overlap the chosen one, and
 * OpenTopFile opens and places the first of each channel. From then on SyncChannelsTick starts
 * waiting channels when the clock reaches their pending span, and SyncSeek places them anew after
 * a jump. These steps talk through the per-channel flags and pending texts in the shared state, so
 * a change to one flag must be followed through all of them. The camera lists decide which
 * channels take part.
 */
#include "reeldesk/app/four_sync.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/files.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

// Moves a camera from the free to the assigned list and gives it the lowest unassigned channel.
// With four cameras assigned, a name that is not free, or no channel left, nothing changes.
void FourChannelSync::SynChro_Chioce_Vidicon(const std::string& camera) {
  if (s_.CameraList2.size() >= 4) return;
  auto it = std::find_if(s_.CameraList1.begin(), s_.CameraList1.end(), [&](const std::string& s) { return iequals(s, camera); });
  if (it == s_.CameraList1.end()) return;
  // Copied in the list's own spelling, because the erase below ends the iterator's life.
  const std::string cam = *it;
  int c = 0;
  for (int o = 1; o <= 4 && !c; ++o)
    if (!s_.search.ch[size_t(o)].assigned) c = o;
  if (!c) return;
  s_.CameraList2.push_back(cam);
  s_.CameraList1.erase(it);
  auto& cs = s_.search.ch[size_t(c)];
  // Clearing comes first; the date, flag and camera name set after it would otherwise be at risk
  // of being cleared again.
  s_.search.ClearAllRecord_Sig(3, c, false, s_.PlayMode);  // from the date level
  cs.date = s_.search.date_combo.text;
  cs.assigned = 1;
  cs.camera_name = cam;
  s_.ChannelButtonCaption[size_t(c)] = cam;
  s_.search.Find_VidiCon_To_List(cam, c);
  s_.changed();
}

void FourChannelSync::DownSpeedButtonClick(const std::string& selected) {
  if (!selected.empty()) SynChro_Chioce_Vidicon(selected);
}

// Moves the name between the lists alone and sets no assigned flag, so the four channels all stay
// available to SynChro_Chioce_Vidicon.
void FourChannelSync::ShowCameraInAssignedList(const std::string& cam) {
  if (cam.empty()) return;
  auto same = [&](const std::string& x) { return iequals(x, cam); };
  if (std::any_of(s_.CameraList2.begin(), s_.CameraList2.end(), same)) return;
  auto it = std::find_if(s_.CameraList1.begin(), s_.CameraList1.end(), same);
  if (it == s_.CameraList1.end()) return;
  s_.CameraList2.push_back(*it);
  s_.CameraList1.erase(it);
}

// Gives a camera back to the free list and releases the channel that showed it. A camera that came
// in through ShowCameraInAssignedList may match no channel, and then just changes lists. Taking
// out the last one resets the whole layout instead.
void FourChannelSync::UpSpeedButtonClick(const std::string& camera) {
  auto it = std::find_if(s_.CameraList2.begin(), s_.CameraList2.end(), [&](const std::string& s) { return iequals(s, camera); });
  if (it == s_.CameraList2.end()) return;
  s_.CameraList1.push_back(*it);
  std::sort(s_.CameraList1.begin(), s_.CameraList1.end());
  s_.CameraList2.erase(it);
  if (s_.CameraList2.empty()) {
    UpAllSpeedButtonClick();
    return;
  }
  for (int c = 1; c <= 4; ++c) {
    auto& cs = s_.search.ch[size_t(c)];
    if (!cs.assigned || !iequals(cs.camera_name, camera)) continue;
    cs.camera_name.clear();
    cs.assigned = 0;
    s_.ChannelButtonCaption[size_t(c)] = std::to_string(c);
    s_.ChannelCaptionText[size_t(c)] = s_.ChannelCaptionText_blank(c);
    cs.grid.clear();
    cs.dates.clear();
    cs.sync_files.clear();
    cs.found.clear();
    // The others take their time from the playing channel, so when that one loses its camera all
    // four are closed.
    if (c == s_.PlayingChannel) {
      for (int o = 1; o <= 4; ++o) {
        tr_.CloseMediaPlay(o);
        tr_.OpenChannel(o, "");
      }
      s_.SliderPosition = 0;
    } else {
      tr_.CloseMediaPlay(c);
      tr_.OpenChannel(c, "");
    }
  }
  // The released channel's dates are gone by now, so the date combo is made again after the loop.
  s_.search.Cut_Date_ListBox();
  s_.changed();
}

// Returns synchronous play to its state without cameras: channels closed, date choice withdrawn,
// labels blank. It covers all four channels whether or not they were assigned.
void FourChannelSync::UpAllSpeedButtonClick() {
  for (auto& s : s_.CameraList2) s_.CameraList1.push_back(s);
  std::sort(s_.CameraList1.begin(), s_.CameraList1.end());
  s_.CameraList2.clear();
  s_.VideoPanelVisible = s_.FilePanelVisible = false;
  s_.search.date_chosen = false;
  s_.FileOpened = false;
  s_.search.date_combo.clear();
  for (int c = 1; c <= 4; ++c) {
    auto& cs = s_.search.ch[size_t(c)];
    cs.camera_name.clear();
    cs.assigned = 0;
    s_.ChannelButtonCaption[size_t(c)] = std::to_string(c);
    cs.grid.clear();
    cs.dates.clear();
    s_.ChannelCaptionText[size_t(c)] = s_.ChannelCaptionText_blank(c);
    tr_.CloseMediaPlay(c);
    tr_.OpenChannel(c, "");
    cs.sync_files.clear();
    cs.found.clear();
  }
  s_.SliderPosition = 0;
  // The timeline is drawn again over no recording: its labels go with the bars.
  s_.search.timeline_valid = false;
  s_.search.file_count_label = "0";
  s_.ResetRowLabels();
  s_.DispDate = LoadResText(107);
  s_.DispTime = LoadResText(109);
  s_.DispLen = LoadResText(111);
  s_.changed();
}

// Takes a channel out of step; ChannelAtLast and the pending span are left as they are.
void FourChannelSync::ClearSync(int c) { s_.ChannelStarted[size_t(c)] = s_.ChannelSettled[size_t(c)] = s_.ChannelInSync[size_t(c)] = 0; }

// Adds to the channel's sync_files its found recordings that share some time with the given one.
// Times are compared as text, which relies on the texts sorting in time order. The order of found
// is kept, and later steps take the first entry as the earliest.
void FourChannelSync::FindSpecifiyReco(const std::string& path, int c) {
  auto main = ParseRecordTimes(path);
  if (!main) return;
  const std::string S = main->start_text, E = main->end_text;
  auto& cs = s_.search.ch[size_t(c)];
  for (const auto& e : cs.found) {
    s_.yield();
    const std::string p = s_.search.entry_path(c, e);
    auto sp = ParseRecordTimes(p);
    if (!sp) continue;
    const std::string& s = sp->start_text;
    const std::string& en = sp->end_text;
    // Against 10:00 to 10:10, a recording 10:05 to 10:15 passes the first test, 09:55 to 10:05 the
    // second and 09:55 to 10:15 the third. One that merely touches, such as 09:50 to 10:00 or
    // 10:10 to 10:20, is left out.
    if ((s >= S && s < E) || (en > S && en < E) || (s <= S && en >= E)) cs.sync_files.push_back(p);
  }
}

void FourChannelSync::FourRoute_Play_module(int c) {
  // Down while lists and positions are half built, since the search below lets messages run; both
  // ways out must raise it again.
  s_.SyncEnabled = false;
  for (int o = 1; o <= 4; ++o) s_.search.ch[size_t(o)].sync_files.clear();
  const auto& g = s_.search.ch[size_t(c)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  const std::string path = s_.search.Find_Synchro_Reco(c, row);
  if (path.empty()) {
    s_.SyncEnabled = true;
    return;
  }
  // The selected channel's list holds just the chosen recording; the other three get whatever
  // overlaps it.
  s_.search.ch[size_t(s_.SelectedChannel)].sync_files.push_back(path);
  for (int o = 1; o <= 4; ++o)
    if (o != s_.SelectedChannel) FindSpecifiyReco(path, o);
  OpenTopFile(c);
  s_.VideoPanelVisible = true;
  s_.ChannelSettled[size_t(c)] = 1;
  tr_.VideoFilePlay(row, c);
  // Channels that OpenTopFile could place at the start moment play at once. The rest are left
  // unsettled, which is the mark SyncChannelsTick looks for when it starts a channel later.
  for (int o = 1; o <= 4; ++o) {
    if (o == c || !s_.has_file(o) || s_.state(o) == 2) continue;
    if (s_.ChannelStarted[size_t(o)] && s_.unit.GetChannelFrame(o) != -1) {
      tr_.PlayMediaPlay(o);
      s_.ChannelSettled[size_t(o)] = s_.ChannelInSync[size_t(o)] = 1;
    } else {
      s_.ChannelSettled[size_t(o)] = s_.ChannelInSync[size_t(o)] = 0;
    }
  }
  s_.SyncEnabled = true;
}

// Opens the first recording of each list and moves the other channels to the moment the main
// recording starts. All files are opened before any offset is worked out, because the main
// channel's start must be known first.
void FourChannelSync::OpenTopFile(int main) {
  s_.ChannelStarted[size_t(main)] = 1;
  for (int c = 1; c <= 4; ++c) {
    const auto& sync = s_.search.ch[size_t(c)].sync_files;
    if (!sync.empty()) {
      tr_.OpenChannel(c, sync.front());
      if (auto sp = ParseRecordTimes(sync.front())) {
        s_.ChannelPendingStart[size_t(c)] = sp->start_text;
        s_.ChannelPendingEnd[size_t(c)] = sp->end_text;
      }
    } else {
      s_.ChannelPendingStart[size_t(c)].clear();
      s_.ChannelPendingEnd[size_t(c)].clear();
      if (s_.has_file(c)) tr_.OpenChannel(c, "");
    }
  }
  for (int c = 1; c <= 4; ++c)
    if (s_.has_file(c)) {
      s_.unit.ChannelPlayControl(c, 1);
      s_.unit.ChannelPlayControl(c, 2);
    }
  const auto ms = ParseStamp(s_.ChannelPendingStart[size_t(main)]);
  for (int c = 1; c <= 4; ++c) {
    if (c == main) continue;
    if (s_.ChannelPendingStart[size_t(c)].empty() || !ms) {
      ClearSync(c);
      continue;
    }
    // This recording begins later than the main one, so it waits at its first frame until the tick
    // finds its time reached.
    if (s_.ChannelPendingStart[size_t(c)] > s_.ChannelPendingStart[size_t(main)]) {
      ClearSync(c);
      tr_.SetPointMediaPlayer(c, 0, false);
      continue;
    }
    // If the main recording starts at 10:00:20 and this one at 10:00:05, it must skip 15 seconds,
    // which is frame 375 at 25 frames a second.
    const int64_t f = FramesBetween(*ParseStamp(s_.ChannelPendingStart[size_t(c)]), *ms);
    // The length from the index (the file's span when the player has none yet).
    int64_t len = s_.unit.GetChannelTotalFrames(c);
    if (len <= 0)
      if (auto sp = ParseRecordTimes(s_.search.ch[size_t(c)].sync_files.front())) len = (sp->end - sp->start) * 25;
    // A recording of 300 frames has nothing to show for frame 375, so the channel does not count
    // as in sync.
    if (len < f) {
      ClearSync(c);
      tr_.SetPointMediaPlayer(c, 0, true);
      continue;
    }
    s_.ChannelStarted[size_t(c)] = s_.ChannelSettled[size_t(c)] = s_.ChannelInSync[size_t(c)] = 1;
    tr_.SetPointMediaPlayer(c, int32_t(f), false);
    const auto& sync = s_.search.ch[size_t(c)].sync_files;
    // The pending span moves on to the next recording. It comes into use once this one stops and
    // the tick clears the settled flag.
    if (sync.size() > 1)
      if (auto sp = ParseRecordTimes(sync[1])) {
        s_.ChannelPendingStart[size_t(c)] = sp->start_text;
        s_.ChannelPendingEnd[size_t(c)] = sp->end_text;
      }
  }
}

// Finds where main_time_ falls in the channel's recordings: 2 inside one, 1 before one, 3 after
// the last. With 10:00 to 10:10 and 10:20 to 10:30, 10:05 gives 2 with index 0, 10:15 gives 1 with
// index 1, and 10:30 gives 3 with index 1, as an end is not part of its recording. The list must
// be in time order. An empty list gives 3 and index 0, which SyncOpenAndSeek refuses.
int FourChannelSync::LocateSyncFile(int c, size_t& index) {
  const auto& sync = s_.search.ch[size_t(c)].sync_files;
  for (size_t i = 0; i < sync.size(); ++i) {
    auto sp = ParseRecordTimes(sync[i]);
    if (!sp) continue;
    if (double(sp->start) <= main_time_ && main_time_ < double(sp->end)) {
      index = i;
      return 2;
    }
    if (main_time_ < double(sp->start)) {
      index = i;
      return 1;
    }
  }
  index = sync.empty() ? 0 : sync.size() - 1;
  return 3;
}

// Carries out what LocateSyncFile found. True means the channel now stands at the main time;
// waiting before a recording or standing past the last one gives false.
bool FourChannelSync::SyncOpenAndSeek(int c, int where, size_t index) {
  const auto& sync = s_.search.ch[size_t(c)].sync_files;
  if (index >= sync.size()) return false;
  const std::string& file = sync[index];
  // Opened only when another file is loaded, so that a seek within the same recording does not
  // open it again.
  if (!iequals(file, s_.unit.GetChannelFileName(c))) tr_.OpenChannel(c, file);
  auto sp = ParseRecordTimes(file);
  if (!sp) return false;
  auto set_pending = [&](const RecordSpan& s) {
    s_.ChannelPendingStart[size_t(c)] = s.start_text;
    s_.ChannelPendingEnd[size_t(c)] = s.end_text;
  };
  // In a gap the span of this very recording becomes pending, so the tick can start it when its
  // time comes.
  if (where == 1) {
    set_pending(*sp);
    tr_.SetPointMediaPlayer(c, 0, false);
    s_.ChannelAtLast[size_t(c)] = 0;
    return false;
  }
  if (where == 2) {
    // 4.2 seconds into the recording is frame 105.
    const int64_t target = std::max<int64_t>(0, int64_t(std::llround((main_time_ - double(sp->start)) * 25)));
    tr_.SetPointMediaPlayer(c, int32_t(target), false);
    // With a recording still to come the channel stays unsettled and the tick may move it on; at
    // the last one it is settled and marked so.
    if (index + 1 < sync.size()) {
      if (auto nx = ParseRecordTimes(sync[index + 1])) set_pending(*nx);
      s_.ChannelSettled[size_t(c)] = s_.ChannelAtLast[size_t(c)] = 0;
    } else {
      set_pending(*sp);
      s_.ChannelSettled[size_t(c)] = s_.ChannelAtLast[size_t(c)] = 1;
    }
    return true;
  }
  tr_.SetPointMediaPlayer(c, 0, true);
  s_.ChannelAtLast[size_t(c)] = s_.ChannelSettled[size_t(c)] = 1;
  return false;
}

// Places one channel at the playing channel's time and records whether that worked. If the playing
// channel has no readable time, main_time_ keeps its last value.
void FourChannelSync::FastForWard_FastReverse(int c) {
  if (c == s_.PlayingChannel) return;
  if (s_.search.ch[size_t(c)].sync_files.empty()) {
    s_.ChannelInSync[size_t(c)] = 0;
    return;
  }
  if (auto t = PresentedTime(s_.PlayingChannel)) main_time_ = *t;
  size_t index = 0;
  const int where = LocateSyncFile(c, index);
  s_.ChannelInSync[size_t(c)] = SyncOpenAndSeek(c, where, index) ? 1 : 0;
}

std::optional<double> FourChannelSync::PresentedTime(int c) {
  const std::string f = s_.unit.GetChannelFileName(c);
  if (f.empty()) return std::nullopt;
  auto sp = ParseRecordTimes(f);
  if (!sp) return std::nullopt;
  return double(sp->start) + s_.unit.GetChannelFrame(c) / 25.0;
}

// The timer's step. While the playing channel runs it starts channels whose pending recording has
// come due; once it has stopped, it closes the others and unsettles them.
void FourChannelSync::SyncChannelsTick() {
  const int p = s_.PlayingChannel;
  const bool main_pending = !s_.ChannelPendingStart[size_t(p)].empty();
  if (main_pending)
    if (auto t = PresentedTime(p)) main_time_ = *t;
  if (s_.state(p) == 2) {
    const auto mstart = ParseStamp(s_.ChannelPendingStart[size_t(p)]);
    for (int c = 1; c <= 4; ++c) {
      if (s_.search.ch[size_t(c)].sync_files.empty()) continue;
      // A settled channel is left to play. When it has stopped and its selected row is not the
      // grid's last, it is unsettled so that a later tick can start its next recording.
      if (s_.ChannelSettled[size_t(c)] || !main_pending) {
        if (s_.state(c) == 0) {
          s_.ChannelStarted[size_t(c)] = 0;
          const auto& g = s_.search.ch[size_t(c)].grid;
          if (g.selected_row != g.data_rows()) s_.ChannelSettled[size_t(c)] = 0;
        }
        continue;
      }
      if (c == p || !s_.has_file(c) || !mstart) continue;
      const auto cs = ParseStamp(s_.ChannelPendingStart[size_t(c)]);
      const auto ce = ParseStamp(s_.ChannelPendingEnd[size_t(c)]);
      if (!cs || !ce) continue;
      // With the main recording from 10:00:00 and a pending one from 10:01:00, d is 1500 frames.
      // The channel starts once the playing one is at frame 1500 or later and the time is still
      // before the pending end.
      const int64_t d = FramesBetween(*mstart, *cs);
      if (s_.unit.GetChannelFrame(p) >= d && main_time_ >= double(*cs) && main_time_ < double(*ce)) {
        FastForWard_FastReverse(c);
        // Stays down until play really begins, which needs the channel in sync and frames left to
        // show.
        s_.ChannelStarted[size_t(c)] = 0;
        if (s_.ChannelInSync[size_t(c)] && s_.unit.GetChannelFrame(c) < s_.unit.GetChannelTotalFrames(c)) {
          tr_.PlayMediaPlay(c);
          s_.ChannelSettled[size_t(c)] = s_.ChannelStarted[size_t(c)] = 1;
        }
      }
    }
  }
  if (s_.state(p) == 0) {
    for (int c = 1; c <= 4; ++c) s_.ChannelStarted[size_t(c)] = 0;
    for (int c = 1; c <= 4; ++c)
      if (c != p && s_.plays_or_paused(c)) {
        tr_.CloseMediaPlay(c);
        s_.ChannelSettled[size_t(c)] = 0;
      }
  }
}

// Follows a move of the slider. Running channels are paused, the playing channel is moved first,
// and the others are then placed by its new time; the other way round they would be placed by the
// old one.
void FourChannelSync::SyncSeek() {
  std::array<bool, 5> were{};
  for (int c = 1; c <= 4; ++c)
    if (s_.state(c) == 2) {
      were[size_t(c)] = true;
      tr_.PauseMediaPlayer(c);
    }
  const int p = s_.PlayingChannel;
  if (s_.plays_or_paused(p)) {
    s_.unit.SeekChannelFrame(p, s_.SliderPosition);
    for (int c = 1; c <= 4; ++c) FastForWard_FastReverse(c);
  }
  for (int c = 1; c <= 4; ++c)
    if (were[size_t(c)]) {
      s_.unit.ChannelPlayControl(c, 1);
      s_.SetPlayButton(true);
    }
  // Placement may have brought in channels that were not running before. Those start here,
  // provided the playing channel is itself marked in sync.
  for (int c = 1; c <= 4; ++c) {
    if (s_.ChannelInSync[size_t(c)]) {
      s_.ChannelStarted[size_t(c)] = 1;
      if (s_.ChannelInSync[size_t(p)] || c == p) {
        if (s_.state(c) != 2) tr_.PlayMediaPlay(c);
        s_.ChannelSettled[size_t(c)] = 1;
      }
    } else {
      s_.ChannelStarted[size_t(c)] = 0;
    }
  }
}

}  // namespace reeldesk
