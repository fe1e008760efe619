// avi-repair FILE...: rebuilds the index of recordings that a power loss cut
// off, with the playback program's own AviIndexMissing and RebuildAviIndex.
// A FILE is a Windows path ("D:\Vql-Video\Image\...\A-120000.AVI") or a host
// path. Says per file what it found and did; exits 0 when every file is whole
// afterwards, 1 when one could not be repaired, 2 on bad usage.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "reeldesk/repair/avi_index.h"

namespace fs = std::filesystem;

namespace {

bool is_windows_path(const std::string& a) {
  return a.size() >= 3 && std::isalpha(static_cast<unsigned char>(a[0])) && a[1] == ':' &&
         (a[2] == '\\' || a[2] == '/');
}

// A host path inside a drive folder of $VQL_ROOT becomes that drive's path.
// Any other host file is reached through a private root whose drive Z is a
// link to the file's folder.
class HostMapping {
 public:
  ~HostMapping() {
    if (!private_root_.empty()) {
      std::error_code ec;
      fs::remove_all(private_root_, ec);
    }
  }
  std::string map(const std::string& arg) {
    std::error_code ec;
    fs::path p = fs::absolute(arg, ec);
    if (ec) return "";
    p = p.lexically_normal();
    fs::path root = fs::weakly_canonical(plat::vql_root(), ec);
    fs::path canon = fs::weakly_canonical(p, ec);
    if (!ec) {
      auto rel = canon.lexically_relative(root);
      auto it = rel.begin();
      if (!rel.empty() && it != rel.end() && it->string().size() == 1 && std::isalpha((unsigned char)it->string()[0])) {
        std::string win = it->string() + ":";
        for (++it; it != rel.end(); ++it) win += "\\" + it->string();
        if (win.find("..") == std::string::npos) return win;
      }
    }
    // Outside the drives: a private root for this file's folder.
    if (private_root_.empty()) {
      private_root_ = fs::temp_directory_path(ec) / ("avi-repair-" + std::to_string(std::random_device{}()));
      fs::create_directories(private_root_, ec);
    }
    fs::remove(private_root_ / "Z", ec);
    fs::create_directory_symlink(canon.parent_path(), private_root_ / "Z", ec);
    if (ec) return "";
    ::setenv("VQL_ROOT", private_root_.c_str(), 1);
    return "Z:\\" + canon.filename().string();
  }

 private:
  fs::path private_root_;
};

int usage() {
  std::fprintf(stderr, "usage: avi-repair FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.empty() || (a[0] == '-' && a != "-")) return usage();
  }
  const std::string saved_root = plat::vql_root().string();
  HostMapping mapping;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    ::setenv("VQL_ROOT", saved_root.c_str(), 1);
    const std::string arg = argv[i];
    const std::string path = is_windows_path(arg) ? arg : mapping.map(arg);
    if (path.empty() || !plat::file_exists(path)) {
      std::printf("%s: cannot be found\n", arg.c_str());
      status = 1;
      continue;
    }
    if (!reeldesk::IsFixedHeaderAvi(path)) {
      std::printf("%s: not a recording of the recorder (no fixed-header AVI), left unchanged\n", arg.c_str());
      status = 1;
      continue;
    }
    if (!reeldesk::AviIndexMissing(path)) {
      std::printf("%s: index present, nothing to do\n", arg.c_str());
      continue;
    }
    auto rep = reeldesk::rebuild_avi_index(path);
    if (rep.result != reeldesk::AviRebuildReport::Result::Rebuilt) {
      std::printf("%s: index missing; %s\n", arg.c_str(), reeldesk::describe(rep.result));
      status = 1;
      continue;
    }
    std::printf("%s: index missing; index rebuilt: %u chunks (%u pictures, %u speech bytes), "
                "%llu bytes of a cut chunk dropped, %llu bytes now\n",
                arg.c_str(), rep.entries, rep.pictures, rep.speech_bytes,
                static_cast<unsigned long long>(rep.cut_bytes),
                static_cast<unsigned long long>(rep.file_size));
    if (reeldesk::AviIndexMissing(path)) status = 1;
  }
  return status;
}
