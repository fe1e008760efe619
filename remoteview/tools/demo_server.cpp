// A video server for looking at the remote client: the recorder's server
// library on loopback, fed the simulated camera's pictures (MPEG-4 card
// stream, key picture every 25) at 25 a second on net channels 1 to 4.
//   remoteview-demo-server <port, 0 for any> <seconds> [heavy]
// "heavy": every picture a key picture at a fine constant quantiser, some
// ten times the usual stream's bytes.
// Prints "PORT <n>" once it listens. Works in $VQL_ROOT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
#include "vidhost/testing/server_setup.h"
#include "vidhost/vidhost.h"
#include "vidhost/vidhost_app.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <seconds> [heavy]\n", argv[0]);
    return 2;
  }
  plat::create_directories("C:\\Vql-Video");
  plat::write_private_profile_string("VidHost", "Port", argv[1], vidhosttest::kServerIni);
  // Card pictures go to the viewers as they are (no recompression).
  plat::write_private_profile_string("VidHost", "Recompress", "0", vidhosttest::kServerIni);
  vidhost::library_startup();
  vidhosttest::name_card_one_channels({"Gate", "Yard", "Hall", "Door"});
  std::vector<VideoOptionRecord> r = vidhosttest::card_records();
  if (Create_Video_Servoice(r.data()) != 0) {
    std::fprintf(stderr, "the server does not start\n");
    return 1;
  }
  std::printf("PORT %d\n", int(vidhost::listening_port()));
  std::fflush(stdout);
  simhw::Camera cam{simhw::CameraConfig{}};
  simhw::Mpeg4Encoder enc;
  simhw::Mpeg4Params p;
  p.key_interval = 25;
  const bool heavy = argc > 3 && std::strcmp(argv[3], "heavy") == 0;
  if (heavy) {
    p.key_interval = 1;
    p.bitrate = 0;
    p.quantiser = 2;
  }
  enc.open(p);
  std::vector<uint8_t> raw(simhw::i420_size(352, 288));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  uint64_t frame = 0;
  while (std::chrono::steady_clock::now() < end) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    cam.render(frame, 352, 288, raw.data());
    std::vector<uint8_t> out;
    bool key = false;
    enc.encode(raw.data(), heavy || frame % 25 == 0, out, &key);
    ++frame;
    std::vector<uint8_t> chunk(8 + out.size());
    std::memcpy(chunk.data(), key ? "00db" : "00dc", 4);
    const uint32_t n = uint32_t(out.size());
    std::memcpy(chunk.data() + 4, &n, 4);
    std::memcpy(chunk.data() + 8, out.data(), out.size());
    for (int c = 1; c <= 4; ++c) Fill_Compress_Data(1, c, int(chunk.size()), chunk.data(), 0, 1);
    plat::Msg m;
    while (std::chrono::steady_clock::now() < next) {
      if (plat::peek_message(m, 5)) plat::dispatch_message(m);
    }
  }
  vidhost::library_end();
  return 0;
}
