/*
 * Holds the users, their table rows and the server switches in memory, changes them as the dialog
 * asks, and writes them to the registry in one batch at Save. A user is a name in users_ plus up
 * to two rows, its own and one with the audio suffix, tied together by name alone. Channel flags
 * travel through the shared channels member: BeginEdit fills it, AddUser and FinishEdit read it.
 * The rest parses the launch line and runs the platform window that exchanges messages with the
 * applet, the recorder and a second copy of the program.
 */
#include "accessdesk/app/user_admin.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/registry.h"

namespace accessdesk {

void UserAdmin::Load() {
  unreadable_ = AccessSettingsUnreadable();
  flags = ReadServerFlags();
  // One choice of three: the MAC choice wins when both lists are on.
  if (flags.limit_mac) flags.limit_ip = false;
  UserTable t = LoadUserTable();
  users_ = std::move(t.users);
  rows_ = std::move(t.rows);
  stored_ = std::move(t.stored);
  // Save finds the deleted users by comparing users_ with this snapshot, so it is renewed only
  // here and after a successful commit.
  loaded_users_ = users_;
  sort_users();
}

// Alphabetically, letter case aside, as a sorted list box shows them.
void UserAdmin::sort_users() {
  auto folded = [](const std::string& s) {
    std::string f = s;
    for (char& c : f) c = char(std::tolower(uint8_t(c)));
    return f;
  };
  std::sort(users_.begin(), users_.end(), [&](const std::string& a, const std::string& b) {
    // Names that differ only in letter case fall back to a plain comparison, which gives them a
    // fixed order.
    const std::string fa = folded(a), fb = folded(b);
    return fa != fb ? fa < fb : a < b;
  });
}

namespace {
// The blanks a name may not begin or end with: a space, a tab, and the
// ideographic space of Chinese input.
bool blank_at_edge(const std::string& name) {
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  const auto blank_start = [&](std::string_view s) {
    return s.front() == ' ' || s.front() == '\t' || s.starts_with(kIdeographicSpace);
  };
  const auto blank_end = [&](std::string_view s) {
    return s.back() == ' ' || s.back() == '\t' || s.ends_with(kIdeographicSpace);
  };
  // The test for an empty name comes first because front() and back() need at least one character.
  return !name.empty() && (blank_start(name) || blank_end(name));
}
}  // namespace

int UserAdmin::find_row(const std::string& value_name) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (SameValueName(rows_[i][0], value_name)) return int(i);
  return -1;
}

AddResult UserAdmin::AddUser(const UserFields& f) {
  if (f.name.empty()) return AddResult::EmptyName;
  if (blank_at_edge(f.name)) return AddResult::BlankAtEdge;
  if (IsAudioName(f.name)) return AddResult::ReservedName;
  const std::string stored = StoredUserName(f.name);
  // The second test catches names that look different but become the same bytes in code page 936,
  // where they would share one registry value.
  for (const std::string& u : users_)
    if (SameValueName(u, f.name) || SameStoredName(StoredNameOf(stored_, u), stored)) return AddResult::Duplicate;
  // DeleteUser leaves stored_ alone, so a name deleted and added again still has its old entry
  // here. Dropping it makes StoredNameOf fall back to code page 936 for the new user, and the old
  // value is noted for deletion.
  for (const std::string& shown : {f.name, f.name + kAudioSuffix}) {
    auto it = stored_.find(shown);
    if (it == stored_.end()) continue;
    replaced_values_.push_back(it->second);
    stored_.erase(it);
  }
  users_.push_back(f.name);
  sort_users();
  const ChannelMasks m = BuildChannelMasks(channels);
  UserRow user, audio;
  user[0] = f.name;
  user[1] = f.password;
  user[2] = f.time;
  audio[0] = f.name + kAudioSuffix;
  audio[2] = f.unlock ? "1" : "0";
  for (int k = 0; k < kMaskWords; ++k) {
    user[size_t(3 + k)] = std::to_string(m.video[size_t(k)]);
    audio[size_t(3 + k)] = std::to_string(m.audio[size_t(k)]);
  }
  rows_.push_back(user);
  rows_.push_back(audio);
  return AddResult::Added;
}

namespace {
uint16_t mask_cell(const std::string& s) {
  // Text that is not a number, or is too large for 64 bits, leaves v at 0. Larger numbers keep
  // their low 16 bits: "65537" gives 1.
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return uint16_t(v % 65536);
}
}  // namespace

bool UserAdmin::BeginEdit(const std::string& name, UserFields* f) {
  const int u = find_row(name);
  if (u < 0) return false;
  // The row's own spelling is kept as the key for FinishEdit, which ignores the name in its
  // fields: an edit cannot rename a user.
  editing_ = rows_[size_t(u)][0];
  const int a = find_row(name + kAudioSuffix);
  f->name = editing_;
  f->password = rows_[size_t(u)][1];
  f->time = rows_[size_t(u)][2];
  // Without an audio row the user may not unlock, and the audio masks below are 0.
  f->unlock = a >= 0 && rows_[size_t(a)][2] == "1";
  for (int k = 1; k <= kMaskWords; ++k) {
    const uint16_t video = mask_cell(rows_[size_t(u)][size_t(2 + k)]);
    const uint16_t audio = a >= 0 ? mask_cell(rows_[size_t(a)][size_t(2 + k)]) : 0;
    SpreadChannelMasks(channels, k, video, audio);
  }
  return true;
}

