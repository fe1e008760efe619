// recstation-site: the configuration files of a demonstration site, written
// with the recorder's own writers under $VQL_ROOT (tools/demo-site calls it,
// then sets the registry values with wreg).
//
//   recstation-site files [--port P] [--cameras N]
//       VqlCamera.ini, VqlRecorder.ini and VqlSystem.ini in C:\Vql-Video for
//       N (4) simulated cameras, four to a card: every camera active and
//       recording on schedule all day, motion detection on camera 2 over
//       its whole picture (its cells in Status.txt),
//       recording without a login (RLogoutContinue), the video server on
//       port P (1999); and simhw.ini for the cards' processors when it is
//       missing.
//   recstation-site kept-layout N
//       keeps the N-pane layout (1, 4, 6, 7, 8, 9, 16 or 32) in VqlSystem.ini
//       so that the recorder shows it from the start: the kept status on,
//       the layout with the configured active cameras first (shown), then
//       the other camera numbers, and the automatic login of an operator of
//       the site (the kept status is brought back at a login).
//   recstation-site operator-record <rights> <password>
//       prints the 12-byte operator record as hex bytes for wreg; a
//       password with a character code page 936 cannot hold is refused.
//   recstation-site super-password
//       reads the super password (the desktop unlock for operators without
//       the desktop right) from the first line of standard input and keeps
//       its hash in C:\Vql-Video\SuperPassword.hash (owner-only); an empty
//       line removes it. A password longer than the super-password dialog
//       takes (8 characters), or with a character code page 936 cannot
//       hold, is refused.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "recstation/app/login.h"
#include "recstation/app/operators.h"
#include "recstation/state/config.h"
#include "platform/program_start.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: recstation-site files [--port 0..65535] [--cameras 1..64]\n"
               "       recstation-site kept-layout 1|4|6|7|8|9|16|32\n"
               "       recstation-site operator-record <rights> <password>\n"
               "       recstation-site super-password < file-with-the-password\n");
  return 2;
}

bool parse_int(const char* s, long lo, long hi, long* v) {
  char* end = nullptr;
  const long x = std::strtol(s, &end, 0);
  if (end == s || *end != '\0' || x < lo || x > hi) return false;
  *v = x;
  return true;
}

int write_files(long port, int cameras) {
  rec::Configuration c;
  for (int n = 1; n <= cameras; ++n) {
    rec::CameraSettings& cam = c.cameras[size_t(n)];
    cam.Card = uint16_t((n - 1) / 4 + 1);
    cam.Channel = uint16_t((n - 1) % 4 + 1);
    cam.CameraTitle = "Camera " + std::to_string(n);
    cam.Active = true;
    cam.Sequencing = true;
    cam.ShowTimeLabel = true;
    cam.MotionDetectionEnable = n == 2;
    cam.Sensitivity = 60;
    // Detection watches only the cells of the motion area: the whole picture.
    if (n == 2) cam.MotionArea.fill(1);
    rec::RecordSchedule& s = c.schedules[size_t(n)];
    s.WkDaySch = true;
    s.WkDayStartTime = 0;
    s.WkDayEndTime = 1439;
    s.WkendSch = true;
    s.WkendStartTime = 0;
    s.WkendEndTime = 1439;
    s.AlarmOn = n == 2;
    s.AlarmRecordingSec = 10;
    if (!rec::SaveCameraSettings(c, n) || !rec::SaveRecorderSettings(c, n) ||
        (n == 2 && !rec::SaveMotionArea(c, n))) {
      std::fprintf(stderr, "recstation-site: camera %d could not be written\n", n);
      return 1;
    }
  }
  c.options.RLogoutContinue = true;
  c.options.AutoStartLogon = false;
  if (!rec::SaveSystemSettings(c) ||
      !plat::write_private_profile_string("VidHost", "Port", std::to_string(port), rec::kSystemIni)) {
    std::fprintf(stderr, "recstation-site: VqlSystem.ini could not be written\n");
    return 1;
  }
  const auto sim = plat::vql_root() / "simhw.ini";
  // Made only where none is (never through a link standing there).
  if (auto f = plat::File::open_host(sim, plat::File::Mode::CreateNew)) {
    const int processors = (cameras + 3) / 4 * 4;
    const std::string text =
        "[Processors]\r\nCount=" + std::to_string(processors) + "\r\n[Video]\r\nSource=pattern\r\n";
    f->write(text.data(), text.size());
  }
  return 0;
}

