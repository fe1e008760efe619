// A remote client that records: the client's logic connects to a video
// server on loopback and records the viewed camera into a folder, until it
// is killed (the test that starts it ends it with SIGKILL, as a crash would).
//   reeldesk-remote-recording-child <port> <folder>
// Works in $VQL_ROOT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/messages.h"
#include "remoteview/app/remote_client.h"
#include "platform/program_start.h"

namespace {
struct NoDialogs : remoteview::ClientDialogs {
  bool login(remoteview::LoginFields&) override { return false; }
  bool server(remoteview::ServerChoice&) override { return false; }
  bool compression(remoteview::CompressionFields&) override { return false; }
  bool fetch(remoteview::FetchFields&) override { return false; }
  bool input(const std::string&, const std::string&, std::string&) override { return false; }
  void show_state(const std::vector<std::string>&) override {}
  void about() override {}
  void patrol_setup() override {}
  void full_screen() override {}
};
}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <folder>\n", argv[0]);
    return 2;
  }
  NoDialogs dialogs;
  remoteview::RemoteClient client(dialogs);
  client.set_server_port(uint16_t(std::atoi(argv[1])));
  client.resize_picture_area(352, 288);
  client.first_show({"127.0.0.1", "0", std::string("/R") + argv[2]});
  std::printf("RECORDING\n");
  std::fflush(stdout);
  for (;;) {
    plat::Msg m;
    if (plat::peek_message(m, 5)) plat::dispatch_message(m);
  }
}
