#include "reeldesk/app/playback_main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "mediaconv/frameshot.h"
#include "reeldesk/app/remote_servers.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/rename_queue.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

namespace {
std::atomic<PlaybackMain*> g_main{nullptr};

constexpr const char* kRecentFileKey = ".DEFAULT\\SoftWare\\Local AppWizard-Generated Applications\\ \\Recent File List";
constexpr const char* kRecentServerKey =
    ".DEFAULT\\SoftWare\\Local AppWizard-Generated Applications\\ \\Recent Server List";

bool parse_u32(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 10 || !all_digits(s)) return false;
  const unsigned long long v = std::stoull(s);
  if (v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}

// A picture of the player library's display formats as B G R A rows from the
// top: kind 1 is U Y V Y, kind 7 is B G R 0 with the bottom row first.
bool to_bgra(const uint8_t* d, int32_t size, int32_t w, int32_t h, int32_t kind, ChannelPicture& out) {
  if (!d || w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
  out.width = w, out.height = h;
  out.bgra.resize(size_t(w) * h * 4);
  if (kind == 7) {
    if (int64_t(size) < int64_t(w) * h * 4) return false;
    for (int y = 0; y < h; ++y)
      std::memcpy(&out.bgra[size_t(y) * w * 4], d + size_t(h - 1 - y) * w * 4, size_t(w) * 4);
    for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
    return true;
  }
  if (kind != 1 || int64_t(size) < int64_t(w) * h * 2) return false;
  auto clip = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; x += 2) {
      const uint8_t* p = d + (size_t(y) * w + x) * 2;
      const int u = p[0] - 128, y0 = p[1] - 16, v = p[2] - 128, y1 = p[3] - 16;
      for (int k = 0; k < 2; ++k) {
        const int yy = 298 * (k ? y1 : y0);
        uint8_t* o = &out.bgra[(size_t(y) * w + x + k) * 4];
        o[0] = clip((yy + 516 * u + 128) >> 8);
        o[1] = clip((yy - 100 * u - 208 * v + 128) >> 8);
        o[2] = clip((yy + 409 * v + 128) >> 8);
        o[3] = 255;
      }
    }
  return true;
}
}  // namespace

LaunchLine ParseLaunchLine(const std::vector<std::string>& args) {
  LaunchLine l;
  const size_t n = args.empty() ? 0 : args.size() - 1;
  if (n > 2) {
    uint32_t v = 0;
    if (parse_u32(args[1], v)) l.launcher = v;
    if (parse_u32(args[2], v)) l.message = v;
    if (parse_u32(args[3], v)) l.id = v;
    l.operator_name = n >= 4 ? args[4] : "";
  }
  if (n >= 6 && args[6] == "0") l.remote = true;
  return l;
}

bool WriteBmp(const std::string& path, int w, int h, const uint8_t* bgra) {
  if (w <= 0 || h <= 0 || !bgra) return false;
  const uint32_t row = uint32_t((w * 3 + 3) & ~3), data = row * uint32_t(h);
  std::string b(54 + data, '\0');
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i)); };
  auto put16 = [&](size_t at, uint16_t v) { b[at] = char(v), b[at + 1] = char(v >> 8); };
  b[0] = 'B', b[1] = 'M';
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  put16(26, 1);
  put16(28, 24);
  put32(34, data);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bgra + size_t(h - 1 - y) * w * 4;
    char* dst = &b[54 + size_t(y) * row];
    for (int x = 0; x < w; ++x) dst[x * 3] = char(src[x * 4]), dst[x * 3 + 1] = char(src[x * 4 + 1]), dst[x * 3 + 2] = char(src[x * 4 + 2]);
  }
  return plat::replace_file_atomic(path, b);
}

PlaybackMain::PlaybackMain(Build b, const PlayerLibrary& lib) : build(b), unit(lib), search(this) {
  g_main.store(this, std::memory_order_release);
}

PlaybackMain::~PlaybackMain() {
  StopPictures();
  PlaybackMain* self = this;
  g_main.compare_exchange_strong(self, nullptr);
  for (int c = 1; c <= 4; ++c) {
    unit.library().CloseFile(c);
    unit.ChannelMediaControl[size_t(c)]->set_file_name("");
    if (panel_hwnd_[size_t(c)]) plat::destroy_window(panel_hwnd_[size_t(c)]);
  }
  if (hwnd_) plat::destroy_window(hwnd_);
}

void PlaybackMain::StopPictures() {
  for (int c = 1; c <= 4; ++c) {
    unit.library().SetDisplayCallBack(c, nullptr);
    unit.ChannelMediaControl[size_t(c)]->set_picture_sink(nullptr);
  }
  // Stopping joins the players' threads: no picture is on its way afterwards.
  for (int c = 1; c <= 4; ++c) {
    unit.library().Stop(c);
    unit.ChannelMediaControl[size_t(c)]->stop();
  }
}

bool PlaybackMain::WakeRunningCopy() {
  const plat::Hwnd h = plat::find_window(kMainWindowClass, "");
  if (!h) return false;
  plat::post_message(h, WM_WAKE_INSTANCE, 0, 0);
  return true;
}

plat::LResult PlaybackMain::on_message(const plat::Msg& m) {
  if (m.message == WM_WAKE_INSTANCE) {
    if (hooks.wake) hooks.wake();
    return 0;
  }
  if (m.message == WM_PLAYER_FILE_END && m.wparam >= 1 && m.wparam <= 4) {
    OnFileEnd(int(m.wparam));
    return 0;
  }
  if (launch.message != 0 && m.message == launch.message && m.wparam == launch.id) {
    FourSyncEnabled = m.lparam == 1;
    changed();
    return 0;
  }
  return 0;
}

bool PlaybackMain::Create(const std::vector<std::string>& args) {
  TempDir = plat::temp_dir() + "\\";
  JournalDir = plat::fonts_dir() + "\\Sys";
  launch = ParseLaunchLine(args);
  Caption = LoadResText(1) + "--Local";
  hwnd_ = plat::create_window(kMainWindowClass, Caption, [this](const plat::Msg& m) { return on_message(m); });
  if (!hwnd_) return false;
  for (int c = 1; c <= 4; ++c) {
    const size_t i = size_t(c);
    panel_hwnd_[i] = plat::create_window("TPanel", "", [this](const plat::Msg& m) { return on_message(m); });
    unit.ChannelVideoPanel[i].hwnd = panel_hwnd_[i];
    unit.SetChannelEndMessage(c, panel_hwnd_[i], WM_PLAYER_FILE_END);
    unit.library().SetDisplayCallBack(c, DisplayCallback);
    unit.ChannelMediaControl[i]->set_picture_sink([this, c](const mediaengine::Picture& p) { engine_picture(c, p); });
    if (c != 1) unit.ChannelMediaControl[i]->set_mute(true);
    ChannelCaptionText[i] = ChannelCaptionText_blank(c);
    ChannelIcon[i] = "Camera";
  }
  SelectedChannel = PlayingChannel = PlayMode = 1;
  search.play_mode = 1;
  search.selected_channel = 1;
  Zoom_Para_Run(1, false);
  search.LocalFormCreate(true, 1);
  SingleState = Play_Term_Str_Return(1);
  for (int c = 1; c <= 4; ++c) SyncStates[size_t(c)] = FreeStates[size_t(c)] = SingleState;
  LoadRecentLists();
  ProcessRenameQueue("c:\\vql-video\\rename.txt");
  changed();
  return true;
}

