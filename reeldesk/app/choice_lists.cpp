/*
 * Switches the window between single (PlayMode 1), synchronous (2) and free four-channel (3) play,
 * and carries the server, camera and date choices across the switch. Leaving a mode packs its
 * choices into state texts. The channels are then closed, FullChar_Reco resets the search, and the
 * new mode replays its own texts. The texts must be taken before the reset, and the new PlayMode
 * set before the replay, because the later steps branch on it. The remaining methods pass a choice
 * from the window to the search and bring the combos, panels and sound in line with it.
 */
#include "reeldesk/app/choice_lists.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/files.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/shared/text_routines.h"
#include "reeldesk/app/remote_servers.h"

namespace reeldesk {

// The field order is a contract with RePait_Term_Chioce and Synchro_RePait_Chioce, which read by
// number: 1 remote flag, 2 channel, 4 host, 5 server, 6 camera, 7 date. A field added in the
// middle would shift what they restore.
std::string ChoiceLists::Play_Term_Str_Return(int c) const {
  const auto& cs = s_.search.ch[size_t(c)];
  return StateText({cs.is_remote, c, c == s_.SelectedChannel, cs.host_name, cs.server_name, cs.camera_name, cs.date});
}

// Brings the four channels back to a common start between two modes. It works from the selected
// channel, so SelectedChannel must still be valid when it is called.
void ChoiceLists::FullChar_Reco() {
  s_.search.ClearAllRecord_Sig(1, s_.SelectedChannel, false, 1);
  for (int c = 1; c <= 4; ++c) s_.unit.ChannelMediaType[size_t(c)] = 0;
  s_.search.LocalFormCreate(true, s_.SelectedChannel);
  const auto& sel = s_.search.ch[size_t(s_.SelectedChannel)];
  s_.OpenMuchDown = false;  // no channel runs any more
  for (int c = 1; c <= 4; ++c) {
    snap_.Zoom_Para_Run(c, false);
    s_.ChannelMultiFile[size_t(c)] = 0;
    s_.ChannelZoom[size_t(c)] = 1.0;
    if (c == s_.SelectedChannel) continue;
    auto& o = s_.search.ch[size_t(c)];
    // The other channels take over the selected channel's lists and server, but not its camera
    // name or date.
    o.roots = sel.roots;
    o.servers = sel.servers;
    o.server_name = sel.server_name;
    o.cameras = sel.cameras;
  }
}

void ChoiceLists::RouteSpeedButtonClick() {
  if (s_.build == Build::Solo || s_.PlayMode == 1) return;
  // The texts are written while the old mode's choices still stand. Mode 1 has returned above, so
  // the else branch is mode 3.
  if (s_.PlayMode == 2)
    for (int c = 1; c <= 4; ++c) s_.SyncStates[size_t(c)] = Play_Term_Str_Return(c);
  else
    for (int c = 1; c <= 4; ++c) s_.FreeStates[size_t(c)] = Play_Term_Str_Return(c);
  for (int c = 1; c <= 4; ++c) {
    tr_.CloseMediaPlay(c);
    tr_.OpenChannel(c, "");
  }
  FullChar_Reco();
  // The mode is held twice, here and in the search, and both copies have to change together.
  s_.PlayMode = s_.search.play_mode = 1;
  Chiose_Main_Play_Vidicon(1);
  s_.SelectedChannel = s_.PlayingChannel = s_.search.selected_channel = 1;
  // The replay needs PlayMode 1 already set, as it would otherwise treat the remote flag as shared
  // by the four channels.
  RePait_Term_Chioce(1, s_.SingleState);
  for (int c = 1; c <= 4; ++c) s_.ChannelPanelVisible[size_t(c)] = c == 1;
  if (s_.DateChosen()) {
    s_.VideoPanelVisible = false;
    s_.FilePanelVisible = true;
  }
  s_.changed();
}

void ChoiceLists::FourSySpeedButtonClick() {
  if (s_.build == Build::Solo || s_.PlayMode == 2 || !s_.FourSyncEnabled) return;
  // The camera is read now because the reset and the replay below may change the combo it comes
  // from.
  const std::string camera = s_.search.vidicon_combo.text;
  if (s_.PlayMode == 1) s_.SingleState = Play_Term_Str_Return(1);
  else
    for (int c = 1; c <= 4; ++c) s_.FreeStates[size_t(c)] = Play_Term_Str_Return(c);
  tr_.ChangePlayRate();
  for (int c = 1; c <= 4; ++c) {
    tr_.CloseMediaPlay(c);
    tr_.OpenChannel(c, "");
  }
  FullChar_Reco();
  s_.PlayMode = s_.search.play_mode = 2;
  // Assignment picks the lowest channel whose flag is 0, so all flags must be down before any
  // camera is given out again.
  for (int c = 1; c <= 4; ++c) {
    s_.search.ch[size_t(c)].assigned = 0;
    s_.ChannelButtonCaption[size_t(c)] = std::to_string(c);
  }
  s_.CameraList1 = s_.search.ch[size_t(s_.SelectedChannel)].cameras;
  std::sort(s_.CameraList1.begin(), s_.CameraList1.end());
  s_.CameraList2.clear();
  // Text 1 stands for the whole mode as far as source, server and date go; the cameras are taken
  // from all four texts.
  if (!s_.SyncStates[1].empty()) Synchro_RePait_Chioce(s_.SyncStates[1]);
  // Comes after the replay, so that a camera already given back to a channel is found in
  // CameraList2 and not listed twice.
  sync_.ShowCameraInAssignedList(camera);
  for (int c = 1; c <= 4; ++c) s_.unit.ChannelMediaType[size_t(c)] = 0;
  Chiose_Main_Play_Vidicon(1);
  for (int c = 1; c <= 4; ++c) s_.ChannelPanelVisible[size_t(c)] = true;
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  s_.changed();
}

void ChoiceLists::FourPlSpeedButtonClick() {
  if (s_.build == Build::Solo || s_.PlayMode == 3) return;
  tr_.ChangePlayRate();
  if (s_.PlayMode == 1) s_.SingleState = Play_Term_Str_Return(1);
  else
    for (int c = 1; c <= 4; ++c) s_.SyncStates[size_t(c)] = Play_Term_Str_Return(c);
  for (int c = 1; c <= 4; ++c) {
    tr_.CloseMediaPlay(c);
    tr_.OpenChannel(c, "");
  }
  FullChar_Reco();
  s_.PlayMode = s_.search.play_mode = 3;
  // Each replay makes its own channel the selected one, so the loop ends on channel 4; the call
  // after it moves the choice back to channel 1.
  for (int c = 1; c <= 4; ++c) RePait_Term_Chioce(c, s_.FreeStates[size_t(c)]);
  Chiose_Main_Play_Vidicon(1);
  for (int c = 1; c <= 4; ++c) s_.ChannelPanelVisible[size_t(c)] = true;
  s_.VideoPanelVisible = true;
  s_.FilePanelVisible = false;
  s_.changed();
}

// Replays a saved text for one channel as if the user had chosen source, server, camera and date.
// It stops at the first name its combo does not list, for example a camera that is gone: the
// server then stays chosen and the date is not tried.
void ChoiceLists::RePait_Term_Chioce(int c, const std::string& text) {
  s_.SelectedChannel = s_.PlayingChannel = s_.search.selected_channel = c;
  auto& cs = s_.search.ch[size_t(c)];
  if (StateField(text, 1) == "1") {
    if (s_.PlayMode == 2)
      for (int o = 1; o <= 4; ++o) s_.search.ch[size_t(o)].is_remote = true;
    else
      cs.is_remote = true;
    RemoteServerChoice remote(s_);
    remote.FormCreate();
    remote.Far_Path_Find_Result(c, StateField(text, 4));
  } else {
    if (s_.PlayMode == 2)
      for (int o = 1; o <= 4; ++o) s_.search.ch[size_t(o)].is_remote = false;
    else
      cs.is_remote = false;
    s_.search.LocalFormCreate(true, c);
  }
  const std::string server = StateField(text, 5), camera = StateField(text, 6), date = StateField(text, 7);
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& x) { return iequals(x, s); });
  };
  // Each test looks at the combo as the step before left it, so the order server, camera, date
  // must be kept.
  if (!has(s_.search.server_combo.items, server)) return;
  s_.search.server_combo.text = server;
  s_.search.Server_Change_Find(c);
  if (!has(s_.search.vidicon_combo.items, camera)) return;
  s_.search.vidicon_combo.text = camera;
  s_.search.Vidicon_Change_Find(c);
  if (!has(s_.search.date_combo.items, date)) return;
  s_.search.date_combo.text = date;
  s_.search.Date_Change_Find(c);
}

