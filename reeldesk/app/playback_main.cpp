/*
 * Builds the playback window and joins its parts: launch line, windows and messages, the players'
 * picture callbacks, recent lists, opening a file, and the journal's upkeep. Create sets up the
 * four channels and their first choices, after which player events arrive through on_message and
 * pictures through the callbacks. Those callbacks can run on the players' threads and point back
 * at this object, so they are detached and the players stopped before it is destroyed. Close saves
 * the lists and tells the launcher.
 */
#include "reeldesk/app/playback_main.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/recording_names.h"
#include "reeldesk/shared/rename_queue.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

namespace {
// The library's display callback is a plain function without an object, so it finds the window
// through this pointer. It is atomic because the callback may come from another thread.
std::atomic<PlaybackMain*> g_main{nullptr};

constexpr const char* kRecentFileKey = ".DEFAULT\\SoftWare\\Local AppWizard-Generated Applications\\ \\Recent File List";
constexpr const char* kRecentServerKey =
    ".DEFAULT\\SoftWare\\Local AppWizard-Generated Applications\\ \\Recent Server List";

// Ten digits at most keep stoull from overflowing, and the second test cuts at 32 bits:
// "4294967295" passes, "4294967296" does not. On refusal out is untouched, so the caller's default
// stands.
bool parse_u32(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 10 || !all_digits(s)) return false;
  const unsigned long long v = std::stoull(s);
  if (v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}
}  // namespace

