/*
 * Finds recordings on all drives of one type, turns them into fixed-column list lines and back,
 * and deletes them under guard. RecordingTree narrows from server to camera to date to files, and
 * its listings go through entries, which also notes the links met. FormatFileLine lays out the
 * columns by code page 936 bytes and ParseFileLine and LineSizeKB read them by position, so a
 * changed width must be changed in all three. DeleteRecording and PruneEmptyFolders both rely on
 * InsideRecordingTree before they remove anything.
 */
#include "housekeeping/logic/recordings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/text.h"
#include "platform/tree_nofollow.h"

namespace housekeeping {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImage = ":\\Vql-Video\\Image\\";

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Bytes from..to (1-based, inclusive) of a line, as far as it reaches.
std::string_view bytes(std::string_view line, size_t from, size_t to) {
  // A short line gives an empty field here; substr would throw for a start beyond the end.
  if (from > line.size()) return {};
  return line.substr(from - 1, std::min(to, line.size()) - (from - 1));
}

std::string image_dir(char drive) { return std::string(1, drive) + std::string(kImage); }

void add_unique(std::vector<std::string>& list, std::string s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

// Length is the whole test. Files relies on it too: a name that passes has a first letter to read.
bool finished_name(std::string_view name) { return name.size() == 25; }

bool same_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::string FormatDateFolder(std::string_view f) {
  if (f.size() != 8) return "";
  return std::string(f.substr(0, 4)) + "/" + std::string(f.substr(4, 2)) + "/" +
         std::string(f.substr(6, 2));
}

std::string DateFolderOf(std::string_view shown) {
  // Picks the digits by position and does not check the separators: "2024/03/07" gives "20240307",
  // and a shorter text gives a shorter result.
  return std::string(bytes(shown, 1, 4)) + std::string(bytes(shown, 6, 7)) +
         std::string(bytes(shown, 9, 10));
}

namespace {

// A field of width + 1 columns, a column being a byte of code page 936:
// `columns` measures a text, `cut` gives the longest beginning of a text
// within so many columns, ending on a whole character.
template <class Columns, class Cut>
std::string pad_field(std::string_view text, int width, bool left, Columns columns, Cut cut) {
  // The result is width + 1 columns in each case: at width 12 the ten columns of "2024/03/07" get
  // three blanks. A text that is too long needs a width of at least 3, or w - 3 below would wrap.
  std::string t = trim(text);
  const size_t w = static_cast<size_t>(width);
  const size_t n = columns(t);
  if (n < w) {
    std::string pad(w - n + 1, ' ');
    return left ? t + pad : pad + t;
  }
  if (n > w) {
    // Cut at a whole character; a double-byte character that would
    // straddle the cut goes whole, and a blank keeps the width.
    std::string kept(cut(t, w - 3));
    // At width 20 up to 17 columns are kept, then three dots and one blank. If a double-byte
    // character would straddle column 17, only 16 are kept and two blanks follow, so the next
    // field still starts at column 22.
    const size_t used = columns(kept) + 3;
    kept += "...";
    kept.append(w + 1 - used, ' ');
    return kept;
  }
  return t + " ";
}

// The columns of a file-list line, each field padded by `pad`; camera and
// name are UTF-8 as on disk.
template <class Pad>
std::string file_line(Pad pad, char drive, std::string_view camera, std::string_view date_folder, uint64_t size,
                      std::string_view name) {
  // With the extra blank of each field, camera starts at column 1, date at 22, name at 35, event
  // at 66 and size at 72; the drive letter stands at column 90. ParseFileLine and LineSizeKB
  // depend on these positions.
  return pad(camera, 20, true) + pad(FormatDateFolder(date_folder), 12, true) + pad(name, 30, true) +
         pad(EventText(name.empty() ? 0 : name[0]), 5, true) + pad(std::to_string(size / 1024) + " KB", 15, false) +
         "  " + pad(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))), 5, true);
}

}  // namespace

std::string PadField(std::string_view text, int width, bool left) {
  return pad_field(
      text, width, left, [](std::string_view t) { return t.size(); },
      [](std::string_view t, size_t max) { return plat::cut_cp936(t, max); });
}

std::string PadShownField(std::string_view text, int width, bool left) {
  // Measures UTF-8 text by the bytes it would take in code page 936, where a common Chinese
  // character is two columns although it has three bytes in UTF-8.
  return pad_field(
      text, width, left, [](std::string_view t) { return plat::utf8_to_cp936(t).size(); },
      [](std::string_view t, size_t max) { return plat::cut_utf8_for_cp936(t, max); });
}