std::string PlaybackMain::ChannelCaptionText_blank(int c) {
  char b[32];
  std::snprintf(b, sizeof b, "%5s%d. ", " ", c);
  return b;
}

void PlaybackMain::Activated() {
  // Posted, not sent: a recorder that is busy must not hold our window.
  if (launch.launcher) plat::post_message(launch.launcher, launch.message, launch.id, plat::LParam(hwnd_));
}

void PlaybackMain::Close() {
  if (closed_) return;
  closed_ = true;
  SaveRecentLists();
  for (int c = 1; c <= 4; ++c) {
    CloseMediaPlay(c);
    OpenChannel(c, "");
  }
  if (launch.launcher) plat::post_message(launch.launcher, launch.message, launch.id + 1, 1);
}

void PlaybackMain::LoadRecentLists() {
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentFileKey, true))
    for (int i = 0; i < 4; ++i) RecentFiles[size_t(i)] = k->read_string("File" + std::to_string(i + 1)).value_or("");
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentServerKey, true))
    for (int i = 0; i < 10; ++i) {
      const std::string v = k->read_string("Server" + std::to_string(i + 1)).value_or("");
      RecentServers[size_t(i)] = v.size() > 3 ? v.substr(3) : "";
    }
}

void PlaybackMain::SaveRecentLists() {
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentFileKey, true))
    for (int i = 0; i < 4; ++i)
      if (!RecentFiles[size_t(i)].empty()) k->write_string("File" + std::to_string(i + 1), RecentFiles[size_t(i)]);
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentServerKey, true))
    for (int i = 0; i < 10; ++i)
      if (!RecentServers[size_t(i)].empty())
        k->write_string("Server" + std::to_string(i + 1), "c:\\" + RecentServers[size_t(i)]);
}

void PlaybackMain::PushRecentFile(const std::string& path) {
  for (size_t i = 3; i > 0; --i) RecentFiles[i] = RecentFiles[i - 1];
  RecentFiles[0] = path;
}

// ---- pictures ----

void PlaybackMain::DisplayCallback(int32_t port, char* data, int32_t size, int32_t width, int32_t height,
                                   int32_t stamp, int32_t kind, int32_t reserved) {
  MediaPlayUnit::SnapshotDisplayCallback(port, data, size, width, height, stamp, kind, reserved);
  PlaybackMain* m = g_main.load(std::memory_order_acquire);
  if (!m || port < 1 || port > 4) return;
  {
    std::lock_guard lk(m->pictures_m_);
    ChannelPicture& p = m->pictures_[size_t(port)];
    if (!to_bgra(reinterpret_cast<const uint8_t*>(data), size, width, height, kind, p)) return;
    ++p.count;
    p.frame = -1;
  }
  if (m->hooks.picture) m->hooks.picture();
}

void PlaybackMain::engine_picture(int c, const mediaengine::Picture& pic) {
  if (!pic.bgra || pic.width <= 0 || pic.height <= 0) return;
  {
    std::lock_guard lk(pictures_m_);
    ChannelPicture& p = pictures_[size_t(c)];
    p.width = pic.width, p.height = pic.height;
    p.bgra.resize(size_t(pic.width) * pic.height * 4);
    for (int y = 0; y < pic.height; ++y)
      std::memcpy(&p.bgra[size_t(y) * pic.width * 4], pic.bgra + size_t(y) * pic.stride, size_t(pic.width) * 4);
    ++p.count;
    p.frame = pic.frame;
  }
  if (hooks.picture) hooks.picture();
}

ChannelPicture PlaybackMain::picture(int c) const {
  std::lock_guard lk(pictures_m_);
  return c >= 1 && c <= 4 ? pictures_[size_t(c)] : ChannelPicture{};
}

// ---- loading and transport ----

bool PlaybackMain::OpenChannel(int c, const std::string& path) {
  LoadHooks lh;
  lh.yield = [this] { yield(); };
  lh.icon = [this](int ch, const std::string& icon) { ChannelIcon[size_t(ch)] = icon; };
  const bool ok = FileNameMediaPlayer(unit, path, c, !path.empty(), lh);
  if (ok && path.empty()) {
    std::lock_guard lk(pictures_m_);
    pictures_[size_t(c)] = ChannelPicture{};
  }
  return ok;
}

bool PlaybackMain::Check_Shoot_Status() const {
  if (PlayMode == 2) {
    for (int c = 1; c <= 4; ++c)
      if (ChannelVideoMode[size_t(c)] == 0) return false;
    return true;
  }
  return ChannelVideoMode[size_t(SelectedChannel)] == 1;
}

void PlaybackMain::ReSume_Video_Play() {
  VideoPanelVisible = true;
  FilePanelVisible = false;
  Zoom_Para_Run(SelectedChannel, false);
}

void PlaybackMain::Single_Screen_Show() {
  if (PlayMode != 1) return;
  for (int c = 1; c <= 4; ++c) ChannelPanelVisible[size_t(c)] = c == PlayingChannel;
}

void PlaybackMain::OpenOneSpeedButtonClick() {
  const int s = SelectedChannel;
  if (ChannelVideoMode[size_t(s)] == 0) ReSume_Video_Play();
  const auto& g = search.ch[size_t(s)].grid;
  if (ChannelVideoMode[size_t(s)] != 1 || !TimelineValid() || !g.has_data() || search.date_combo.text.empty()) return;
  SyncEnabled = false;
  PlayingChannel = s;
  VideoPanelVisible = true;
  FilePanelVisible = false;
  Single_Screen_Show();
  FileOpened = true;
  if (OpenMuchDown) {
    OpenMuchDown = false;
    ChannelMultiFile[size_t(PlayingChannel)] = 0;
  }
  ChannelStarted[size_t(PlayingChannel)] = 1;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  if (PlayMode == 2) FourRoute_Play_module(PlayingChannel);
  else VideoFilePlay(row, PlayingChannel);
  SliderMax = unit.GetChannelTotalFrames(PlayingChannel);
  SyncEnabled = true;
  changed();
}

void PlaybackMain::OpenMuchSpeedButtonClick(bool down) {
  const int s = SelectedChannel;
  if (ChannelVideoMode[size_t(s)] == 0) ReSume_Video_Play();
  const auto& g = search.ch[size_t(s)].grid;
  if (ChannelVideoMode[size_t(s)] != 1 || !TimelineValid() || search.date_combo.text.empty() || !g.has_data()) {
    OpenMuchDown = false;
    ChannelMultiFile[size_t(PlayingChannel)] = 0;
    changed();
    return;
  }
  OpenMuchDown = down;
  SyncEnabled = false;
  if (PlayMode == 2)
    for (int c = 1; c <= 4; ++c) CloseMediaPlay(c);
  else
    CloseMediaPlay(s);
  PlayingChannel = s;
  ChannelMultiFile[size_t(s)] = down ? 1 : 0;
  Single_Screen_Show();
  FileOpened = true;
  VideoPanelVisible = true;
  if (down) {
    const int row = g.selected_row >= 1 ? g.selected_row : 1;
    if (PlayMode == 2) {
      FourRoute_Play_module(s);
    } else {
      CloseMediaPlay(s);
      SetPointMediaPlayer(s, 0, true);
      VideoFilePlay(row, s);
    }
  }
  SyncEnabled = true;
  changed();
}

