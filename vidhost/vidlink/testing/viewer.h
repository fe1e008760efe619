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

}  // namespace vqltest
