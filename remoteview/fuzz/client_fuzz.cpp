// Fuzz target of the remote client's handling of what a server sends: the
// input is a server's byte stream, cut into packets by the client's parser
// and handed to the client itself. Its messages (channel entries, the client
// list, file grants and talk answers), file blocks, stream parameters, sound
// packets through the speech decoders and authentication challenges are
// handled as on a real link; message boxes are answered at once. After each
// input the client's lists stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/fuzz/fuzz_root.h"
#include "platform/msgbox.h"
#include "remoteview/app/remote_client.h"
#include "remoteview/link/packet_parser.h"

namespace {

struct NoDialogs : remoteview::ClientDialogs {
  bool login(remoteview::LoginFields&) override { return false; }
  bool server(remoteview::ServerChoice&) override { return false; }
  bool compression(remoteview::CompressionFields&) override { return false; }
  bool fetch(remoteview::FetchFields& f) override {
    f.kind = 1;
    return true;
  }
  bool input(const std::string&, const std::string&, std::string&) override { return false; }
  void show_state(const std::vector<std::string>&) override {}
  void about() override {}
  void patrol_setup() override {}
  void full_screen() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoDialogs dialogs;
  static remoteview::RemoteClient* client = [] {
    fuzzroot::make();
    plat::set_message_box_answerer([](std::string_view, std::string_view, unsigned) { return 1; });
    auto* c = new remoteview::RemoteClient(dialogs);
    c->resize_picture_area(384, 288);
    return c;
  }();
  remoteview::PacketParser parser(*client);
  // A file request of this client is open for half of the inputs, so that
  // grants and file blocks take both paths.
  client->state().file_requested = size % 2 == 1;
  client->state().requested_file_kind = 1;
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, 1 + (data[at] * 37u) % 4096);
    const uint32_t room = parser.ring().room();
    const uint32_t k = uint32_t(std::min<size_t>(n, room));
    if (k == 0) break;
    parser.ring().append(data + at, k);
    parser.parse();
    at += k;
  }
  for (int i = 0; i < 64 && parser.ring().available() > 0; ++i) parser.parse();
  if (client->model().state_entries.size() > remoteview::kMaxStateEntries) std::abort();
  if (client->model().log.size() > 5000) std::abort();
  plat::Msg m;
  while (plat::peek_message(m, 0)) {
  }
  return 0;
}