void PlaybackMain::VideoFilePlay(int row, int c) {
  auto& g = search.ch[size_t(c)].grid;
  if (row < 1 || row >= int(g.rows.size()) || g.rows[size_t(row)][0].empty()) return;
  VideoPanelVisible = true;
  FilePanelVisible = false;
  const std::string path = search.Find_Synchro_Reco(c, row);
  if (path.empty()) return;
  ChannelOpenFailed[size_t(c)] = 0;
  OpenChannel(c, path);
  if (unit.ChannelMediaType[size_t(c)] != kMediaContainer && unit.ChannelMediaControl[size_t(c)]->file_name().empty())
    ChannelOpenFailed[size_t(c)] = 1;  // the media control refused the file
  if (!ChannelOpenFailed[size_t(c)]) PlayMediaPlay(c);
  if (c == SelectedChannel) {
    DispDate = g.rows[size_t(row)][3];
    DispLen = g.rows[size_t(row)][4];
    DispTime = FrameToTimeText(unit.GetChannelFrame(c));
  }
  PushRecentFile(path);
}

void PlaybackMain::PlayMediaPlay(int c) {
  if (!ChannelPanelVisible[size_t(c)] && PlayMode != 1) ChannelPanelVisible[size_t(c)] = true;
  if (!has_file(c)) return;
  unit.ChannelPlayControl(c, 1);
  if (unit.GetChannelPlayState(c) != 2 && unit.ChannelMediaType[size_t(c)] == kMediaContainer &&
      unit.ChannelFileTime[size_t(c)] != 0) {
    if (hooks.message_box) hooks.message_box(LoadResText(23), "Error");
    return;
  }
  SetPlayButton(true);
  if (unit.ChannelMediaType[size_t(c)] == kMediaContainer) unit.ChannelPlayState[size_t(c)] = 2;
}

void PlaybackMain::PauseMediaPlayer(int c) {
  if (!has_file(c) || state(c) != 2) return;
  unit.ChannelPlayControl(c, 2);
  SetPlayButton(false);
}

void PlaybackMain::CloseMediaPlay(int c) {
  if (!plays_or_paused(c)) return;
  unit.ChannelPlayControl(c, 3);
  SetPlayButton(false);
}

void PlaybackMain::SetPointMediaPlayer(int c, int32_t frame, bool to_end) {
  if (to_end) frame = unit.GetChannelTotalFrames(c);
  if (!has_file(c)) return;
  yield();
  unit.SeekChannelFrame(c, frame);
  yield();
}

