// The cameras of a site of many cards, as the recorder's own writers store
// them, and the simulated cards' settings to go with them. Shared by the
// recorder's site tests and its benchmarks.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ini.h"
#include "recstation/state/config.h"

namespace rectest {

// Cameras 1..n on cards of four channels, "Camera <n>", all active and
// recording on schedule all day at `frames_per_second` pictures a second;
// files change every `file_minutes` minutes (60 unless given), recording goes
// on while no one is logged in, and the video server listens on
// `vidhost_port`. False when a setting could not be written.
inline bool write_all_day_cameras(int cameras, uint16_t vidhost_port, uint8_t frames_per_second = 25,
                                  int file_minutes = 60) {
  rec::Configuration c;
  for (int n = 1; n <= cameras; ++n) {
    rec::CameraSettings& cam = c.cameras[size_t(n)];
    cam.Card = uint16_t((n - 1) / 4 + 1);
    cam.Channel = uint16_t((n - 1) % 4 + 1);
    cam.CameraTitle = "Camera " + std::to_string(n);
    cam.Active = true;
    rec::RecordSchedule& s = c.schedules[size_t(n)];
    s.WkDaySch = s.WkendSch = true;
    s.WkDayFS = s.WkendFS = frames_per_second;
    if (!rec::SaveCameraSettings(c, n) || !rec::SaveRecorderSettings(c, n)) return false;
  }
  c.options.RLogoutContinue = true;
  c.options.MaxRecordFileTime = file_minutes;
  if (!rec::SaveSystemSettings(c)) return false;
  return plat::write_private_profile_string("VidHost", "Port", std::to_string(vidhost_port), rec::kSystemIni);
}

// The simulated cards' settings ("simhw.ini"): `processors` processors on
// PAL, replaying stored pictures of the test pattern, so that a run measures
// the recorder, not the encoder.
inline std::string sim_cards_ini(int processors) {
  return "[Processors]\r\nCount=" + std::to_string(processors) +
         "\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\nReplay=1\r\n";
}

}  // namespace rectest