std::string EventText(char letter) {
  switch (letter) {
    case 'A': return "ALM";
    case 'P': return "PRE";
    case 'R': return "REC";
    case 'S': return "SCH";
    default: return "OTH";
  }
}

std::string FormatFileLine(char drive, std::string_view camera, std::string_view date_folder,
                           uint64_t size, std::string_view name) {
  // Converted before padding, because PadField counts and cuts code page 936 bytes. The finished
  // line is therefore in that code page, while ShownFileLine's stays UTF-8.
  const auto pad = [](std::string_view t, int width, bool left) {
    return PadField(plat::utf8_to_cp936(t), width, left);
  };
  return file_line(pad, drive, camera, date_folder, size, name);
}

std::string ShownFileLine(const FileLine& l) {
  return file_line(PadShownField, l.drive, l.camera, l.folder, l.size, l.name);
}

std::string FormatHeaderLine(std::string_view camera, std::string_view date, std::string_view name,
                             std::string_view event, std::string_view size, std::string_view device) {
  // Padded as code page 936 bytes, as the lines are, so that the columns
  // meet; a title is never cut, and the last one stands as it is.
  const auto pad = [](std::string_view title, int width, bool left) {
    const std::string t = plat::utf8_to_cp936(title);
    const std::string blanks(t.size() < size_t(width) ? size_t(width) - t.size() + 1 : 1, ' ');
    return left ? t + blanks : blanks + t;
  };
  return plat::cp936_to_utf8(pad(camera, 20, true) + pad(date, 12, true) + pad(name, 30, true) +
                             pad(event, 5, true) + pad(size, 15, false) + "  " + plat::utf8_to_cp936(device));
}

ParsedLine ParseFileLine(std::string_view server, std::string_view line, bool staging) {
  // The ranges start a little before the fields and trim drops the blanks. A camera name that was
  // cut comes back with its dots, so the whole name is found in FileLine's own fields. The path
  // lacks its front: the caller adds the drive letter or, for staging, the staging folder. The
  // drive is 0 when the line is shorter than 90 bytes.
  ParsedLine p;
  p.camera = plat::cp936_to_utf8(trim(bytes(line, 1, 20)));
  p.folder = DateFolderOf(trim(bytes(line, 21, 32)));
  p.name = plat::cp936_to_utf8(trim(bytes(line, 33, 62)));
  p.drive = line.size() >= 90 ? line[89] : 0;
  p.path = std::string(staging ? "\\Vql-Video\\Image\\" : ":\\Vql-Video\\Image\\") + trim(server) +
           "\\" + p.camera + "\\" + p.folder + "\\";
  return p;
}

int64_t LineSizeKB(std::string_view line) {
  // The size field is right-aligned and ends at column 87 with " KB", so its digits end at column
  // 84, the last one read here. A text without leading digits gives 0.
  const std::string t = trim(bytes(line, 70, 84));
  int64_t v = 0;
  bool any = false;
  for (char c : t) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    any = true;
  }
  return any ? v : 0;
}

std::string EventLetters(bool alarm, bool prealarm, bool instant, bool schedule) {
  // These are first letters of file names, the ones EventText knows. With nothing chosen the
  // result is empty, and Files then lists nothing.
  std::string s;
  if (alarm) s += 'A';
  if (instant) s += 'R';
  if (prealarm) s += 'P';
  if (schedule) s += 'S';
  return s;
}

std::string FileLine::dir_path() const {
  return image_dir(drive) + server + "\\" + camera + "\\" + folder + "\\";
}
std::string FileLine::file_path() const { return dir_path() + name; }

std::vector<plat::DirEntry> RecordingTree::entries(const std::string& win_dir, std::string_view pattern) const {
  // Each link is remembered once, by its full path, even if its folder is listed many times. New
  // ones must go to the end of links_, since TakeLinksFound tells old from new by position.
  std::vector<plat::DirEntry> out = plat::list_directory_nofollow(win_dir, pattern);
  for (const auto& e : out) {
    if (!e.is_link) continue;
    std::string path = plat::path_join(win_dir, e.name);
    if (std::find(links_.begin(), links_.end(), path) == links_.end()) links_.push_back(std::move(path));
  }
  return out;
}