void PlaybackMain::PlaySpeedButtonClick() {
  const int s = SelectedChannel;
  if (!TimelineValid() || !Check_Shoot_Status() || !search.ch[size_t(s)].grid.has_data()) return;
  if (state(s) == 2) {
    if (PlayMode == 2) {
      for (int c = 1; c <= 4; ++c) {
        PauseMediaPlayer(c);
        ChannelInSync[size_t(c)] = 0;
      }
    } else {
      PauseMediaPlayer(s);
    }
    changed();
    return;
  }
  const auto& g = search.ch[size_t(s)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  const std::string row_path = search.Find_Synchro_Reco(s, row);
  if (!iequals(row_path, unit.GetChannelFileName(s)) || state(s) == 0 || state(s) == 6) {
    if (ChannelVideoMode[size_t(PlayingChannel)] == 1) OpenOneSpeedButtonClick();
    return;
  }
  if (PlayMode == 2) {
    for (int c = 1; c <= 4; ++c)
      if (has_file(c) && state(c) != 2) {
        PlayMediaPlay(c);
        ChannelSettled[size_t(c)] = ChannelInSync[size_t(c)] = 1;
      }
  } else {
    PlayMediaPlay(s);
  }
  changed();
}

void PlaybackMain::StopSpeedButtonClick() {
  if (!TimelineValid() || !Check_Shoot_Status()) return;
  for (int c = 1; c <= 4; ++c) {
    if (PlayMode != 2 && c != SelectedChannel) continue;
    ChannelAtLast[size_t(c)] = ChannelSettled[size_t(c)] = 0;
    if (plays_or_paused(c)) {
      CloseMediaPlay(c);
      SetPointMediaPlayer(c, 0, false);
      ChannelInSync[size_t(c)] = 0;
    }
    const auto& sync = search.ch[size_t(c)].sync_files;
    if (!sync.empty()) OpenChannel(c, sync.front());
  }
  changed();
}

void PlaybackMain::OnFirstSpeedButtonClick() {
  if (!TimelineValid() || !Check_Shoot_Status()) return;
  const int p = PlayingChannel;
  // Bounded: a channel that accepts no frame of its first second is left where it is.
  if (has_file(p)) {
    for (int32_t f = 0; f < 25; ++f) {
      yield();
      if (unit.SeekChannelFrame(p, f)) break;
    }
  }
  if (PlayMode == 2)
    for (int c = 1; c <= 4; ++c) FastForWard_FastReverse(c);
  SliderPosition = unit.GetChannelFrame(p);
  changed();
}

void PlaybackMain::PrevFrameSpeedButtonClick() {
  if (!TimelineValid() || !Check_Shoot_Status()) return;
  const int p = PlayingChannel;
  if (unit.ChannelMediaType[size_t(p)] == kMediaContainer) {
    if (state(p) == 1) unit.ChannelPlayControl(p, 1);
    unit.StepChannelBack(p);
    unit.ChannelPlayState[size_t(p)] = 6;
    SetPlayButton(false);
  } else {
    unit.SeekChannelFrame(p, std::max(0, unit.GetChannelFrame(p) - 1));
    SliderPosition = unit.GetChannelFrame(p);
  }
  if (PlayMode == 2)
    for (int c = 1; c <= 4; ++c) FastForWard_FastReverse(c);
  changed();
}

void PlaybackMain::NextFrameSpeedButtonClick() {
  if (!TimelineValid() || !Check_Shoot_Status()) return;
  const int p = PlayingChannel;
  if (unit.ChannelMediaType[size_t(p)] == kMediaContainer) {
    if (state(p) == 1) unit.ChannelPlayControl(p, 1);
    unit.StepChannelForward(p);
    unit.ChannelPlayState[size_t(p)] = 6;
    SetPlayButton(false);
  } else {
    unit.SeekChannelFrame(p, std::min(unit.GetChannelTotalFrames(p), unit.GetChannelFrame(p) + 1));
    SliderPosition = unit.GetChannelFrame(p);
  }
  if (PlayMode == 2)
    for (int c = 1; c <= 4; ++c) FastForWard_FastReverse(c);
  changed();
}

void PlaybackMain::OnLastSpeedButtonClick() {
  if (!TimelineValid() || !Check_Shoot_Status()) return;
  SyncEnabled = false;
  const int p = PlayingChannel;
  SetPointMediaPlayer(p, 0, true);
  if (PlayMode == 2)
    for (int c = 1; c <= 4; ++c) FastForWard_FastReverse(c);
  SliderPosition = unit.GetChannelFrame(p);
  SyncEnabled = true;
  changed();
}

void PlaybackMain::Mousebar1MouseDown() { SliderDragging = true; }

void PlaybackMain::Mousebar1MouseUp(int x, int width) {
  SliderPosition = PositionFromMouse(x, width, SliderMax);
  SliderDragging = false;
  if (!TimelineValid() || !Check_Shoot_Status()) return;
  if (PlayMode == 2) SyncSeek();
  else if (plays_or_paused(PlayingChannel)) unit.SeekChannelFrame(PlayingChannel, SliderPosition);
  changed();
}

void PlaybackMain::RateTrackBarMouseUp(int x, int width) {
  RatePosition = RateFromMouse(x, width);
  std::array<bool, 5> were{};
  for (int c = 1; c <= 4; ++c)
    if (state(c) == 2) {
      were[size_t(c)] = true;
      PauseMediaPlayer(c);
    }
  for (int c = 1; c <= 4; ++c) {
    if (PlayMode != 2 && c != SelectedChannel) continue;
    unit.SetChannelSpeed(c, RatePosition);
    unit.ChannelSpeed[size_t(c)] = uint8_t(RatePosition);
  }
  for (int c = 1; c <= 4; ++c)
    if (were[size_t(c)]) {
      unit.ChannelPlayControl(c, 1);
      SetPlayButton(true);
    }
  changed();
}

void PlaybackMain::ChangePlayRate() {
  for (int c = 1; c <= 4; ++c) {
    unit.SetChannelSpeed(c, 6);
    unit.ChannelSpeed[size_t(c)] = 6;
  }
  RatePosition = 6;
}

void PlaybackMain::FileRecordButtonClick() {
  if (PlayMode == 2 || PlayMode == 3) {
    for (int c = 1; c <= 4; ++c)
      if (PlayMode == 2 || c == SelectedChannel) PauseMediaPlayer(c);
    VideoPanelVisible = !VideoPanelVisible;
    FilePanelVisible = !VideoPanelVisible;
    for (int c = 1; c <= 4; ++c)
      if (has_file(c)) unit.SeekChannelFrame(c, unit.GetChannelFrame(c));
  } else if (DateChosen()) {
    PauseMediaPlayer(SelectedChannel);
    if (FileOpened && ChannelVideoMode[size_t(SelectedChannel)] == 1) {
      VideoPanelVisible = !VideoPanelVisible;
      if (has_file(SelectedChannel)) unit.SeekChannelFrame(SelectedChannel, unit.GetChannelFrame(SelectedChannel));
    }
    FilePanelVisible = !FilePanelVisible;
  }
  changed();
}

void PlaybackMain::OnFileEnd(int c) {
  unit.ChannelPlayState[size_t(c)] = 0;
  SliderPosition = SliderMax;
  SetPlayButton(false);
  changed();
}

void PlaybackMain::AdvanceChannelFile(int c) {
  if (!ChannelMultiFile[size_t(c)]) return;
  const int32_t frame = unit.GetChannelFrame(c);
  const bool ended = (state(c) == 0 && frame + 3 >= unit.GetChannelTotalFrames(c)) || frame == -1;
  if (!ended) return;
  auto& cs = search.ch[size_t(c)];
  int row = cs.grid.selected_row >= 1 ? cs.grid.selected_row : 1;
  const bool last = row == cs.grid.data_rows();
  if (last) {
    const auto now = plat::local_time();
    char today[16];
    std::snprintf(today, sizeof today, "%04d/%02d/%02d", now.year, now.month, now.day);
    if (iequals(cs.grid.rows[size_t(row)][3], today) || iequals(cs.date, "All")) {
      if (int(cs.found.size()) > cs.grid.data_rows()) search.ResumeZoomInFile(c, c == SelectedChannel);
      else search.AppendVideoFile(c);
    }
  }
  if (row + 1 <= cs.grid.data_rows()) {
    cs.grid.selected_row = row + 1;
    if (PlayMode == 2) FourRoute_Play_module(c);
    else VideoFilePlay(row + 1, c);
  } else if (c == PlayingChannel) {
    OpenMuchDown = false;
    ChannelMultiFile[size_t(c)] = 0;
  }
  SliderMax = unit.GetChannelTotalFrames(PlayingChannel);
}

void PlaybackMain::UpdateChannelCaption(int c) {
  const auto& cs = search.ch[size_t(c)];
  const std::string now = CurrentTimeText(unit.GetChannelFileName(c), unit.GetChannelFrame(c));
  ChannelCaptionText[size_t(c)] =
      reeldesk::ChannelCaptionText(c, cs.server_name, cs.camera_name, unit.GetChannelTotalFrames(c), now);
}

void PlaybackMain::SynchroTimerTimer() {
  const int p = PlayingChannel;
  if (state(p) == 2 && !SliderDragging) SliderPosition = unit.GetChannelFrame(p);
  if (PlayMode == 1) {
    AdvanceChannelFile(p);
    UpdateChannelCaption(p);
  } else if (PlayMode == 2) {
    if (SyncEnabled) {
      SyncChannelsTick();
      AdvanceChannelFile(p);
      for (int c = 1; c <= 4; ++c) UpdateChannelCaption(c);
    }
  } else {
    for (int c = 1; c <= 4; ++c) {
      AdvanceChannelFile(c);
      UpdateChannelCaption(c);
    }
  }
  const std::string now = CurrentTimeText(unit.GetChannelFileName(p), unit.GetChannelFrame(p));
  if (now.size() >= 19) {
    DispTime = now.substr(11);
  } else {
    DispDate = LoadResText(107);
    DispTime = LoadResText(109);
    DispLen = LoadResText(111);
  }
  changed();
}

// ---- modes ----

std::string PlaybackMain::Play_Term_Str_Return(int c) const {
  const auto& cs = search.ch[size_t(c)];
  return StateText({cs.is_remote, c, c == SelectedChannel, cs.host_name, cs.server_name, cs.camera_name, cs.date});
}

void PlaybackMain::FullChar_Reco() {
  search.ClearAllRecord_Sig(1, SelectedChannel, false, 1);
  for (int c = 1; c <= 4; ++c) unit.ChannelMediaType[size_t(c)] = 0;
  search.LocalFormCreate(true, SelectedChannel);
  const auto& sel = search.ch[size_t(SelectedChannel)];
  for (int c = 1; c <= 4; ++c) {
    Zoom_Para_Run(c, false);
    ChannelMultiFile[size_t(c)] = 0;
    ChannelZoom[size_t(c)] = 1.0;
    if (c == SelectedChannel) continue;
    auto& o = search.ch[size_t(c)];
    o.roots = sel.roots;
    o.servers = sel.servers;
    o.server_name = sel.server_name;
    o.cameras = sel.cameras;
  }
}

void PlaybackMain::RouteSpeedButtonClick() {
  if (build == Build::Solo || PlayMode == 1) return;
  if (PlayMode == 2)
    for (int c = 1; c <= 4; ++c) SyncStates[size_t(c)] = Play_Term_Str_Return(c);
  else
    for (int c = 1; c <= 4; ++c) FreeStates[size_t(c)] = Play_Term_Str_Return(c);
  for (int c = 1; c <= 4; ++c) {
    CloseMediaPlay(c);
    OpenChannel(c, "");
  }
  FullChar_Reco();
  PlayMode = search.play_mode = 1;
  Chiose_Main_Play_Vidicon(1);
  SelectedChannel = PlayingChannel = search.selected_channel = 1;
  RePait_Term_Chioce(1, SingleState);
  for (int c = 1; c <= 4; ++c) ChannelPanelVisible[size_t(c)] = c == 1;
  if (DateChosen()) {
    VideoPanelVisible = false;
    FilePanelVisible = true;
  }
  changed();
}

void PlaybackMain::FourSySpeedButtonClick() {
  if (build == Build::Solo || PlayMode == 2 || !FourSyncEnabled) return;
  if (PlayMode == 1) SingleState = Play_Term_Str_Return(1);
  else
    for (int c = 1; c <= 4; ++c) FreeStates[size_t(c)] = Play_Term_Str_Return(c);
  ChangePlayRate();
  for (int c = 1; c <= 4; ++c) {
    CloseMediaPlay(c);
    OpenChannel(c, "");
  }
  FullChar_Reco();
  PlayMode = search.play_mode = 2;
  for (int c = 1; c <= 4; ++c) {
    search.ch[size_t(c)].assigned = 0;
    ChannelButtonCaption[size_t(c)] = std::to_string(c);
  }
  CameraList1 = search.ch[size_t(SelectedChannel)].cameras;
  std::sort(CameraList1.begin(), CameraList1.end());
  CameraList2.clear();
  if (!SyncStates[1].empty()) Synchro_RePait_Chioce(SyncStates[1]);
  for (int c = 1; c <= 4; ++c) unit.ChannelMediaType[size_t(c)] = 0;
  Chiose_Main_Play_Vidicon(1);
  for (int c = 1; c <= 4; ++c) ChannelPanelVisible[size_t(c)] = true;
  VideoPanelVisible = true;
  FilePanelVisible = false;
  changed();
}

void PlaybackMain::FourPlSpeedButtonClick() {
  if (build == Build::Solo || PlayMode == 3) return;
  ChangePlayRate();
  if (PlayMode == 1) SingleState = Play_Term_Str_Return(1);
  else
    for (int c = 1; c <= 4; ++c) SyncStates[size_t(c)] = Play_Term_Str_Return(c);
  for (int c = 1; c <= 4; ++c) {
    CloseMediaPlay(c);
    OpenChannel(c, "");
  }
  FullChar_Reco();
  PlayMode = search.play_mode = 3;
  for (int c = 1; c <= 4; ++c) RePait_Term_Chioce(c, FreeStates[size_t(c)]);
  Chiose_Main_Play_Vidicon(1);
  for (int c = 1; c <= 4; ++c) ChannelPanelVisible[size_t(c)] = true;
  VideoPanelVisible = true;
  FilePanelVisible = false;
  changed();
}

void PlaybackMain::RePait_Term_Chioce(int c, const std::string& text) {
  SelectedChannel = PlayingChannel = search.selected_channel = c;
  auto& cs = search.ch[size_t(c)];
  if (StateField(text, 1) == "1") {
    if (PlayMode == 2)
      for (int o = 1; o <= 4; ++o) search.ch[size_t(o)].is_remote = true;
    else
      cs.is_remote = true;
    RemoteServerChoice remote(*this);
    remote.FormCreate();
    remote.Far_Path_Find_Result(c, StateField(text, 4));
  } else {
    if (PlayMode == 2)
      for (int o = 1; o <= 4; ++o) search.ch[size_t(o)].is_remote = false;
    else
      cs.is_remote = false;
    search.LocalFormCreate(true, c);
  }
  const std::string server = StateField(text, 5), camera = StateField(text, 6), date = StateField(text, 7);
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& x) { return iequals(x, s); });
  };
  if (!has(search.server_combo.items, server)) return;
  search.server_combo.text = server;
  search.Server_Change_Find(c);
  if (!has(search.vidicon_combo.items, camera)) return;
  search.vidicon_combo.text = camera;
  search.Vidicon_Change_Find(c);
  if (!has(search.date_combo.items, date)) return;
  search.date_combo.text = date;
  search.Date_Change_Find(c);
}

