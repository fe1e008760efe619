// A loopback viewer's opening, for tests and benchmarks that watch a running
// video server: it logs in as "viewer" with no password, asks for a channel
// in "mp42" at 352 x 288, and asks for the server's information.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "vidhost/vidlink/video_link.h"

namespace vqltest {

// Sends the opening on a connected socket in one send, `channel` as the
// request counts it (net channel - 1); true when all of it went.
inline bool send_viewer_opening(plat::net::Socket& s, int32_t channel) {
  vidlink::ChannelRequest r;
  r.channel = channel;
  r.fourcc = vidlink::fourcc("mp42");
  r.width = 352;
  r.height = 288;
  std::vector<uint8_t> out;
  const auto login = vidlink::LoginPacket{"viewer", ""}.build();
  const auto ask = r.build();
  out.insert(out.end(), login.begin(), login.end());
  out.insert(out.end(), ask.begin(), ask.end());
  vidlink::MessagePacket m;
  m.set_code(vidlink::MsgServerInfo);
  out.insert(out.end(), m.bytes.begin(), m.bytes.end());
  return s.send(out.data(), int(out.size())) == int(out.size());
}

// Takes every whole packet at the front of `pending` (the bytes a viewer has
// received so far): on_packet(head, packet) for each, in order, and the
// packet off the front. A head no client knows leaves no sense in the rest:
// it is dropped.
template <class OnPacket>
void take_packets(std::vector<uint8_t>& pending, OnPacket&& on_packet) {
  while (pending.size() >= vidlink::kHeadSize) {
    const auto h = vidlink::classify_at_client(pending.data());
    if (h.kind == vidlink::PacketKind::Unknown) {
      pending.clear();
      return;
    }
    if (pending.size() < h.whole_size) return;
    on_packet(h, pending.data());
    pending.erase(pending.begin(), pending.begin() + long(h.whole_size));
  }
}

}  // namespace vqltest
