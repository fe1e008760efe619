// avi-repair FILE...: rebuilds the index of recordings that a power loss cut
// off, with the playback program's own AviIndexMissing and RebuildAviIndex.
// A FILE is a Windows path ("D:\Vql-Video\Image\...\A-120000.AVI") or a host
// path. Says per file what it found and did, damaged stretches it passed over
// by byte range; exits 0 when every file is whole afterwards (its index lists
// every chunk and every chunk it lists is intact), 1 when one could not be
// repaired (the file is then left as it was), held no recording, or had
// damaged stretches that were passed over, 2 on bad usage.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/windows_path.h"
#include "reeldesk/repair/avi_index.h"
#include "platform/program_start.h"

namespace fs = std::filesystem;

namespace {

bool is_windows_path(const std::string& a) {
  return a.size() >= 3 && std::isalpha(static_cast<unsigned char>(a[0])) && a[1] == ':' &&
         (a[2] == '\\' || a[2] == '/');
}

// A host path inside a drive folder of $VQL_ROOT becomes that drive's path
// when that path leads back to the same file. Any other host file (outside
// the drives, or with a name the drive mapping would read otherwise, such as
// one holding '\', which is a plain character in a file name here) is reached
// through a private root whose drive Z holds a link to exactly that file.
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
    fs::path canon = fs::weakly_canonical(p.lexically_normal(), ec);
    if (ec) return "";
    if (auto win = plat::windows_path_of_host(canon)) return *win;
    if (private_root_.empty()) {
      private_root_ = fs::temp_directory_path(ec) / ("avi-repair-" + std::to_string(std::random_device{}()));
      if (ec || !fs::create_directories(private_root_ / "Z", ec)) {
        private_root_.clear();
        return "";
      }
    }
    const fs::path link = private_root_ / "Z" / "RECORDING.AVI";
    fs::remove(link, ec);
    fs::create_symlink(canon, link, ec);
    if (ec) return "";
    ::setenv("VQL_ROOT", private_root_.c_str(), 1);
    return "Z:\\RECORDING.AVI";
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
  plat::start_program();
  // A write past a file-size limit then fails (and the file is restored)
  // instead of ending the program half-way.
  std::signal(SIGXFSZ, SIG_IGN);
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
    // A file of that very name here is the one meant, even when the name
    // reads like a Windows path.
    std::error_code ec;
    const bool host_file = fs::is_regular_file(fs::path(arg), ec);
    const std::string path = is_windows_path(arg) && !host_file ? arg : mapping.map(arg);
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
    // An index counts as whole only when every chunk it lists is there as
    // it says; one that points at damaged chunks is rebuilt like a missing one.
    std::string found = "index missing";
    const auto check = reeldesk::check_avi_index(path);
    if (check.indexed) {
      if (check.damaged == 0) {
        std::printf("%s: index present, nothing to do (its %u chunks whole)\n", arg.c_str(), check.entries);
        continue;
      }
      found = "index present, but " + std::to_string(check.damaged) + " of the " + std::to_string(check.entries) +
              " chunks it lists are damaged (the first at byte " + std::to_string(check.first_damaged) + ")";
    } else if (!reeldesk::AviIndexMissing(path)) {
      // No chunk and no index: the header alone, nothing to index.
      std::printf("%s: holds no recording (the header only), left unchanged\n", arg.c_str());
      status = 1;
      continue;
    }
    auto rep = reeldesk::rebuild_avi_index(path);
    if (rep.result != reeldesk::AviRebuildReport::Result::Rebuilt) {
      std::printf("%s: %s; %s\n", arg.c_str(), found.c_str(), reeldesk::describe(rep.result));
      status = 1;
      continue;
    }
    std::printf("%s: %s; index rebuilt: %u chunks (%u pictures, %u fill frames, %u speech bytes), "
                "%llu bytes of a cut chunk dropped, %llu bytes now\n",
                arg.c_str(), found.c_str(), rep.entries, rep.pictures, rep.fill_frames, rep.speech_bytes,
                static_cast<unsigned long long>(rep.cut_bytes),
                static_cast<unsigned long long>(rep.file_size));
    if (!rep.dropped.empty()) {
      std::printf("%s: %zu damaged stretches (%llu bytes) passed over, the chunks after each kept:", arg.c_str(),
                  rep.dropped.size(), static_cast<unsigned long long>(rep.dropped_bytes));
      for (const auto& d : rep.dropped)
        std::printf(" %llu-%llu", static_cast<unsigned long long>(d.begin), static_cast<unsigned long long>(d.end));
      std::printf("\n");
      // The file plays again, but what stood in those stretches is lost:
      // it is not whole.
      status = 1;
    }
    if (rep.beyond_reach_bytes) {
      // Whole chunks the 32-bit index cannot reach are not in the file's index.
      std::printf("%s: %llu bytes beyond the index's reach not indexed\n", arg.c_str(),
                  static_cast<unsigned long long>(rep.beyond_reach_bytes));
      status = 1;
    }
    if (reeldesk::AviIndexMissing(path)) status = 1;
  }
  return status;
}