void UserAdmin::FinishEdit(const UserFields& f) {
  const int u = find_row(editing_);
  if (u < 0) return;
  const ChannelMasks m = BuildChannelMasks(channels);
  UserRow& user = rows_[size_t(u)];
  user[1] = f.password;
  user[2] = f.time;
  int a = find_row(editing_ + kAudioSuffix);
  if (a < 0) {
    UserRow audio;
    audio[0] = editing_ + kAudioSuffix;
    // Adding a row can move the whole table, so the reference user is not used after this; the
    // loop below indexes rows_ again.
    rows_.push_back(audio);
    a = int(rows_.size()) - 1;
  }
  UserRow& audio = rows_[size_t(a)];
  audio[1].clear();
  audio[2] = f.unlock ? "1" : "0";
  for (int k = 0; k < kMaskWords; ++k) {
    rows_[size_t(u)][size_t(3 + k)] = std::to_string(m.video[size_t(k)]);
    audio[size_t(3 + k)] = std::to_string(m.audio[size_t(k)]);
  }
}

bool UserAdmin::DeleteUser(const std::string& name) {
  auto it = std::find(users_.begin(), users_.end(), name);
  if (it == users_.end()) return false;
  users_.erase(it);
  // Each row is looked up afresh because the first erase shifts the rows behind it. A missing row
  // is passed over.
  for (const std::string& v : {name, name + kAudioSuffix}) {
    const int r = find_row(v);
    if (r >= 0) rows_.erase(rows_.begin() + r);
  }
  return true;
}

bool UserAdmin::Save(std::string* error) {
  if (unreadable_) {
    if (error) *error = *unreadable_;
    return false;
  }
  std::vector<std::string> removed;
  for (const std::string& n : loaded_users_)
    if (std::find(users_.begin(), users_.end(), n) == users_.end()) removed.push_back(n);
  plat::RegBatch batch;
  // These deletions are queued ahead of the writes in AddUserSave: when "bob" is deleted and added
  // again, the old and the new value can have the same name, and the new one has to remain.
  for (const std::string& v : replaced_values_) batch.delete_value(kUsersKey, v);
  AddUserSave(batch, flags, removed, rows_, stored_);
  if (!batch.commit(plat::RegRoot::LocalMachine)) {
    if (error) *error = plat::reg_last_error();
    return false;
  }
  // The pending changes are forgotten only after the commit, so a failed save can be tried again
  // with the same deletions.
  replaced_values_.clear();
  for (const std::string& n : removed) {
    stored_.erase(n);
    stored_.erase(n + kAudioSuffix);
  }
  loaded_users_ = users_;
  return true;
}

LaunchLine ParseLaunchLine(const std::vector<std::string>& args) {
  LaunchLine l;
  // The program's own name plus the three parameters make four.
  if (args.size() != 4) return l;
  auto window = [](const std::string& s) -> plat::Hwnd {
    plat::Hwnd h = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), h);
    // The whole text has to be digits: "12x" stops before the end and gives 0, as does a number
    // too large for a window handle.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
    return h;
  };
  l.applet = window(args[2]);
  l.recorder = window(args[3]);
  return l;
}

ProgramWindow::ProgramWindow(ProgramScreen& screen, const std::vector<std::string>& args, const std::string& title)
    : screen_(screen), launch_(ParseLaunchLine(args)) {
  // The handler captures this, so the object has to stay where it is until the destructor destroys
  // the window.
  hwnd_ = plat::create_window(kMainWindowClass, title, [this](const plat::Msg& m) -> plat::LResult {
    if (m.message == WM_WAKE_INSTANCE) screen_.wake();
    if (m.message == plat::WM_CLOSE) screen_.close_requested();
    return 0;
  });
  // The handle came in as text and its window may be gone by now, so it is checked before the
  // message is posted.
  if (hwnd_ && launch_.applet && plat::is_window(launch_.applet))
    plat::post_message(launch_.applet, WM_TOOL_REGISTER, kToolNumber, plat::LParam(hwnd_));
}

ProgramWindow::~ProgramWindow() {
  if (hwnd_) plat::destroy_window(hwnd_);
}

void ProgramWindow::Closed() {
  // However often this is called, the recorder is told once.
  if (closed_) return;
  closed_ = true;
  if (launch_.recorder && plat::is_window(launch_.recorder))
    plat::post_message(launch_.recorder, WM_CFG_NOTIFY, 2, kToolNumber);
}

bool ProgramWindow::WakeRunningCopy() {
  // The constructor registers its window under the same class, so this has to be asked before this
  // process makes its own, or it would find itself.
  const plat::Hwnd h = plat::find_window(kMainWindowClass, "");
  if (!h) return false;
  plat::post_message(h, WM_WAKE_INSTANCE, 0, 0);
  return true;
}

}  // namespace accessdesk