// Replays synchronous play, where the channels share source, server and date. The free list is
// rebuilt once the server is chosen, then the cameras are assigned, and the date is chosen last,
// when the channels have their cameras.
void ChoiceLists::Synchro_RePait_Chioce(const std::string& text) {
  const std::string ch = StateField(text, 2);
  // "3" gives channel 3, "0" is raised to 1 and "9" lowered to 4; an empty field or one of several
  // characters gives 1.
  const int c = all_digits(ch) && ch.size() == 1 ? std::clamp(ch[0] - '0', 1, 4) : 1;
  s_.SelectedChannel = s_.PlayingChannel = s_.search.selected_channel = c;
  const bool remote = StateField(text, 1) == "1";
  for (int o = 1; o <= 4; ++o) s_.search.ch[size_t(o)].is_remote = remote;
  if (remote) {
    RemoteServerChoice choice(s_);
    choice.FormCreate();
    choice.Far_Path_Find_Result(c, StateField(text, 4));
  } else {
    s_.search.LocalFormCreate(true, c);
  }
  const std::string server = StateField(text, 5);
  if (std::none_of(s_.search.server_combo.items.begin(), s_.search.server_combo.items.end(),
                   [&](const std::string& s) { return iequals(s, server); }))
    return;
  s_.search.server_combo.text = server;
  s_.search.Server_Change_Find(c);
  s_.CameraList1 = s_.search.ch[size_t(c)].cameras;
  std::sort(s_.CameraList1.begin(), s_.CameraList1.end());
  s_.CameraList2.clear();
  // A camera goes to the lowest free channel, not to the one it was saved from: if channel 2's
  // camera is no longer listed, channel 3's camera moves up to channel 2.
  for (int o = 1; o <= 4; ++o) {
    const std::string cam = StateField(s_.SyncStates[size_t(o)], 6);
    if (!cam.empty() && cam != "No") sync_.SynChro_Chioce_Vidicon(cam);
  }
  const std::string date = StateField(text, 7);
  if (std::any_of(s_.search.date_combo.items.begin(), s_.search.date_combo.items.end(),
                  [&](const std::string& s) { return iequals(s, date); })) {
    s_.search.date_combo.text = date;
    s_.search.Date_Change_Find(c);
  }
}