std::vector<std::string> RecordingTree::sub_dirs(const std::string& win_dir) const {
  std::vector<std::string> out;
  for (const auto& e : entries(win_dir, "*"))
    if (e.is_dir) out.push_back(e.name);
  return out;
}

std::vector<std::string> RecordingTree::TakeLinksFound() {
  // Gives only the links found since the last call: with five noted and three already told, it
  // returns the last two.
  std::vector<std::string> out(links_.begin() + std::ptrdiff_t(links_told_), links_.end());
  links_told_ = links_.size();
  return out;
}

std::string RecordingTree::drives() const {
  std::string out;
  for (char d = 'C'; d <= 'Z'; ++d)
    if (plat::drive_type(d) == wanted_) out += d;
  return out;
}

std::vector<std::string> RecordingTree::Servers() const {
  std::vector<std::string> out;
  for (char d : drives())
    for (auto& s : sub_dirs(image_dir(d))) add_unique(out, std::move(s));
  return out;
}

std::vector<std::string> RecordingTree::Cameras(std::string_view server) const {
  std::vector<std::string> out;
  const std::string srv = trim(server);
  if (srv.empty()) return out;
  for (char d : drives())
    for (auto& c : sub_dirs(image_dir(d) + srv)) add_unique(out, std::move(c));
  // The entry for all cameras must stay last, and is left out of an empty list: chosen_cameras
  // removes it with pop_back. Dates and Files share the same arrangement.
  if (!out.empty()) out.push_back(kAll);
  return out;
}

std::vector<std::string> RecordingTree::chosen_cameras(std::string_view server,
                                                       std::string_view camera) const {
  // A single camera is passed on as given, without a check that it exists.
  if (camera != kAll) return {std::string(camera)};
  std::vector<std::string> all = Cameras(server);
  if (!all.empty()) all.pop_back();
  return all;
}

std::vector<std::string> RecordingTree::Dates(std::string_view server,
                                              std::string_view camera) const {
  // A day found on several drives or for several cameras is listed once, in the order of first
  // discovery; nothing is sorted here.
  std::vector<std::string> out;
  if (camera.empty()) return out;
  const std::string srv = trim(server);
  for (char d : drives())
    for (const auto& cam : chosen_cameras(server, camera))
      for (const auto& f : sub_dirs(image_dir(d) + srv + "\\" + cam))
        add_unique(out, FormatDateFolder(f));
  if (!out.empty()) out.push_back(kAll);
  return out;
}

std::vector<FileLine> RecordingTree::Files(std::string_view server, std::string_view camera,
                                           std::string_view date,
                                           std::string_view letters) const {
  std::vector<FileLine> out;
  if (date.empty() || letters.empty()) return out;
  const std::string srv = trim(server);
  const std::vector<std::string> cams = chosen_cameras(server, camera);
  std::vector<std::string> dates;
  if (date == kAll) {
    dates = Dates(server, camera);
    if (!dates.empty()) dates.pop_back();
  } else {
    dates.emplace_back(date);
  }
  // Every chosen camera and day is looked up on each drive. Equal names on two drives stay
  // separate lines, told apart by their drive.
  for (char d : drives())
    for (const auto& cam : cams)
      for (const auto& shown : dates) {
        const std::string folder = DateFolderOf(shown);
        const std::string dir = image_dir(d) + srv + "\\" + cam + "\\" + folder;
        for (const auto& e : entries(dir, "*.Avi")) {
          if (e.is_dir || e.is_link || !finished_name(e.name)) continue;
          if (letters.find(e.name[0]) == std::string_view::npos) continue;
          FileLine fl;
          fl.line = FormatFileLine(d, cam, folder, e.size, e.name);
          fl.drive = d;
          fl.server = srv;
          fl.camera = cam;
          fl.folder = folder;
          fl.name = e.name;
          fl.size = e.size;
          out.push_back(std::move(fl));
        }
      }
  return out;
}

bool ValidSetName(std::string_view name) { return SetNameFault(name).empty(); }

std::string SetNameFault(std::string_view name) {
  // Whatever the system itself names a server folder (a computer name, an
  // address such as 192.168.1.20, blanks) is one folder name; separators,
  // the characters Windows refuses in a name and ".." are not.
  if (name.empty()) return "it is empty";
  for (char c : name) {
    // The cast matters where char is signed: the bytes of a UTF-8 name above 0x7F would be
    // negative and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return "it holds a control character";
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      return std::string("it holds \"") + c + "\", which no folder name may hold";
  }
  if (name.find("..") != std::string_view::npos) return "it holds \"..\"";
  if (name.front() == ' ' || name.back() == ' ') return "it begins or ends with a blank";
  if (name.back() == '.') return "it ends with a dot";
  return "";
}

