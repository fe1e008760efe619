/*
 * Turns a server name into the recording folders that a channel searches. EnterButtonClick checks
 * the name, puts it last in the list and hands it to Far_Path_Find_Result, which saves the list in
 * PlaybackState, sets the channel's roots from Get_Far_Path_Disk and calls the search's
 * LocalFormCreate. FormCreate must come first, since saving overwrites every recent slot with what
 * the list holds.
 */
#include "reeldesk/app/remote_servers.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/registry.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

namespace {
constexpr const char* kNetworkKey = ".DEFAULT\\SoftWare\\Local AppWizard-Generated Applications\\ \\Network";
// The sorted list box's order: without regard to case, the path separator
// before letters and digits.
bool less_nocase(const std::string& a, const std::string& b) {
  // Backslash stands after the capitals in ASCII, so it is swapped for \x01: "VQL-VIDEO\image"
  // then sorts before "VQL-VIDEOD\image".
  auto key = [](std::string s) {
    s = upper(s);
    std::replace(s.begin(), s.end(), '\\', '\x01');
    return s;
  };
  return key(a) < key(b);
}
}  // namespace

std::string NetworkRoot() {
  std::string root = "C:\\Network";
  // The default stands when the key or the value is absent or empty. Callers add their own
  // separator, so trailing ones are cut: "D:\Mounts\" becomes "D:\Mounts".
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kNetworkKey, false))
    if (auto v = k->read_string("Root"); v && !v->empty()) root = *v;
  while (!root.empty() && root.back() == '\\') root.pop_back();
  return root;
}

bool IsServerName(const std::string& name) {
  // The name becomes one folder level under the network root, so "..", separators and wildcards
  // must not pass.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::vector<std::string> MountedShares(const std::string& server) {
  std::vector<std::string> out;
  if (!IsServerName(server)) return out;
  for (const auto& e : plat::list_directory(NetworkRoot() + "\\" + server, "*"))
    if (e.is_dir) out.push_back("\\\\" + server + "\\" + e.name);
  return out;
}

void RemoteServerChoice::FormCreate() {
  items.clear();
  for (const auto& s : main_.RecentServers)
    if (!s.empty()) AddPcName(items, s);
  // AddPcName keeps the newest name last, so that one is proposed.
  text = items.empty() ? "" : items.back();
}

std::vector<std::string> RemoteServerChoice::Get_Far_Path_Disk(const std::string& server) const {
  std::vector<std::string> roots;
  if (!IsServerName(server)) return roots;
  const std::string prefix = "\\\\" + server + "\\";
  for (const auto& n : lister ? lister(server) : std::vector<std::string>{}) {
    // Names of another server, and a bare prefix without a share, are skipped.
    if (n.size() <= prefix.size() || !iequals(n.substr(0, prefix.size()), prefix)) continue;
    const std::string share = n.substr(prefix.size());
    if (IsRecordingShare(share)) roots.push_back(NetworkRoot() + "\\" + server + "\\" + share + "\\image\\");
  }
  std::sort(roots.begin(), roots.end(), less_nocase);
  return roots;
}

void RemoteServerChoice::Far_Path_Find_Result(int c, const std::string& server) {
  for (size_t i = 0; i < main_.RecentServers.size(); ++i) main_.RecentServers[i] = i < items.size() ? items[i] : "";
  auto& cs = main_.search.ch[size_t(c)];
  cs.roots.clear();
  cs.servers.clear();
  cs.server_name = cs.host_name = server;
  cs.is_remote = true;
  // Mode 2 marks all four channels remote, though only channel c gets new roots here.
  if (main_.PlayMode == 2)
    for (int o = 1; o <= 4; ++o) main_.search.ch[size_t(o)].is_remote = true;
  cs.roots = Get_Far_Path_Disk(server);
  // With no accepted share one assumed folder is entered, so roots is not empty when the search
  // starts.
  if (cs.roots.empty()) cs.roots.push_back(NetworkRoot() + "\\" + server + "\\VQL-VIDEO\\IMAGE\\");
  main_.search.LocalFormCreate(false, c);
  main_.changed();
}

bool RemoteServerChoice::EnterButtonClick(int c) {
  if (!IsServerName(text)) return false;
  AddPcName(items, text);
  main_.Caption = LoadResText(1) + " -- " + text;
  Far_Path_Find_Result(c, text);
  return true;
}

std::vector<std::string> RemoteServerChoice::BrowseComputers() const {
  std::vector<std::string> out;
  for (const auto& e : plat::list_directory(NetworkRoot(), "*"))
    if (e.is_dir && IsServerName(e.name)) out.push_back(e.name);
  std::sort(out.begin(), out.end(), less_nocase);
  return out;
}

void RemoteServerChoice::Cancel(int c) {
  main_.search.selected_channel = c;
  main_.search.LocalRadioButtonMouseUp();
  main_.Caption = LoadResText(1) + " -- Local";
  main_.changed();
}

}  // namespace reeldesk
