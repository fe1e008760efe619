/*
 * Turns a host path into a drive-letter path: links are resolved in both root and file, the part
 * below the root is rewritten, and host_path maps the result back as a check.
 */
#include "platform/windows_path.h"

#include <cctype>

#include "platform/files.h"

namespace plat {

std::optional<std::string> windows_path_of_host(const std::filesystem::path& host) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(vql_root(), ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(fs::absolute(host, ec).lexically_normal(), ec);
  if (ec) return std::nullopt;
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || rel.native().rfind("..", 0) == 0) return std::nullopt;
  auto it = rel.begin();
  const std::string drive = it->string();
  // The root itself comes out as "." and is turned away here.
  if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) return std::nullopt;
  std::string out = drive + ":";
  // The drive folder alone gives D: with no backslash.
  for (++it; it != rel.end(); ++it) out += "\\" + it->string();
  // It must name the same file again.
  const auto back = host_path(out);
  if (!back || fs::weakly_canonical(*back, ec) != file || ec) return std::nullopt;
  return out;
}

}  // namespace plat