LaunchLine ParseLaunchLine(const std::vector<std::string>& args) {
  LaunchLine l;
  // Entry 0 is the program itself, so n counts the real arguments. The launcher's three numbers
  // are taken only when all three are present, and a sixth argument "0" selects remote.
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

// Synchronous play needs a nonzero video mode on all four channels, while the other modes need
// exactly 1 on the selected channel.
bool PlaybackState::Check_Shoot_Status() const {
  if (PlayMode == 2) {
    for (int c = 1; c <= 4; ++c)
      if (ChannelVideoMode[size_t(c)] == 0) return false;
    return true;
  }
  return ChannelVideoMode[size_t(SelectedChannel)] == 1;
}

void PlaybackState::ClickRow_RecordDisp(int c) {
  const auto& g = search.ch[size_t(c)].grid;
  // A list made anew without the recording a run of rows plays has no
  // current row: the labels go on naming the recording that plays.
  if (g.selected_row < 1 && ChannelMultiFile[size_t(c)] && !search.ch[size_t(c)].selected_file.empty() &&
      iequals(plat::path_name(unit.GetChannelFileName(c)), search.ch[size_t(c)].selected_file))
    return;
  // With no row chosen the labels describe the first recording; an empty list leaves them as they
  // were.
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  if (row >= int(g.rows.size()) || g.rows[size_t(row)][0].empty()) return;
  search.ch[size_t(c)].selected_file = g.rows[size_t(row)][0];
  DateTimeShow = g.rows[size_t(row)][1];
  DurationShow = g.rows[size_t(row)][4];
}

void PlaybackState::ResetRowLabels() {
  DateTimeShow = LoadResText(59);
  DurationShow = "00:00:00";
}

// Five spaces, the number and a point: channel 2 gives "     2. ".
std::string PlaybackState::ChannelCaptionText_blank(int c) {
  char b[32];
  std::snprintf(b, sizeof b, "%5s%d. ", " ", c);
  return b;
}

// transport and sync each take a reference to the other, so whichever is built first may store
// that reference but not use it in its constructor.
PlaybackMain::PlaybackMain(Build b, const PlayerLibrary& lib)
    : PlaybackState(b, lib, this),
      transport(*this, pictures, sync, snapshots),
      sync(*this, transport),
      timeline(*this),
      snapshots(*this, pictures, transport),
      choice(*this, transport, sync, snapshots, timeline) {
  // Published last, so that a callback cannot find an object whose members are still being built.
  g_main.store(this, std::memory_order_release);
}

PlaybackMain::~PlaybackMain() {
  // Must come first: a picture arriving later would reach members and windows that are being taken
  // down.
  StopPictures();
  PlaybackMain* self = this;
  // Withdraws the pointer only if it still names this object. A failed exchange overwrites its
  // first argument, hence the local copy.
  g_main.compare_exchange_strong(self, nullptr);
  for (int c = 1; c <= 4; ++c) {
    unit.library().CloseFile(c);
    unit.ChannelMediaControl[size_t(c)]->set_file_name("");
    if (panel_hwnd_[size_t(c)]) plat::destroy_window(panel_hwnd_[size_t(c)]);
  }
  if (hwnd_) plat::destroy_window(hwnd_);
}

void PlaybackMain::StopPictures() {
  // All callbacks are detached before any player is stopped, so no new picture is handed on while
  // the stops wait.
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

std::string PlaybackMain::computer_name() { return plat::net::computer_name(); }

// True says that a window of this class was found and the message posted; waking happens later, in
// that copy's on_message.
bool PlaybackMain::WakeRunningCopy() {
  const plat::Hwnd h = plat::find_window(kMainWindowClass, "");
  if (!h) return false;
  plat::post_message(h, WM_WAKE_INSTANCE, 0, 0);
  return true;
}

// Serves the main window and the four channel panels alike, so the channel of a file end is read
// from wparam and not from the window.
plat::LResult PlaybackMain::on_message(const plat::Msg& m) {
  if (m.message == WM_WAKE_INSTANCE) {
    if (window) window->wake();
    return 0;
  }
  if (m.message == WM_PLAYER_FILE_END && m.wparam >= 1 && m.wparam <= 4) {
    transport.OnFileEnd(int(m.wparam));
    return 0;
  }
  // Message number 0 means the launch line gave none. Otherwise the launcher switches synchronous
  // play on with lparam 1 and off with any other value.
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
  // Parsed before a window exists, because on_message compares incoming messages with it.
  launch = ParseLaunchLine(args);
  Caption = LoadResText(1) + "--Local";
  ResetRowLabels();
  hwnd_ = plat::create_window(kMainWindowClass, Caption, [this](const plat::Msg& m) { return on_message(m); });
  if (!hwnd_) return false;
  for (int c = 1; c <= 4; ++c) {
    const size_t i = size_t(c);
    panel_hwnd_[i] = plat::create_window("TPanel", "", [this](const plat::Msg& m) { return on_message(m); });
    unit.ChannelVideoPanel[i].hwnd = panel_hwnd_[i];
    // The end of a file comes back as a message to the channel's panel, and so reaches on_message
    // on the window's thread.
    unit.SetChannelEndMessage(c, panel_hwnd_[i], WM_PLAYER_FILE_END);
    unit.library().SetDisplayCallBack(c, DisplayCallback);
    // A channel can get pictures from the library or from the media engine, so both are connected.
    // The sink keeps this object's address, which is why StopPictures has to clear it.
    unit.ChannelMediaControl[i]->set_picture_sink([this, c](const mediaengine::Picture& p) {
      if (pictures.store_engine(c, p) && window) window->picture();
    });
    if (c != 1) unit.ChannelMediaControl[i]->set_mute(true);
    ChannelCaptionText[i] = ChannelCaptionText_blank(c);
    ChannelIcon[i] = "Camera";
  }
  SelectedChannel = PlayingChannel = PlayMode = 1;
  search.play_mode = 1;
  search.selected_channel = 1;
  snapshots.Zoom_Para_Run(1, false);
  search.LocalFormCreate(true, 1);
  // Taken after the local search has been set up. All modes start from this one text, so the first
  // switch to a mode already has something to replay.
  SingleState = choice.Play_Term_Str_Return(1);
  for (int c = 1; c <= 4; ++c) SyncStates[size_t(c)] = FreeStates[size_t(c)] = SingleState;
  LoadRecentLists();
  ProcessRenameQueue("c:\\vql-video\\rename.txt");
  changed();
  return true;
}

void PlaybackMain::Activated() {
  // Posted, not sent: a recorder that is busy must not hold our window.
  if (launch.launcher) plat::post_message(launch.launcher, launch.message, launch.id, plat::LParam(hwnd_));
}

void PlaybackMain::Close() {
  if (closed_) return;
  // Set at once, so that a second call neither saves again nor reports to the launcher twice.
  closed_ = true;
  SaveRecentLists();
  for (int c = 1; c <= 4; ++c) {
    transport.CloseMediaPlay(c);
    transport.OpenChannel(c, "");
  }
  // The launcher tells the two reports apart by id: with id 7, activation posts 7 with the window
  // handle and closing posts 8 with 1.
  if (launch.launcher) plat::post_message(launch.launcher, launch.message, launch.id + 1, 1);
}

void PlaybackMain::LoadRecentLists() {
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentFileKey, true))
    for (int i = 0; i < 4; ++i) RecentFiles[size_t(i)] = k->read_string("File" + std::to_string(i + 1)).value_or("");
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentServerKey, true))
    for (int i = 0; i < 10; ++i) {
      // Servers are stored behind a "c:\" prefix, which is cut off here: "c:\HOST" becomes "HOST".
      // A value of three characters or fewer has no name in it and gives an empty entry.
      const std::string v = k->read_string("Server" + std::to_string(i + 1)).value_or("");
      RecentServers[size_t(i)] = v.size() > 3 ? v.substr(3) : "";
    }
}