void PlaybackMain::Synchro_RePait_Chioce(const std::string& text) {
  const std::string ch = StateField(text, 2);
  const int c = all_digits(ch) && ch.size() == 1 ? std::clamp(ch[0] - '0', 1, 4) : 1;
  SelectedChannel = PlayingChannel = search.selected_channel = c;
  const bool remote = StateField(text, 1) == "1";
  for (int o = 1; o <= 4; ++o) search.ch[size_t(o)].is_remote = remote;
  if (remote) {
    RemoteServerChoice choice(*this);
    choice.FormCreate();
    choice.Far_Path_Find_Result(c, StateField(text, 4));
  } else {
    search.LocalFormCreate(true, c);
  }
  const std::string server = StateField(text, 5);
  if (std::none_of(search.server_combo.items.begin(), search.server_combo.items.end(),
                   [&](const std::string& s) { return iequals(s, server); }))
    return;
  search.server_combo.text = server;
  search.Server_Change_Find(c);
  CameraList1 = search.ch[size_t(c)].cameras;
  std::sort(CameraList1.begin(), CameraList1.end());
  CameraList2.clear();
  for (int o = 1; o <= 4; ++o) {
    const std::string cam = StateField(SyncStates[size_t(o)], 6);
    if (!cam.empty() && cam != "No") SynChro_Chioce_Vidicon(cam);
  }
  const std::string date = StateField(text, 7);
  if (std::any_of(search.date_combo.items.begin(), search.date_combo.items.end(),
                  [&](const std::string& s) { return iequals(s, date); })) {
    search.date_combo.text = date;
    search.Date_Change_Find(c);
  }
}

void PlaybackMain::Chiose_Main_Play_Vidicon(int c) {
  if (c < 1 || c > 4) return;
  SelectedChannel = search.selected_channel = c;
  search.event_filter = "APRS";
  search.zoom_count = 0;
  if (PlayMode == 3) {
    RatePosition = unit.ChannelSpeed[size_t(c)];
    if (!has_file(c)) SliderPosition = 0;
    PlayingChannel = c;
    const auto& cs = search.ch[size_t(c)];
    search.server_combo.text = cs.server_name;
    search.vidicon_combo.text = cs.camera_name;
    search.date_combo.text = cs.date;
    ShowRowPanels(c);
    MainChioseCameraClick(c);
  } else if (PlayMode == 2) {
    MainChioseCameraClick(c);
  }
  SetPlayButton(state(PlayingChannel) == 2);
  SliderMax = unit.GetChannelTotalFrames(PlayingChannel);
  changed();
}

void PlaybackMain::MainChioseCameraClick(int c) {
  SelectedChannel = search.selected_channel = c;
  for (int o = 1; o <= 4; ++o) unit.SetChannelMute(o, o != c);
  search.Show_File_Status_Bar(c);
}

void PlaybackMain::ShowRowPanels(int c) {
  const auto& g = search.ch[size_t(c)].grid;
  const int row = g.selected_row;
  if (row < 1 || row >= int(g.rows.size()) || g.rows[size_t(row)][0].empty()) return;
  DispDate = g.rows[size_t(row)][3];
  DispLen = g.rows[size_t(row)][4];
  if (auto s = ParseStamp(std::string(g.rows[size_t(row)][1])))
    DispTime = FormatClock(*s + (int64_t(unit.GetChannelFrame(c)) + 1) / 25);
}

void PlaybackMain::ChooseServer(const std::string& s) {
  search.ServerComboBoxChange(s);
  if (PlayMode == 2) {
    CameraList1 = search.ch[size_t(SelectedChannel)].cameras;
    std::sort(CameraList1.begin(), CameraList1.end());
    CameraList2.clear();
  }
  changed();
}
void PlaybackMain::ChooseCamera(const std::string& s) {
  search.VidiconComboBoxChange(s);
  changed();
}
void PlaybackMain::ChooseDate(const std::string& s) {
  search.DateComboBoxChange(s);
  FilePanelVisible = true;
  changed();
}

void PlaybackMain::SelectRow(int row) {
  auto& g = search.ch[size_t(SelectedChannel)].grid;
  if (row < 1 || row >= int(g.rows.size())) return;
  g.selected_row = row;
  click_row(SelectedChannel);
  changed();
}

