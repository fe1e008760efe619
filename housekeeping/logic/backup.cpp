/*
 * Copies recordings to a backup set on another drive or to a staging folder, writes that folder to
 * a disc through xorriso, and pauses and resumes the recorder's cameras. Both copy paths go
 * through CopyVerified, which gives a file its final name only after reading it back, and a source
 * is deleted only after that succeeded. For a disc, StageForCd fills the folder, WriteCd burns it
 * and RemoveStaging clears it. Pausing keeps its state in a record on disk, so a later run can
 * still resume.
 */
#include "housekeeping/logic/backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/host_settings.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"

namespace housekeeping {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// FNV-1a over the file's bytes, with its size; nullopt when it cannot be read.
struct Digest {
  // The size is compared along with the hash, so two files of different length differ even if
  // their hashes collide.
  uint64_t size = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  bool operator==(const Digest&) const = default;
  void add(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(p[i]);
      hash *= 0x100000001b3ull;
    }
    size += n;
  }
};

// The digest of what an open file holds, read from its start.
std::optional<Digest> digest(plat::File& f, const std::function<void()>& between_pieces) {
  Digest d;
  std::vector<char> buf(1 << 16);
  // Reads by explicit offset and advances by what each read returned, so a short read skips
  // nothing and only a read of 0 ends the loop.
  for (uint64_t at = 0;;) {
    const int64_t n = f.pread(buf.data(), buf.size(), at);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    d.add(buf.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
    if (between_pieces) between_pieces();
  }
  return d;
}

// True when the host name is the very file that is open (no link, no other file).
bool names_open_file(const std::string& host_name, const plat::File& f) {
  struct stat named {}, open {};
  // lstat looks at the name itself and fstat at the open handle; an equal device and inode mean
  // that nobody has swapped the entry since it was opened.
  return ::lstat(host_name.c_str(), &named) == 0 && ::fstat(f.native_handle(), &open) == 0 &&
         S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void note(BackupReport& r, const std::string& path, std::string_view why) {
  r.failures.push_back(path + ": " + std::string(why));
}

}  // namespace

// Cuts the name at the first kBackupWord, found in any letter case, and returns it whole when the
// word is absent. Lowering works byte for byte, so the position found in the lowered text also
// fits the original.
std::string BaseServerName(std::string_view server) {
  const std::string l = lower(server);
  const size_t at = l.find(lower(kBackupWord));
  return std::string(at == std::string::npos ? server : server.substr(0, at));
}

// Returns what follows the label in each matching name of the Image folder. Label case is ignored,
// so names that differ only there give one entry, and a name equal to the label gives an empty
// string.
std::vector<std::string> SetNumbers(char target, std::string_view label) {
  std::vector<std::string> out;
  const std::string want = lower(label);
  for (const auto& e : plat::list_directory(std::string(1, target) + ":\\Vql-Video\\Image", "*")) {
    if (lower(e.name).rfind(want, 0) != 0) continue;
    std::string n = e.name.substr(want.size());
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

// stat follows links, so two spellings or a link to one file count as the same. A file that does
// not exist yet makes this false, which sends BackupToDisk on to the copy.
bool SameFile(std::string_view a, std::string_view b) {
  auto ha = plat::host_path(a), hb = plat::host_path(b);
  if (!ha || !hb) return false;
  struct stat sa {}, sb {};
  if (::stat(ha->c_str(), &sa) != 0 || ::stat(hb->c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The name a copy is made under beside its final name, until it is verified.
constexpr char kCopySuffix[] = ".hk-copy";

// Writes the copy under a temporary name in the target folder, reads it back, then renames it, so
// an existing file of the final name stays untouched until the new one is verified. *error remains
// 0 when the source cannot be read, the digests differ or the rename fails; CopyFailureText then
// gives its general message.
bool CopyVerified(std::string_view from, std::string_view to, const std::function<void()>& between_pieces,
                  int* error) {
  if (error) *error = 0;
  // The system's reason for the first step of the copy that failed.
  const auto failed = [&] {
    // errno is only good right after the failing call, so this must run before any other call; the
    // check for 0 keeps the first reason.
    if (error && *error == 0) *error = errno;
  };
  auto hto = plat::host_path(to);
  const std::string tmp = std::string(to) + kCopySuffix;
  auto htmp = plat::host_path(tmp);
  if (!hto || !htmp) return false;
  auto in = plat::File::open(from, plat::File::Mode::Read);
  if (!in) return false;
  // The copy is made under a name of its own, created new: whatever lay there
  // (a copy an earlier run left, or a link someone put in the target folder)
  // is removed first, never written through.
  plat::delete_file(tmp);
  auto out = plat::File::open(tmp, plat::File::Mode::CreateNew);
  if (!out) {
    failed();
    return false;
  }
  Digest src;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  while (ok) {
    int64_t n = in->read(buf.data(), buf.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    src.add(buf.data(), static_cast<size_t>(n));
    if (out->write(buf.data(), static_cast<size_t>(n)) != n) {
      failed();
      ok = false;
    }
    if (between_pieces) between_pieces();
  }
  // Verified through the file that was written, not through its name.
  if (ok && !out->flush()) {
    failed();
    ok = false;
  }
  const auto copy = ok ? digest(*out, between_pieces) : std::nullopt;
  std::error_code ec;
  if (!copy || !(*copy == src) || !names_open_file(*htmp, *out)) {
    // Deletes only while the temporary name still belongs to the file written here, so an entry
    // that took its place is left alone.
    if (names_open_file(*htmp, *out)) plat::delete_file(tmp);
    return false;
  }
  fs::rename(*htmp, *hto, ec);
  // What now bears the final name must be the copy itself.
  if (ec) {
    if (names_open_file(*htmp, *out)) plat::delete_file(tmp);
    return false;
  }
  return names_open_file(*hto, *out);
}

std::string CopyFailureText(int error, char target) {
  // A used-up disk quota is reported like a full drive.
  if (error == ENOSPC || error == EDQUOT)
    return std::string("copy failed: drive ") + target + ": is full";
  return "copy failed or did not verify";
}

// Handles each line on its own: a failure is noted and the next line still runs. Only a bad set
// name ends the run at once, before any path is built from it.
BackupReport BackupToDisk(const std::vector<FileLine>& lines, const BackupOptions& o) {
  BackupReport r;
  if (const std::string fault = SetNameFault(o.set_name); !fault.empty()) {
    note(r, o.set_name, "not a backup set's folder name: " + fault);
    return r;
  }
  bool all = false;
  int64_t done = 0;
  for (const FileLine& l : lines) {
    const std::string src = l.file_path();
    const std::string dir = std::string(1, o.target) + ":\\Vql-Video\\Image\\" + o.set_name +
                            "\\" + l.camera + "\\" + l.folder + "\\";
    const std::string dst = dir + l.name;
    bool copied = false;
    // Source and target can be one file, when a set is backed up onto itself. It must be skipped
    // with copied left false, or the deletion below would remove the only copy.
    if (SameFile(src, dst)) {
      ++r.skipped;
    } else {
      plat::create_directories(dir);
      bool go = true;
      if (plat::file_exists(dst) && !all) {
        // Without a callback an existing file is kept. The answer All lasts for the rest of this
        // run.
        Overwrite a = o.ask_overwrite ? o.ask_overwrite(l.name) : Overwrite::No;
        if (a == Overwrite::All) all = true;
        go = a != Overwrite::No;
      }
      if (!go) {
        ++r.skipped;
      } else if (int error = 0; CopyVerified(src, dst, o.between_pieces, &error)) {
        copied = true;
        ++r.copied;
      } else {
        note(r, src, CopyFailureText(error, o.target) + "; the source is kept");
      }
    }
    if (copied && !o.keep_sources) {
      DeleteResult d = DeleteRecording(src);
      if (d == DeleteResult::Deleted)
        PruneEmptyFolders(l.dir_path());
      else
        note(r, src, DeleteResultText(d));
    }
    // Skipped and failed lines count too, so the progress reaches the total of the lines given.
    done += l.kb();
    if (o.progress) o.progress(done);
  }
  return r;
}

// Empties the staging folder first, so files of an earlier backup do not reach the new disc. The
// sources are left in place.
BackupReport StageForCd(const std::vector<FileLine>& lines, char staging,
                        const std::function<void(int64_t)>& progress) {
  BackupReport r;
  RemoveStaging(staging);
  const std::string root = std::string(1, staging) + kStagingFolder;
  plat::create_directories(root);
  int64_t done = 0;
  for (const FileLine& l : lines) {
    const std::string dir = root + "\\Vql-Video\\Image\\" + l.server + "\\" + l.camera + "\\" +
                            l.folder + "\\";
    plat::create_directories(dir);
    if (int error = 0; CopyVerified(l.file_path(), dir + l.name, {}, &error))
      ++r.copied;
    else
      note(r, l.file_path(), CopyFailureText(error, staging));
    done += l.kb();
    if (progress) progress(done);
  }
  return r;
}

void RemoveStaging(char staging) {
  auto h = plat::host_path(std::string(1, staging) + kStagingFolder);
  std::error_code ec;
  if (h) fs::remove_all(*h, ec);
}

void RemoveLeftStaging() {
  for (char d = 'C'; d <= 'Z'; ++d)
    if (plat::drive_type(d) == plat::DriveType::Fixed) RemoveStaging(d);
}

// Walks set, camera and day folders, and only in sets whose name holds kBackupWord. It must not
// run during a backup: it would delete the temporary file being written, and that copy would then
// fail.
int RemoveLeftCopies() {
  const std::string suffix = lower(kCopySuffix);
  const std::string word = lower(kBackupWord);
  auto ends_with_suffix = [&](const std::string& name) {
    const std::string l = lower(name);
    // The name must be longer than the suffix: "a.avi.hk-copy" is a left copy, a file named just
    // ".hk-copy" is not.
    return l.size() > suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  int removed = 0;
  for (char d = 'C'; d <= 'Z'; ++d) {
    const auto t = plat::drive_type(d);
    if (t != plat::DriveType::Fixed && t != plat::DriveType::Removable) continue;
    const std::string image = std::string(1, d) + ":\\Vql-Video\\Image";
    for (const auto& set : plat::list_directory_names(image)) {
      if (!set.is_dir || lower(set.name).find(word) == std::string::npos) continue;
      for (const auto& camera : plat::list_directory_names(image + "\\" + set.name)) {
        if (!camera.is_dir) continue;
        const std::string cam_dir = image + "\\" + set.name + "\\" + camera.name;
        for (const auto& day : plat::list_directory_names(cam_dir)) {
          if (!day.is_dir) continue;
          const std::string day_dir = cam_dir + "\\" + day.name;
          for (const auto& f : plat::list_directory_names(day_dir))
            if (!f.is_dir && ends_with_suffix(f.name) && plat::delete_file(day_dir + "\\" + f.name)) ++removed;
        }
      }
    }
  }
  return removed;
}

// The CdWriter setting for the drive letter wins; without one, drive D gives cd-D.iso in the root
// folder.
std::string CdOutput(char cd_drive) {
  const std::string key(1, static_cast<char>(std::toupper(static_cast<unsigned char>(cd_drive))));
  std::string out = plat::platform_setting("CdWriter", key, "");
  if (!out.empty()) return out;
  return (plat::vql_root() / ("cd-" + key + ".iso")).string();
}

bool CdOutputIsImage(char cd_drive) { return CdOutput(cd_drive).rfind("/dev/", 0) != 0; }

namespace {
// A device path is written as is; anything else is an image file.
std::string xorriso_drive(const std::string& output) {
  return output.rfind("/dev/", 0) == 0 ? output : "stdio:" + output;
}

// The image file the program names itself (no CdWriter setting for the
// drive) is never read or written through a link or a second name in its
// place: xorriso would follow either. The file layer looks at an existing
// entry without following it and says a refusal once; a missing image is
// left for xorriso to make. "" when the image may be used, else why not.
std::string own_image_refusal(char cd_drive, const std::string& output) {
  const std::string key(1, static_cast<char>(std::toupper(static_cast<unsigned char>(cd_drive))));
  if (!plat::platform_setting("CdWriter", key, "").empty()) return "";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and still goes
  // through the check below.
  if (!fs::exists(fs::symlink_status(output, ec))) return "";
  if (plat::File::open_host(output, plat::File::Mode::OpenOrCreate, 0644)) return "";
  const int code = errno;
  return "the image file " + output + " is not used: " + std::system_category().message(code);
}
}  // namespace

std::vector<std::string> XorrisoArgs(const std::string& staging_host, const std::string& output, CdWrite how,
                                     bool close) {
  std::vector<std::string> a{"xorriso", "-abort_on", "FAILURE"};
  if (how == CdWrite::Erase) {
    // A fresh tree on the disc blanked first.
    a.insert(a.end(), {"-outdev", xorriso_drive(output), "-blank", "as_needed"});
  } else {
    // The disc's files stay; the backup is added as a new session.
    a.insert(a.end(), {"-dev", xorriso_drive(output)});
  }
  // xorriso carries out its commands in order, so -commit comes last, after the settings and the
  // mapping it writes. With close off the disc stays open for a later session.
  a.insert(a.end(), {"-joliet", "on", "-close", close ? "on" : "off", "-map", staging_host, "/", "-commit"});
  return a;
}

// Runs xorriso to list the disc's top folder and reads the state and names from its report. The
// exit code does not decide the result; it only appears in the error text when no known state was
// found.
DiscContents ReadDisc(char cd_drive) {
  DiscContents d;
  const std::string out = CdOutput(cd_drive);
  if (std::string why = own_image_refusal(cd_drive, out); !why.empty()) {
    d.error = why;
    return d;
  }
  const fs::path listing = plat::vql_root() / "xorriso-disc.txt";
  plat::SpawnOptions so;
  so.stdout_path = listing.string();
  so.stderr_path = (plat::vql_root() / "xorriso.log").string();
  auto pid = plat::spawn_process({"xorriso", "-indev", xorriso_drive(out), "-toc", "-ls", "/"}, so);
  if (!pid) {
    d.error = "xorriso cannot be started";
    return d;
  }
  auto rc = plat::wait_for_exit(*pid, 0xFFFFFFFFu);
  auto text = plat::host::read_regular(listing.c_str());
  std::error_code ec;
  fs::remove(listing, ec);
  if (!text) {
    d.error = "xorriso wrote no report";
    return d;
  }
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    // For example, "Media status : is written , is appendable" gives Appendable. Quoted lines are
    // the names from -ls, stored without their quotes.
    if (line.rfind("Media status :", 0) == 0) {
      if (line.find("is blank") != std::string::npos) d.state = DiscState::Blank;
      else if (line.find("is appendable") != std::string::npos) d.state = DiscState::Appendable;
      else if (line.find("is closed") != std::string::npos) d.state = DiscState::Closed;
    } else if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'') {
      d.root.push_back(line.substr(1, line.size() - 2));
    }
  }
  if (d.state == DiscState::Unknown)
    d.error = "no writable disc in " + out + (rc ? " (xorriso code " + std::to_string(*rc) + ")" : "");
  return d;
}

bool DiscHolds(const DiscContents& d, std::string_view name) {
  const std::string want = lower(name);
  return std::any_of(d.root.begin(), d.root.end(), [&](const std::string& n) { return lower(n) == want; });
}

// Returns "" on success, else the reason as text. StageForCd must have filled the folder before,
// since its contents are not checked here.
std::string WriteCd(char staging, char cd_drive, CdWrite how, bool close) {
  auto h = plat::host_path(std::string(1, staging) + kStagingFolder);
  if (!h) return "no staging folder";
  const std::string out = CdOutput(cd_drive);
  if (std::string why = own_image_refusal(cd_drive, out); !why.empty()) return why;
  plat::SpawnOptions so;
  const std::string log = (plat::vql_root() / "xorriso.log").string();
  so.stdout_path = log;
  so.stderr_path = log;
  auto pid = plat::spawn_process(XorrisoArgs(h->string(), out, how, close), so);
  if (!pid) return "xorriso cannot be started";
  auto rc = plat::wait_for_exit(*pid, 0xFFFFFFFFu);
  if (!rc) return "xorriso did not end";
  if (*rc != 0) return "xorriso failed with code " + std::to_string(*rc) + " (see " + log + ")";
  return "";
}

namespace {
void send_pause() {
  if (plat::Hwnd w = plat::find_window("", kStandbyTitle); w != 0)
    plat::send_message(w, WM_HOUSEKEEP_PAUSE, 0, 0);
}
std::string section(int n) { return "Camera_" + std::to_string(n); }
}  // namespace

bool PauseRecordExists() { return plat::file_exists(kPauseRecord); }

// An existing record is kept. If camera 3 was active, the first call saves 1 and writes 0; a
// second call that saved again would store 0, and the camera would stay off after resuming.
void PauseRecorder() {
  // The record is written whole before any camera is paused.
  if (!PauseRecordExists()) {
    std::string rec = "[Saved]\r\n";
    for (int n = 1; n <= 16; ++n)
      rec += section(n) + "=" +
             std::to_string(plat::get_private_profile_int(section(n), "Active", 0, kCameraIni)) +
             "\r\n";
    plat::create_directories("C:\\Vql-Video");
    plat::replace_file_atomic(kPauseRecord, rec);
  }
  for (int n = 1; n <= 16; ++n)
    plat::write_private_profile_string(section(n), "Active", "0", kCameraIni);
  // Sent after the last write, so a receiver that reads the settings on this message finds the new
  // values.
  send_pause();
}

void ResumeRecorder() {
  if (!PauseRecordExists()) return;
  for (int n = 1; n <= 16; ++n) {
    int v = plat::get_private_profile_int("Saved", section(n), 0, kPauseRecord);
    plat::write_private_profile_string(section(n), "Active", std::to_string(v), kCameraIni);
  }
  send_pause();
  // The record goes last: if the program ends halfway, it is still there and the next call
  // restores the cameras again.
  plat::delete_file(kPauseRecord);
}

}  // namespace housekeeping