// Writes the form LoadRecentLists reads, prefix included. Empty entries are skipped, so a value
// already stored under that number stays.
void PlaybackMain::SaveRecentLists() {
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentFileKey, true))
    for (int i = 0; i < 4; ++i)
      if (!RecentFiles[size_t(i)].empty()) k->write_string("File" + std::to_string(i + 1), RecentFiles[size_t(i)]);
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentServerKey, true))
    for (int i = 0; i < 10; ++i)
      if (!RecentServers[size_t(i)].empty())
        k->write_string("Server" + std::to_string(i + 1), "c:\\" + RecentServers[size_t(i)]);
}

// ---- pictures ----

void PlaybackMain::DisplayCallback(int32_t port, char* data, int32_t size, int32_t width, int32_t height,
                                   int32_t stamp, int32_t kind, int32_t reserved) {
  // The snapshot side sees each picture first, even when no window is registered.
  MediaPlayUnit::SnapshotDisplayCallback(port, data, size, width, height, stamp, kind, reserved);
  PlaybackMain* m = g_main.load(std::memory_order_acquire);
  // The window is told only about pictures the store accepted.
  if (!m || !m->pictures.store_display(port, reinterpret_cast<const uint8_t*>(data), size, width, height, kind)) return;
  if (m->window) m->window->picture();
}

void PlaybackMain::reset_selected_display() {
  search.timeline_valid = false;
  ResetRowLabels();
  SliderPosition = 0;
  SetPlayButton(false);
}

// ---- File > Open ----

