// recstation-site: the configuration files of a demonstration site, written
// with the recorder's own writers under $VQL_ROOT (tools/demo-site calls it,
// then sets the registry values with wreg).
//
//   recstation-site files [--port P]
//       VqlCamera.ini, VqlRecorder.ini and VqlSystem.ini in C:\Vql-Video for
//       4 simulated cameras on card 1: every camera active and recording on
//       schedule all day, motion detection on camera 2, recording without a
//       login (RLogoutContinue), the video server on port P (1999); and
//       simhw.ini for one card of four processors when it is missing.
//   recstation-site operator-record <rights> <password>
//       prints the 12-byte operator record as hex bytes for wreg.
//   recstation-site super-password
//       reads the super password (the desktop unlock for operators without
//       the desktop right) from the first line of standard input and keeps
//       its hash in C:\Vql-Video\SuperPassword.hash (owner-only); an empty
//       line removes it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/ini.h"
#include "recstation/app/operators.h"
#include "recstation/state/config.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: recstation-site files [--port 0..65535]\n"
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

int write_files(long port) {
  constexpr int kDemoCameras = 4;
  rec::Configuration c;
  for (int n = 1; n <= kDemoCameras; ++n) {
    rec::CameraSettings& cam = c.cameras[size_t(n)];
    cam.Card = 1;
    cam.Channel = uint16_t(n);
    cam.CameraTitle = "Camera " + std::to_string(n);
    cam.Active = true;
    cam.Sequencing = true;
    cam.ShowTimeLabel = true;
    cam.MotionDetectionEnable = n == 2;
    cam.Sensitivity = 60;
    rec::RecordSchedule& s = c.schedules[size_t(n)];
    s.WkDaySch = true;
    s.WkDayStartTime = 0;
    s.WkDayEndTime = 1439;
    s.WkendSch = true;
    s.WkendStartTime = 0;
    s.WkendEndTime = 1439;
    s.AlarmOn = n == 2;
    s.AlarmRecordingSec = 10;
    if (!rec::SaveCameraSettings(c, n) || !rec::SaveRecorderSettings(c, n)) {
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
  if (!std::filesystem::exists(sim)) {
    if (std::FILE* f = std::fopen(sim.c_str(), "wb")) {
      std::fputs("[Processors]\r\nCount=4\r\n[Video]\r\nSource=pattern\r\n", f);
      std::fclose(f);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  if (verb == "files") {
    long port = 1999;
    for (int i = 2; i < argc; ++i) {
      if (std::string(argv[i]) == "--port" && i + 1 < argc && parse_int(argv[i + 1], 0, 65535, &port)) ++i;
      else return usage();
    }
    return write_files(port);
  }
  if (verb == "operator-record" && argc == 4) {
    long rights = 0;
    if (!parse_int(argv[2], 0, 0xFFFFFFFFL, &rights)) return usage();
    const auto r = rec::MakeOperatorRecord(uint32_t(rights), rec::TypedPassword(argv[3])).bytes();
    for (size_t i = 0; i < r.size(); ++i) std::printf("%s%02x", i ? " " : "", r[i]);
    std::printf("\n");
    return 0;
  }
  if (verb == "super-password" && argc == 2) {
    std::string line;
    for (int ch = std::getchar(); ch != EOF && ch != '\n'; ch = std::getchar()) line += char(ch);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!rec::SetSuperPassword(rec::TypedPassword(line))) {
      std::fprintf(stderr, "recstation-site: the super password could not be kept\n");
      return 1;
    }
    return 0;
  }
  return usage();
}