void PlaybackMain::click_row(int c) {
  const auto& g = search.ch[size_t(c)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  if (row >= int(g.rows.size()) || g.rows[size_t(row)][0].empty()) return;
  search.ch[size_t(c)].selected_file = g.rows[size_t(row)][0];
  DateTimeShow = g.rows[size_t(row)][1];
  DurationShow = g.rows[size_t(row)][4];
}

void PlaybackMain::reset_selected_display() {
  search.timeline_valid = false;
  SliderPosition = 0;
  SetPlayButton(false);
}

// ---- four-channel synchronous play ----

void PlaybackMain::SynChro_Chioce_Vidicon(const std::string& camera) {
  if (CameraList2.size() >= 4) return;
  auto it = std::find_if(CameraList1.begin(), CameraList1.end(), [&](const std::string& s) { return iequals(s, camera); });
  if (it == CameraList1.end()) return;
  const std::string cam = *it;
  int c = 0;
  for (int o = 1; o <= 4 && !c; ++o)
    if (!search.ch[size_t(o)].assigned) c = o;
  if (!c) return;
  CameraList2.push_back(cam);
  CameraList1.erase(it);
  auto& cs = search.ch[size_t(c)];
  search.ClearAllRecord_Sig(4, c, false, PlayMode);
  cs.date = search.date_combo.text;
  cs.assigned = 1;
  cs.camera_name = cam;
  ChannelButtonCaption[size_t(c)] = cam;
  search.Find_VidiCon_To_List(cam, c);
  changed();
}

void PlaybackMain::UpSpeedButtonClick(const std::string& camera) {
  auto it = std::find_if(CameraList2.begin(), CameraList2.end(), [&](const std::string& s) { return iequals(s, camera); });
  if (it == CameraList2.end()) return;
  CameraList1.push_back(*it);
  std::sort(CameraList1.begin(), CameraList1.end());
  CameraList2.erase(it);
  if (CameraList2.empty()) {
    UpAllSpeedButtonClick();
    return;
  }
  for (int c = 1; c <= 4; ++c) {
    auto& cs = search.ch[size_t(c)];
    if (!cs.assigned || !iequals(cs.camera_name, camera)) continue;
    cs.camera_name.clear();
    cs.assigned = 0;
    ChannelButtonCaption[size_t(c)] = std::to_string(c);
    ChannelCaptionText[size_t(c)] = ChannelCaptionText_blank(c);
    cs.grid.clear();
    cs.dates.clear();
    cs.sync_files.clear();
    cs.found.clear();
    if (c == PlayingChannel) {
      for (int o = 1; o <= 4; ++o) {
        CloseMediaPlay(o);
        OpenChannel(o, "");
      }
      SliderPosition = 0;
    } else {
      CloseMediaPlay(c);
      OpenChannel(c, "");
    }
  }
  search.Cut_Date_ListBox();
  changed();
}

void PlaybackMain::UpAllSpeedButtonClick() {
  for (auto& s : CameraList2) CameraList1.push_back(s);
  std::sort(CameraList1.begin(), CameraList1.end());
  CameraList2.clear();
  VideoPanelVisible = FilePanelVisible = false;
  search.date_chosen = false;
  FileOpened = false;
  search.date_combo.clear();
  for (int c = 1; c <= 4; ++c) {
    auto& cs = search.ch[size_t(c)];
    cs.camera_name.clear();
    cs.assigned = 0;
    ChannelButtonCaption[size_t(c)] = std::to_string(c);
    cs.grid.clear();
    cs.dates.clear();
    ChannelCaptionText[size_t(c)] = ChannelCaptionText_blank(c);
    CloseMediaPlay(c);
    OpenChannel(c, "");
    cs.sync_files.clear();
    cs.found.clear();
  }
  SliderPosition = 0;
  changed();
}

void PlaybackMain::ClearSync(int c) { ChannelStarted[size_t(c)] = ChannelSettled[size_t(c)] = ChannelInSync[size_t(c)] = 0; }

void PlaybackMain::FindSpecifiyReco(const std::string& path, int c) {
  auto main = ParseRecordTimes(path);
  if (!main) return;
  const std::string S = main->start_text, E = main->end_text;
  auto& cs = search.ch[size_t(c)];
  for (const auto& e : cs.found) {
    yield();
    const std::string p = search.entry_path(c, e);
    auto sp = ParseRecordTimes(p);
    if (!sp) continue;
    const std::string& s = sp->start_text;
    const std::string& en = sp->end_text;
    if ((s >= S && s < E) || (en > S && en < E) || (s <= S && en >= E)) cs.sync_files.push_back(p);
  }
}

void PlaybackMain::FourRoute_Play_module(int c) {
  SyncEnabled = false;
  for (int o = 1; o <= 4; ++o) search.ch[size_t(o)].sync_files.clear();
  const auto& g = search.ch[size_t(c)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  const std::string path = search.Find_Synchro_Reco(c, row);
  if (path.empty()) {
    SyncEnabled = true;
    return;
  }
  search.ch[size_t(SelectedChannel)].sync_files.push_back(path);
  for (int o = 1; o <= 4; ++o)
    if (o != SelectedChannel) FindSpecifiyReco(path, o);
  OpenTopFile(c);
  VideoPanelVisible = true;
  ChannelSettled[size_t(c)] = 1;
  VideoFilePlay(row, c);
  for (int o = 1; o <= 4; ++o) {
    if (o == c || !has_file(o) || state(o) == 2) continue;
    if (ChannelStarted[size_t(o)] && unit.GetChannelFrame(o) != -1) {
      PlayMediaPlay(o);
      ChannelSettled[size_t(o)] = ChannelInSync[size_t(o)] = 1;
    } else {
      ChannelSettled[size_t(o)] = ChannelInSync[size_t(o)] = 0;
    }
  }
  SyncEnabled = true;
}

void PlaybackMain::OpenTopFile(int main) {
  ChannelStarted[size_t(main)] = 1;
  for (int c = 1; c <= 4; ++c) {
    const auto& sync = search.ch[size_t(c)].sync_files;
    if (!sync.empty()) {
      OpenChannel(c, sync.front());
      if (auto sp = ParseRecordTimes(sync.front())) {
        ChannelPendingStart[size_t(c)] = sp->start_text;
        ChannelPendingEnd[size_t(c)] = sp->end_text;
      }
    } else {
      ChannelPendingStart[size_t(c)].clear();
      ChannelPendingEnd[size_t(c)].clear();
      if (has_file(c)) OpenChannel(c, "");
    }
  }
  for (int c = 1; c <= 4; ++c)
    if (has_file(c)) {
      unit.ChannelPlayControl(c, 1);
      unit.ChannelPlayControl(c, 2);
    }
  const auto ms = ParseStamp(ChannelPendingStart[size_t(main)]);
  for (int c = 1; c <= 4; ++c) {
    if (c == main) continue;
    if (ChannelPendingStart[size_t(c)].empty() || !ms) {
      ClearSync(c);
      continue;
    }
    if (ChannelPendingStart[size_t(c)] > ChannelPendingStart[size_t(main)]) {
      ClearSync(c);
      SetPointMediaPlayer(c, 0, false);
      continue;
    }
    const int64_t f = FramesBetween(*ParseStamp(ChannelPendingStart[size_t(c)]), *ms);
    // The length from the index (the file's span when the player has none yet).
    int64_t len = unit.GetChannelTotalFrames(c);
    if (len <= 0)
      if (auto sp = ParseRecordTimes(search.ch[size_t(c)].sync_files.front())) len = (sp->end - sp->start) * 25;
    if (len < f) {
      ClearSync(c);
      SetPointMediaPlayer(c, 0, true);
      continue;
    }
    ChannelStarted[size_t(c)] = ChannelSettled[size_t(c)] = ChannelInSync[size_t(c)] = 1;
    SetPointMediaPlayer(c, int32_t(f), false);
    const auto& sync = search.ch[size_t(c)].sync_files;
    if (sync.size() > 1)
      if (auto sp = ParseRecordTimes(sync[1])) {
        ChannelPendingStart[size_t(c)] = sp->start_text;
        ChannelPendingEnd[size_t(c)] = sp->end_text;
      }
  }
}

int PlaybackMain::LocateSyncFile(int c, size_t& index) {
  const auto& sync = search.ch[size_t(c)].sync_files;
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

bool PlaybackMain::SyncOpenAndSeek(int c, int where, size_t index) {
  const auto& sync = search.ch[size_t(c)].sync_files;
  if (index >= sync.size()) return false;
  const std::string& file = sync[index];
  if (!iequals(file, unit.GetChannelFileName(c))) OpenChannel(c, file);
  auto sp = ParseRecordTimes(file);
  if (!sp) return false;
  auto set_pending = [&](const RecordSpan& s) {
    ChannelPendingStart[size_t(c)] = s.start_text;
    ChannelPendingEnd[size_t(c)] = s.end_text;
  };
  if (where == 1) {
    set_pending(*sp);
    SetPointMediaPlayer(c, 0, false);
    ChannelAtLast[size_t(c)] = 0;
    return false;
  }
  if (where == 2) {
    const int64_t target = std::max<int64_t>(0, int64_t(std::llround((main_time_ - double(sp->start)) * 25)));
    SetPointMediaPlayer(c, int32_t(target), false);
    if (index + 1 < sync.size()) {
      if (auto nx = ParseRecordTimes(sync[index + 1])) set_pending(*nx);
      ChannelSettled[size_t(c)] = ChannelAtLast[size_t(c)] = 0;
    } else {
      set_pending(*sp);
      ChannelSettled[size_t(c)] = ChannelAtLast[size_t(c)] = 1;
    }
    return true;
  }
  SetPointMediaPlayer(c, 0, true);
  ChannelAtLast[size_t(c)] = ChannelSettled[size_t(c)] = 1;
  return false;
}

void PlaybackMain::FastForWard_FastReverse(int c) {
  if (c == PlayingChannel) return;
  if (search.ch[size_t(c)].sync_files.empty()) {
    ChannelInSync[size_t(c)] = 0;
    return;
  }
  if (auto t = PresentedTime(PlayingChannel)) main_time_ = *t;
  size_t index = 0;
  const int where = LocateSyncFile(c, index);
  ChannelInSync[size_t(c)] = SyncOpenAndSeek(c, where, index) ? 1 : 0;
}

std::optional<double> PlaybackMain::PresentedTime(int c) {
  const std::string f = unit.GetChannelFileName(c);
  if (f.empty()) return std::nullopt;
  auto sp = ParseRecordTimes(f);
  if (!sp) return std::nullopt;
  return double(sp->start) + unit.GetChannelFrame(c) / 25.0;
}

void PlaybackMain::SyncChannelsTick() {
  const int p = PlayingChannel;
  const bool main_pending = !ChannelPendingStart[size_t(p)].empty();
  if (main_pending)
    if (auto t = PresentedTime(p)) main_time_ = *t;
  if (state(p) == 2) {
    const auto mstart = ParseStamp(ChannelPendingStart[size_t(p)]);
    for (int c = 1; c <= 4; ++c) {
      if (search.ch[size_t(c)].sync_files.empty()) continue;
      if (ChannelSettled[size_t(c)] || !main_pending) {
        if (state(c) == 0) {
          ChannelStarted[size_t(c)] = 0;
          const auto& g = search.ch[size_t(c)].grid;
          if (g.selected_row != g.data_rows()) ChannelSettled[size_t(c)] = 0;
        }
        continue;
      }
      if (c == p || !has_file(c) || !mstart) continue;
      const auto cs = ParseStamp(ChannelPendingStart[size_t(c)]);
      const auto ce = ParseStamp(ChannelPendingEnd[size_t(c)]);
      if (!cs || !ce) continue;
      const int64_t d = FramesBetween(*mstart, *cs);
      if (unit.GetChannelFrame(p) >= d && main_time_ >= double(*cs) && main_time_ < double(*ce)) {
        FastForWard_FastReverse(c);
        ChannelStarted[size_t(c)] = 0;
        if (ChannelInSync[size_t(c)] && unit.GetChannelFrame(c) < unit.GetChannelTotalFrames(c)) {
          PlayMediaPlay(c);
          ChannelSettled[size_t(c)] = ChannelStarted[size_t(c)] = 1;
        }
      }
    }
  }
  if (state(p) == 0) {
    for (int c = 1; c <= 4; ++c) ChannelStarted[size_t(c)] = 0;
    for (int c = 1; c <= 4; ++c)
      if (c != p && plays_or_paused(c)) {
        CloseMediaPlay(c);
        ChannelSettled[size_t(c)] = 0;
      }
  }
}

void PlaybackMain::SyncSeek() {
  std::array<bool, 5> were{};
  for (int c = 1; c <= 4; ++c)
    if (state(c) == 2) {
      were[size_t(c)] = true;
      PauseMediaPlayer(c);
    }
  const int p = PlayingChannel;
  if (plays_or_paused(p)) {
    unit.SeekChannelFrame(p, SliderPosition);
    for (int c = 1; c <= 4; ++c) FastForWard_FastReverse(c);
  }
  for (int c = 1; c <= 4; ++c)
    if (were[size_t(c)]) {
      unit.ChannelPlayControl(c, 1);
      SetPlayButton(true);
    }
  for (int c = 1; c <= 4; ++c) {
    if (ChannelInSync[size_t(c)]) {
      ChannelStarted[size_t(c)] = 1;
      if (ChannelInSync[size_t(p)] || c == p) {
        if (state(c) != 2) PlayMediaPlay(c);
        ChannelSettled[size_t(c)] = 1;
      }
    } else {
      ChannelStarted[size_t(c)] = 0;
    }
  }
}

// ---- timeline ----

int64_t PlaybackMain::TimelineStart() const { return ParseStamp(search.timeline_start).value_or(0); }

double PlaybackMain::SecondsPerPixel(int width) const {
  if (width <= 0) return 0;
  const auto s = ParseStamp(search.timeline_start), e = ParseStamp(search.timeline_end);
  if (!s || !e) return 0;
  return double(*e > *s ? *e - *s : *s - *e) / width;
}

std::vector<TimelineRow> PlaybackMain::TimelineRows(int c) const {
  std::vector<TimelineRow> out;
  const auto& g = search.ch[size_t(c)].grid;
  for (size_t i = 1; i < g.rows.size(); ++i) {
    const auto& r = g.rows[i];
    if (r[0].empty()) continue;
    auto s = ParseStamp(r[1]);
    if (!s || r[4].size() < 8) continue;
    const int64_t d = std::stoi(r[4].substr(0, 2)) * 3600 + std::stoi(r[4].substr(3, 2)) * 60 + std::stoi(r[4].substr(6, 2));
    out.push_back({*s, d, r[0][0]});
  }
  return out;
}

void PlaybackMain::ZoomSpeedButtonClick() {
  const int c = SelectedChannel;
  if (!TimelineValid() || !search.ch[size_t(c)].grid.has_data()) return;
  TimeWindow w{TimelineStart(), ParseStamp(search.timeline_end).value_or(0), search.zoom_count};
  const auto& g = search.ch[size_t(c)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  w = Magnify(w, ParseStamp(g.rows[size_t(row)][1]).value_or(w.start));
  search.zoom_count = w.zoom_count;
  SetTimeWindow(FormatStamp(w.start), FormatStamp(w.end));
}

void PlaybackMain::ShiftTimeline(bool right) {
  const int c = SelectedChannel;
  if (!TimelineValid() || !search.ch[size_t(c)].grid.has_data()) return;
  TimeWindow w = ShiftWindow({TimelineStart(), ParseStamp(search.timeline_end).value_or(0), 0}, right);
  SetTimeWindow(FormatStamp(w.start), FormatStamp(w.end));
}

void PlaybackMain::ReSumeSpeedButtonClick() {
  search.ResumeZoomInFile(SelectedChannel, true);
  changed();
}

void PlaybackMain::SetTimeWindow(const std::string& start, const std::string& end) {
  if (!TimelineValid()) return;
  search.timeline_start = start;
  search.timeline_end = end;
  search.ClearStringGridSig(SelectedChannel);
  search.FindRecordList(start, end, SelectedChannel);
  changed();
}

void PlaybackMain::SetEventFilter(bool a, bool p, bool r, bool s) {
  if (!TimelineValid()) return;
  search.event_filter = EventFilterOf(a, p, r, s);
  SetTimeWindow(search.timeline_start, search.timeline_end);
}

void PlaybackMain::FileStatusImageMouseUp(int x, int width) {
  const int c = SelectedChannel;
  auto& g = search.ch[size_t(c)].grid;
  if (!TimelineValid() || !g.has_data()) return;
  const int i = TimelineRowAt(TimelineRows(c), x, TimelineStart(), SecondsPerPixel(width));
  if (i < 0) return;
  g.selected_row = i + 1;
  click_row(c);
  changed();
}

// ---- snapshots ----

std::string PlaybackMain::SnapshotFile(int c) const { return TempDir + "BmpStream" + std::to_string(c) + ".bmp"; }

void PlaybackMain::Zoom_Para_Run(int c, bool snapshot) {
  ChannelVideoMode[size_t(c)] = snapshot ? 0 : 1;
  std::string letter;
  const std::string name = plat::path_name(unit.GetChannelFileName(c));
  if (name.size() == 25) letter = name.substr(0, 1);
  ChannelIcon[size_t(c)] = (snapshot ? "Shoot" : "Camera") + letter;
}

bool PlaybackMain::ShootSpeedButtonClick() {
  if (!VideoPanelVisible) return false;
  const int c = SelectedChannel;
  ChannelZoom[size_t(c)] = 1.0;
  const std::string target = SnapshotFile(c);
  if (!has_file(c)) return false;
  auto pause_all = [&] {
    if (PlayMode == 2)
      for (int o = 1; o <= 4; ++o) PauseMediaPlayer(o);
    else
      PauseMediaPlayer(c);
  };
  // An older snapshot of the channel never stands in for this one.
  plat::delete_file(target);
  const uint8_t kind = unit.ChannelMediaType[size_t(c)];
  if (kind == kMediaContainer) {
    // Only a port that plays or shows a picture can answer; the wait is bounded.
    if (state(c) == 0) return false;
    unit.RequestSnapshot(target, c);
    if (state(c) != 2) unit.RefreshChannel(c);
    for (int i = 0; i < 50 && unit.SnapshotRequested(); ++i) {
      yield();
      plat::sleep_ms(10);
    }
    if (unit.SnapshotRequested()) {
      unit.CancelSnapshot();  // withdrawn: a late picture is not written
      return false;
    }
    if (!plat::file_exists(target)) return false;
    pause_all();
  } else {
    pause_all();
    if (kind == 5) {
      ChannelPicture p = picture(c);
      const int32_t frame = unit.GetChannelFrame(c);
      if (!::Frameshot(unit.GetChannelFileName(c).c_str(), target.c_str(), frame)) {
        if (p.bgra.empty() || !WriteBmp(target, p.width, p.height, p.bgra.data())) return false;
      }
    } else {
      ChannelPicture p = picture(c);
      if (p.bgra.empty() || !WriteBmp(target, p.width, p.height, p.bgra.data())) return false;
    }
  }
  Zoom_Para_Run(c, true);
  if (PlayMode == 1) VideoPanelVisible = false;
  changed();
  return true;
}

void PlaybackMain::VideoModeSpeedButtonClick() {
  const int c = SelectedChannel;
  if (ChannelVideoMode[size_t(c)] != 0) return;
  VideoPanelVisible = true;
  FilePanelVisible = false;
  Zoom_Para_Run(c, false);
  if (has_file(c)) unit.SeekChannelFrame(c, unit.GetChannelFrame(c));
  changed();
}

std::string PlaybackMain::SnapshotSaveSuggestion() const {
  return SnapshotSaveName(search.ch[size_t(SelectedChannel)].camera_name, DispDate, DispTime);
}

bool PlaybackMain::SaveSnapshotAs(const std::string& chosen) {
  if (ChannelVideoMode[size_t(SelectedChannel)] != 0) return false;
  auto bytes = plat::read_file(SnapshotFile(SelectedChannel));
  if (!bytes) return false;
  return plat::replace_file_atomic(WithBmpExtension(chosen), *bytes);
}

// ---- journal tick ----

void PlaybackMain::Timer1Timer() {
  const std::string pending = JournalDir + "\\JPlayBack.drv";
  if (plat::file_exists(pending)) {
    const std::string journal = MergePlaybackJournal(pending);
    if (!journal.empty()) TrimJournalFile(journal, 10000000, 100);
  }
  if (PlayMode == 1) {
    if (!ZoomMenuEnabled) ZoomMenuEnabled = true, changed();
  } else if (ZoomMenuEnabled) {
    ZoomMenuEnabled = false;
    changed();
  }
}

void TrimJournalFile(const std::string& path, uint64_t limit, int extra) {
  const auto size = plat::file_size(path);
  if (!size || limit >= *size) return;
  auto bytes = plat::read_file(path);
  if (!bytes) return;
  const uint64_t excess = *size - limit;
  uint64_t skipped = 0;
  int dropped = 0;
  std::string kept;
  size_t pos = 0;
  const std::string& b = *bytes;
  while (pos < b.size()) {
    size_t end = b.find('\n', pos);
    const size_t next = end == std::string::npos ? b.size() : end + 1;
    size_t line_end = end == std::string::npos ? b.size() : end;
    if (line_end > pos && b[line_end - 1] == '\r') --line_end;
    const size_t len = line_end - pos;
    if (skipped < excess) {
      skipped += len + 2;
    } else if (dropped < extra) {
      ++dropped;
    } else {
      kept.append(b, pos, len);
      kept += "\r\n";
    }
    pos = next;
  }
  // The trimmed copy takes the journal's place in one step (a temporary file
  // in its folder renamed over it), so the journal is never missing.
  plat::replace_file_atomic(path, kept);
}

// ---- layout ----

void PlaybackMain::ChangeWindowSize(double zoom) {
  WindowZoom = zoom;
  changed();
}

void PlaybackMain::SetZoomMenu(double zoom) {
  if (PlayMode != 1) return;
  ChangeWindowSize(zoom);
}

}  // namespace reeldesk
