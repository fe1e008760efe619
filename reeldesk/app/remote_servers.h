// The remote server choice: a recorder's recording drives are shared on the
// network as "VQL-VIDEO" (drive C) and "VQL-VIDEO<d>" (drives D to Z). Here
// they are reached as mounted folders: <network root>\<server>\<share>\, the
// network root being a setting (HKEY_USERS ".DEFAULT\SoftWare\Local
// AppWizard-Generated Applications\ \Network", value "Root", default
// "C:\Network"). A share lister may be set in its place (for instance one that
// asks the server); by default the mounted shares are listed.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "reeldesk/app/playback_state.h"

namespace reeldesk {

// The folder under which remote recorders' shares are mounted ("...\" form, no trailing "\").
std::string NetworkRoot();
// A server name as typed: a computer name or an address, never a path.
bool IsServerName(const std::string& name);

// ShareDirector: the network names "\\server\share" of a server's shares.
using ShareLister = std::function<std::vector<std::string>(const std::string& server)>;
std::vector<std::string> MountedShares(const std::string& server);

class RemoteServerChoice {
 public:
  explicit RemoteServerChoice(PlaybackState& main) : main_(main) {}
  ShareLister lister = MountedShares;

  // The combo of recent servers, oldest first (TInputServerForm).
  std::vector<std::string> items;
  std::string text;
  void FormCreate();  // the ten recent servers in slot order
  // Get_Far_Path_Disk: the accepted roots of a server, sorted.
  std::vector<std::string> Get_Far_Path_Disk(const std::string& server) const;
  // Far_Path_Find_Result: the channel's roots become the server's shares.
  void Far_Path_Find_Result(int channel, const std::string& server);
  // EnterButtonClick: false (nothing changes) for a name that is not a server's.
  bool EnterButtonClick(int channel);
  // The "computer browser": the servers whose shares are mounted.
  std::vector<std::string> BrowseComputers() const;
  // Cancel (the Local button, or closing): back to the local drives.
  void Cancel(int channel);

 private:
  PlaybackState& main_;
};

}  // namespace reeldesk