namespace {

// The tree's "Image" folder of a path "X:\Vql-Video\Image\<more>", or nullopt.
std::optional<std::string> tree_root_of(std::string_view win_path) {
  // Asks for the drive letter, the fixed part and at least one character more, so the bare "Image"
  // folder does not pass. The root returned has no backslash at its end.
  if (win_path.size() < kImage.size() + 2) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(win_path[0]))) return std::nullopt;
  if (!same_ci(win_path.substr(1, kImage.size()), kImage)) return std::nullopt;
  if (win_path.find("\\\\") != std::string_view::npos) return std::nullopt;
  return std::string(win_path.substr(0, kImage.size()));  // "X:\Vql-Video\Image"
}

// True when the host path lies below the host root with no link on the way.
bool below_without_links(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path r = fs::weakly_canonical(root, ec);
  if (ec) return false;
  // For Image\S\C\day\file the file, day, C and S are each tested for being a link before the root
  // ends the walk. The root is recognised by file identity, not by its text, and reaching the top
  // of the file system without meeting it means outside.
  fs::path cur = p;
  // Every step from the path up to the root must be a real folder or file.
  while (true) {
    if (fs::equivalent(cur, r, ec)) return true;
    if (fs::is_symlink(fs::symlink_status(cur, ec))) return false;
    if (!cur.has_parent_path() || cur.parent_path() == cur) return false;
    cur = cur.parent_path();
  }
}

}  // namespace

bool InsideRecordingTree(std::string_view win_path) {
  auto root = tree_root_of(win_path);
  // The text is checked first, then the real folders on the host, as a path that reads correctly
  // can still lead out through a link. The "Image" folder itself does not count as inside.
  if (!root) return false;
  auto hr = plat::host_path(*root);
  auto hp = plat::host_path(win_path);
  if (!hr || !hp) return false;
  return below_without_links(*hr, *hp) && !fs::equivalent(*hr, *hp);
}

std::string_view DeleteResultText(DeleteResult r) {
  switch (r) {
    case DeleteResult::Deleted: return "deleted";
    case DeleteResult::Missing: return "missing";
    case DeleteResult::OutsideTree: return "outside the recording tree";
    case DeleteResult::InUse: return "still being recorded";
    case DeleteResult::Failed: return "cannot be deleted";
  }
  return "";
}

DeleteResult DeleteRecording(std::string_view win_path) {
  auto hp = plat::host_path(win_path);
  if (!hp) return DeleteResult::OutsideTree;
  std::error_code ec;
  // Looks at the entry itself and not at what a link points to, so a link, even a broken one, is
  // reported as outside the tree and not as missing.
  const auto st = fs::symlink_status(*hp, ec);
  if (!fs::exists(st)) return DeleteResult::Missing;
  if (!fs::is_regular_file(st) || !InsideRecordingTree(win_path)) return DeleteResult::OutsideTree;
  if (plat::is_write_locked(win_path)) return DeleteResult::InUse;
  // Removed from its folder reached with no link followed: a folder swapped
  // for a link since the checks above leads nowhere.
  if (plat::delete_file_nofollow(win_path)) return DeleteResult::Deleted;
  // errno comes from the failed removal, so no other call may be put between the two. ELOOP means
  // a link was met on the way.
  return errno == ELOOP ? DeleteResult::OutsideTree : DeleteResult::Failed;
}

void PruneEmptyFolders(std::string_view folder_with_slash) {
  std::string dir(folder_with_slash);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // Three levels are the day, the camera and the server folder. The climb ends at the first one
  // that is not empty or cannot be removed, so a camera with other days left keeps its folder and
  // its server's.
  for (int level = 0; level < 3; ++level) {
    if (!InsideRecordingTree(dir)) return;  // never the "Image" folder itself, never a link
    auto hp = plat::host_path(dir);
    std::error_code ec;
    if (!hp || !fs::is_directory(fs::symlink_status(*hp, ec))) return;
    if (!fs::is_empty(*hp, ec) || ec) return;
    // A folder the recorder holds to make a file in stays.
    if (!plat::remove_empty_directory_nofollow(dir)) return;
    dir = plat::path_parent(dir);
  }
}

}  // namespace housekeeping