void PlaybackMain::OpenFileClick(const std::string& path) {
  const int c = SelectedChannel;
  if (path.empty()) return;
  // A recording of the channel's tree: <root>server\camera\yyyymmdd\<name>.
  // Synchronous play assigns its cameras through its own lists: there the
  // file is played as it is.
  std::vector<std::string> parts;
  if (PlayMode != 2) {
    for (const auto& root : search.ch[size_t(c)].roots) {
      // The root is compared without regard to case, and the path must be longer than it, so a
      // bare root does not match.
      if (path.size() <= root.size() || !iequals(std::string_view(path).substr(0, root.size()), root)) continue;
      parts = split_path(path.substr(root.size()));
      break;
    }
  }
  // Four parts such as Server\Camera\20240131\name.AVI make a recording the lists can show. It is
  // then chosen step by step as a user would, so that grid and timeline match what plays.
  if (parts.size() == 4 && is_date_folder_name(parts[2])) {
    const std::string& day = parts[2];
    choice.ChooseServer(parts[0]);
    choice.ChooseCamera(parts[1]);
    // The whole day is listed again (also when it was chosen already and
    // narrowed since), with every event kind.
    search.date_combo.hint.clear();
    // "20240131" becomes "2024/01/31", the form the date combo uses.
    choice.ChooseDate(day.substr(0, 4) + "/" + day.substr(4, 2) + "/" + day.substr(6, 2));
    const auto& g = search.ch[size_t(c)].grid;
    for (int r = 1; r <= g.data_rows(); ++r) {
      if (!iequals(g.rows[size_t(r)][0], parts[3])) continue;
      choice.SelectRow(r);
      transport.OpenOneSpeedButtonClick();
      return;
    }
  }
  // Reached for files outside the tree, in synchronous play, and when the day's list lacks the
  // name.
  transport.OpenChosenFile(path);
}

// Goes as deep as the channel's choices and the disk allow, starting at the first root that
// exists. With a server and camera chosen but the date "All", it returns the camera's folder.
std::string PlaybackMain::RecordingsFolder() const {
  const auto& cs = search.ch[size_t(SelectedChannel)];
  for (const auto& root : cs.roots) {
    if (!plat::directory_exists(root)) continue;
    std::string at = root;
    std::string day = cs.date;
    day.erase(std::remove(day.begin(), day.end(), '/'), day.end());
    for (const std::string& part : {cs.server_name, cs.camera_name, day}) {
      if (part.empty() || iequals(part, "All")) break;
      const std::string next = plat::path_join(at, part);
      if (!plat::directory_exists(next)) break;
      at = next;
    }
    return at;
  }
  return plat::program_dir();
}

std::string PlaybackMain::SnapshotsFolder() {
  const std::string photos = "C:\\Vql-Video\\Photo";
  return plat::directory_exists(photos) ? photos : plat::program_dir();
}

// ---- journal tick ----

void PlaybackMain::Timer1Timer() {
  const std::string pending = JournalDir + "\\JPlayBack.drv";
  if (plat::file_exists(pending)) {
    // The pending file is merged into the journal, whose name comes back. An empty name means
    // there is nothing to trim.
    const std::string journal = MergePlaybackJournal(pending);
    if (!journal.empty()) TrimJournalFile(journal, 10000000, 100);
  }
  // The zoom menu is open to single play only. changed() is called when the state flips and not on
  // every tick.
  if (PlayMode == 1) {
    if (!ZoomMenuEnabled) ZoomMenuEnabled = true, changed();
  } else if (ZoomMenuEnabled) {
    ZoomMenuEnabled = false;
    changed();
  }
}

// Shortens a journal to its newest lines. Whole lines go from the front until the excess is
// covered, and then extra more, which leaves room before the next trim is due. A file at or below
// the limit, or one that cannot be read, stays as it is.
void TrimJournalFile(const std::string& path, uint64_t limit, int extra) {
  const auto size = plat::file_size(path);
  if (!size || limit >= *size) return;
  auto bytes = plat::read_file(path, 256u << 20);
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
    // With 50 bytes too many and lines of 18 characters, each counts as 20 with its line end: the
    // sum runs 20, 40, 60, so three lines go before the extra ones are counted.
    if (skipped < excess) {
      skipped += len + 2;
    } else if (dropped < extra) {
      ++dropped;
    } else {
      // Kept lines are written with "\r\n" whatever ending they had, and a last line without one
      // gets it.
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

// The menu's zoom is ignored outside single play, while ChangeWindowSize itself applies in any
// mode.
void PlaybackMain::SetZoomMenu(double zoom) {
  if (PlayMode != 1) return;
  ChangeWindowSize(zoom);
}

}  // namespace reeldesk