// Makes a channel the selected one. Free play also makes it the playing channel and loads its
// choices into the shared combos, while synchronous play leaves PlayingChannel alone, as the other
// channels follow that one's time.
void ChoiceLists::Chiose_Main_Play_Vidicon(int c) {
  if (c < 1 || c > 4) return;
  s_.SelectedChannel = s_.search.selected_channel = c;
  s_.search.event_filter = "APRS";
  s_.search.zoom_count = 0;
  if (s_.PlayMode == 3) {
    s_.RatePosition = s_.unit.ChannelSpeed[size_t(c)];
    if (!s_.has_file(c)) s_.SliderPosition = 0;
    s_.PlayingChannel = c;
    // The combos show the channel's own items and choices, not only its texts.
    const auto& cs = s_.search.ch[size_t(c)];
    auto has = [](const std::vector<std::string>& v, const std::string& x) {
      return std::any_of(v.begin(), v.end(), [&](const std::string& y) { return iequals(x, y); });
    };
    auto& sc = s_.search.server_combo;
    if (!cs.servers.empty()) sc.items = cs.servers;
    // A server the list lacks is added, so that the combo's text has an item behind it.
    if (!cs.server_name.empty() && !has(sc.items, cs.server_name)) sc.items.push_back(cs.server_name);
    // The combos' last choices are the channel's too, so that choosing
    // another channel's server, camera or date again is a change.
    sc.text = sc.hint = cs.server_name;
    s_.search.vidicon_combo.items = cs.cameras;
    s_.search.vidicon_combo.text = s_.search.vidicon_combo.hint = cs.camera_name;
    s_.search.date_combo.hint = cs.date;
    s_.search.Cut_Date_ListBox();  // the channel's dates, "All" last; its date chosen
    s_.search.date_combo.text = cs.date;
    // "+" is shared by the four channels: it shows whether this one runs.
    s_.OpenMuchDown = s_.ChannelMultiFile[size_t(c)] != 0;
    ShowRowPanels(c);
    MainChioseCameraClick(c);
  } else if (s_.PlayMode == 2) {
    MainChioseCameraClick(c);
  }
  // Button and slider follow the playing channel, which in synchronous play can differ from the
  // one just selected.
  s_.SetPlayButton(s_.state(s_.PlayingChannel) == 2);
  s_.SliderMax = s_.unit.GetChannelTotalFrames(s_.PlayingChannel);
  s_.changed();
}

