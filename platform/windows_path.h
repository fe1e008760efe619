// The reverse of host_path: the Windows name of a host path that lies on one
// of the site's drives. Used where a user picks a file in a host file dialog
// and the system must store or pass it in its own Windows form.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace plat {

// "$VQL_ROOT/D/Vql-Video/a.avi" -> "D:\Vql-Video\a.avi". Links on the way are
// followed first, so a path that leads off the site's drives through a link
// gives nullopt, as does one outside the root or one whose Windows name would
// not lead back to the same file.
std::optional<std::string> windows_path_of_host(const std::filesystem::path& host);

}  // namespace plat