int keep_layout(long panes) {
  int mode = 0;
  for (int m = 1; m <= 8; ++m)
    if (rec::kPaneCounts[size_t(m)] == panes) mode = m;
  if (mode == 0) return usage();
  rec::Configuration c;
  rec::LoadCameraSettings(c);
  // The configured active cameras first, shown; then the other numbers.
  std::vector<uint16_t> order, rest;
  for (int n = 1; n <= rec::kCameras; ++n) {
    const rec::CameraSettings& cam = c.cameras[size_t(n)];
    (cam.Card != 0 && cam.Channel != 0 && cam.Active ? order : rest).push_back(uint16_t(n));
  }
  const size_t shown = order.size();
  order.insert(order.end(), rest.begin(), rest.end());
  rec::StatusRetainNow now;
  now.MonitorMode = uint8_t(mode);
  for (size_t k = 0; k < size_t(panes); ++k) now.panes.push_back({order[k], k < shown});
  // The login that brings the kept status back: the site's own automatic
  // login user when it is an operator, else the first operator.
  const auto names = rec::ListOperators().value_or(std::vector<std::string>{"SUPER", "OPERATOR"});
  std::string user = plat::get_private_profile_string("System", "AutoLoginUser", "", rec::kSystemIni);
  if (names.empty()) return std::fprintf(stderr, "recstation-site: the site has no operator\n"), 1;
  if (std::find(names.begin(), names.end(), user) == names.end()) user = names.front();
  const bool ok = plat::write_private_profile_string("System", "StatusRetain", "1", rec::kSystemIni) &&
                  plat::write_private_profile_string("System", "AutoStartLogon", "1", rec::kSystemIni) &&
                  plat::write_private_profile_string("System", "AutoLoginUser", user, rec::kSystemIni) &&
                  rec::SaveStatusRetain(1, now) && rec::SaveStatusRetain(2, now) && rec::SaveStatusRetain(3, now) &&
                  rec::SaveStatusRetain(5, now);
  if (!ok) return std::fprintf(stderr, "recstation-site: VqlSystem.ini could not be written\n"), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  if (verb == "files") {
    long port = 1999, cameras = 4;
    for (int i = 2; i < argc; ++i) {
      if (std::string(argv[i]) == "--port" && i + 1 < argc && parse_int(argv[i + 1], 0, 65535, &port)) ++i;
      else if (std::string(argv[i]) == "--cameras" && i + 1 < argc && parse_int(argv[i + 1], 1, 64, &cameras)) ++i;
      else return usage();
    }
    return write_files(port, int(cameras));
  }
  if (verb == "kept-layout" && argc == 3) {
    long panes = 0;
    if (!parse_int(argv[2], 1, 32, &panes)) return usage();
    return keep_layout(panes);
  }
  if (verb == "operator-record" && argc == 4) {
    long rights = 0;
    if (!parse_int(argv[2], 0, 0xFFFFFFFFL, &rights)) return usage();
    // The record holds code page 936: a password it cannot hold whole would
    // be kept as another ("x?" for "x😀") and let that one in.
    const auto password = rec::TypedPassword(argv[3]);
    if (!password) {
      std::fprintf(stderr,
                   "recstation-site: the password has a character code page 936 cannot hold; the operator "
                   "record keeps code page 936, so no record was made\n");
      return 1;
    }
    const auto r = rec::MakeOperatorRecord(uint32_t(rights), *password).bytes();
    for (size_t i = 0; i < r.size(); ++i) std::printf("%s%02x", i ? " " : "", r[i]);
    std::printf("\n");
    return 0;
  }
  if (verb == "super-password" && argc == 2) {
    std::string line;
    for (int ch = std::getchar(); ch != EOF && ch != '\n'; ch = std::getchar()) line += char(ch);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The super-password dialog takes no more than its entry holds: a longer
    // password could never unlock the desktop.
    if (const int length = rec::SuperPasswordEntryLength(line); length > rec::kSuperPasswordMaxLength) {
      std::fprintf(stderr,
                   "recstation-site: the super password is %d characters long; the super-password dialog "
                   "takes at most %d, so it was not kept\n",
                   length, rec::kSuperPasswordMaxLength);
      return 1;
    }
    const auto password = rec::TypedPassword(line);
    if (!password) {
      std::fprintf(stderr,
                   "recstation-site: the super password has a character code page 936 cannot hold; the "
                   "super-password dialog could never match it, so it was not kept\n");
      return 1;
    }
    if (!rec::SetSuperPassword(*password)) {
      std::fprintf(stderr, "recstation-site: the super password could not be kept\n");
      return 1;
    }
    return 0;
  }
  return usage();
}