void ChoiceLists::MainChioseCameraClick(int c) {
  s_.SelectedChannel = s_.search.selected_channel = c;
  for (int o = 1; o <= 4; ++o) s_.unit.SetChannelMute(o, o != c);
  s_.search.Show_File_Status_Bar(c);
}

// Copies the selected row to the display panels. Data rows start at 1; with no row chosen, or an
// empty name in it, the panels keep what they show.
void ChoiceLists::ShowRowPanels(int c) {
  const auto& g = s_.search.ch[size_t(c)].grid;
  const int row = g.selected_row;
  if (row < 1 || row >= int(g.rows.size()) || g.rows[size_t(row)][0].empty()) return;
  s_.DispDate = g.rows[size_t(row)][3];
  s_.DispLen = g.rows[size_t(row)][4];
  // At 25 frames a second, a recording that starts at 23:59:50 and stands at frame 249 gives (249
  // + 1) / 25 = 10 seconds, so the panels show 00:00:00 of the next day.
  if (auto s = ParseStamp(std::string(g.rows[size_t(row)][1]))) {
    // The picture's own date and time, which may lie past midnight.
    const std::string at = FormatStamp(*s + (int64_t(s_.unit.GetChannelFrame(c)) + 1) / 25);
    s_.DispDate = PanelDateText(at);
    s_.DispTime = at.substr(11);
  }
}

void ChoiceLists::ChooseServer(const std::string& s) {
  s_.search.ServerComboBoxChange(s);
  // The free list has to follow the channel's cameras after a server choice, and the assigned list
  // starts empty again.
  if (s_.PlayMode == 2) {
    s_.CameraList1 = s_.search.ch[size_t(s_.SelectedChannel)].cameras;
    std::sort(s_.CameraList1.begin(), s_.CameraList1.end());
    s_.CameraList2.clear();
  }
  s_.changed();
}

void ChoiceLists::ChooseCamera(const std::string& s) {
  s_.search.VidiconComboBoxChange(s);
  s_.changed();
}

void ChoiceLists::ChooseDate(const std::string& s) {
  s_.search.DateComboBoxChange(s);
  s_.FilePanelVisible = true;
  s_.changed();
}

void ChoiceLists::SelectRow(int row) {
  auto& g = s_.search.ch[size_t(s_.SelectedChannel)].grid;
  // Row 0 and rows past the end are refused, so selected_row stays a valid data row for the
  // timeline call below.
  if (row < 1 || row >= int(g.rows.size())) return;
  g.selected_row = row;
  s_.RunMovedOn[size_t(s_.SelectedChannel)] = false;  // the window centres on the row chosen now
  timeline_.ClickRow(s_.SelectedChannel);
  s_.changed();
}

}  // namespace reeldesk
