// vidhost-capture-sessions OUTDIR: runs the video server on loopback in its
// own $VQL_ROOT, plays a few client sessions against it (a viewer that
// answers the challenge and sends every command, a talker with G.729A and PCM
// speech in short and long packets, a client that sends stray bytes first, a
// client that sends a dis-link head, a talker whose packet is longer than the
// server's packet buffer) and writes what the server received on each
// connection to OUTDIR, one file per session. Those files seed the receive
// side's fuzz target (vidhost/fuzz/corpus/receiver). Each session checks the
// server's answers; the program fails when one is not as expected.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"
#include "vidhost/g729.h"
#include "vidhost/testing/server_setup.h"
#include "vidhost/vidhost.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"
#include "platform/program_start.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace vidhost;

bool g_ok = true;

void expect(bool cond, const std::string& what) {
  if (!cond) {
    std::fprintf(stderr, "vidhost-capture-sessions: %s\n", what.c_str());
    g_ok = false;
  }
}

void pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    plat::Msg m;
    if (plat::peek_message(m, 2)) plat::dispatch_message(m);
  } while (std::chrono::steady_clock::now() < end);
}

template <size_t N>
Bytes bytes_of(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

Bytes message(uint16_t code, uint8_t flag = 0, uint8_t sub = 0) {
  vidlink::MessagePacket m;
  m.set_code(code);
  m.set_flag(flag);
  m.set_sub(sub);
  return bytes_of(m.bytes);
}

// The channel request as the remote client makes it: its codec-state block
// with the data-rate word, quality and key interval.
Bytes request(int32_t c) {
  vidlink::ChannelRequest r;
  r.channel = c;
  r.fourcc = vidlink::fourcc("MP42");
  r.width = 384;
  r.height = 288;
  vidlink::put_i32(r.client_values.data(), 15);
  vidlink::put_i32(r.client_values.data() + 4, 300);
  vidlink::put_i32(r.client_values.data() + 8, 8500);
  r.codec_state_size = 120;
  vidlink::put_u32(r.codec_state.data(), 0x534D0003);
  vidlink::put_u32(r.codec_state.data() + 12, 0x40A77000);
  vidlink::put_i32(r.codec_state.data() + 16, 75);
  vidlink::put_i32(r.codec_state.data() + 20, 8);
  vidlink::put_i32(r.codec_state.data() + 28, 7000);
  vidlink::put_i32(r.codec_state.data() + 100, 5000);
  return bytes_of(r.build());
}

Bytes audio(uint8_t kind, const Bytes& payload) {
  Bytes b(8);
  vidlink::put_u32(b.data(), 0x70000000u + kind);
  vidlink::put_u32(b.data() + 4, uint32_t(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// frames x 10 bytes of G.729A: a tone with a slow sweep, coded by the codec
// the server decodes with.
Bytes g729_speech(int frames) {
  g729::Encoder enc;
  Bytes out;
  int16_t pcm[80];
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 80; ++i) {
      const double t = (f * 80 + i) / 8000.0;
      pcm[i] = int16_t(8000 * std::sin(2 * M_PI * (300 + 20 * f % 400) * t));
    }
    uint8_t frame[10];
    enc.encode(pcm, frame);
    out.insert(out.end(), frame, frame + 10);
  }
  return out;
}

Bytes pcm8_speech(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(128 + 100 * std::sin(2 * M_PI * 440 * double(i) / 8000));
  return out;
}

// One client connection: everything sent is kept; what comes back is cut
// into packets as the remote client does.
class Client {
 public:
  explicit Client(uint16_t port) {
    auto s = plat::net::Socket::tcp();
    expect(s && s->connect("127.0.0.1", port), "connect");
    if (s) s_ = std::move(*s);
    s_.set_receive_timeout(10);
  }
  void send(const Bytes& b) {
    sent_.insert(sent_.end(), b.begin(), b.end());
    size_t off = 0;
    while (off < b.size()) {
      const int n = s_.send(b.data() + off, int(b.size() - off));
      if (n <= 0) {
        expect(false, "send");
        return;
      }
      off += size_t(n);
      pump(1);
    }
  }
  // Reads and serves the server until pred() holds on what arrived (10 s).
  bool until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      pump(2);
      uint8_t buf[8192];
      const int n = s_.recv(buf, sizeof buf);
      if (n == 0) ended_ = true;
      if (n > 0) feed(buf, size_t(n));
    }
    return pred();
  }
  bool got(vidlink::PacketKind k) const {
    for (auto& p : packets_)
      if (p.kind == k) return true;
    return false;
  }
  bool got_message(uint16_t code) const {
    for (auto& p : packets_)
      if (p.kind == vidlink::PacketKind::Message && vidlink::get_u16(p.bytes.data() + 8) == code) return true;
    return false;
  }
  int count_message(uint16_t code) const {
    int n = 0;
    for (auto& p : packets_)
      n += (p.kind == vidlink::PacketKind::Message && vidlink::get_u16(p.bytes.data() + 8) == code) ? 1 : 0;
    return n;
  }
  const Bytes* last(vidlink::PacketKind k) const {
    for (auto it = packets_.rbegin(); it != packets_.rend(); ++it)
      if (it->kind == k) return &it->bytes;
    return nullptr;
  }
  bool ended() const { return ended_; }
  void close() { s_.close(); }
  const Bytes& sent() const { return sent_; }

 private:
  struct Packet {
    vidlink::PacketKind kind;
    Bytes bytes;
  };
  void feed(const uint8_t* p, size_t n) {
    rest_.insert(rest_.end(), p, p + n);
    size_t pos = 0;
    while (rest_.size() - pos >= 8) {
      const auto info = vidlink::classify_at_client(rest_.data() + pos);
      if (info.kind == vidlink::PacketKind::Unknown) {
        ++pos;
        continue;
      }
      if (info.whole_size > rest_.size() - pos) break;
      packets_.push_back({info.kind, Bytes(rest_.begin() + long(pos), rest_.begin() + long(pos + info.whole_size))});
      pos += size_t(info.whole_size);
    }
    rest_.erase(rest_.begin(), rest_.begin() + long(pos));
  }
  plat::net::Socket s_;
  Bytes sent_, rest_;
  std::vector<Packet> packets_;
  bool ended_ = false;
};

Bytes login(const std::string& user) { return bytes_of(vidlink::LoginPacket{user, ""}.build()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A viewer as the remote client opens it, answering the challenge and then
// sending each command it has, and ending with its stop request.
Bytes viewer_session(uint16_t port) {
  Client c(port);
  c.send(cat({login("viewer"), request(0), message(vidlink::MsgServerInfo)}));
  expect(c.until([&] { return c.got(vidlink::PacketKind::VideoParam) && c.got_message(vidlink::MsgChannelEntry); }),
         "viewer: parameters and channel list");
  c.send(message(vidlink::MsgAuthRequest));
  expect(c.until([&] { return c.got(vidlink::PacketKind::Auth); }), "viewer: challenge");
  if (const Bytes* a = c.last(vidlink::PacketKind::Auth)) {
    const auto answer = vidlink::answer_challenge(a->data() + 8, a->size() - 8);
    expect(bool(answer), "viewer: challenge unpacks");
    if (answer) c.send(vidlink::build_auth(answer->data(), answer->size()));
  }
  Bytes sizes = message(vidlink::MsgSendSizes);
  vidlink::put_u16(sizes.data() + 26, 700);
  vidlink::put_u16(sizes.data() + 28, 2048);
  c.send(cat({sizes, message(vidlink::MsgAudioSend, 1), message(vidlink::MsgClientList),
              message(vidlink::MsgRemoteSwitch, 1, 1), message(vidlink::MsgRemoteSwitch, 0, 1),
              message(vidlink::MsgEvenRate, 1), message(vidlink::MsgAudioCompress, 1, 3),
              message(vidlink::MsgAudioCompress, 0), message(vidlink::MsgAudioSend, 0)}));
  expect(c.until([&] { return c.got_message(vidlink::MsgClientList); }), "viewer: client list");
  // The stop request: net channel 17, which the server refuses and ends.
  c.send(request(17));
  expect(c.until([&] { return c.ended(); }), "viewer: the stop request ends the connection");
  return c.sent();
}

// A talker: speech of both kinds the server plays, in short packets and in a
// packet longer than one receive (4,096 bytes).
Bytes talker_session(uint16_t port) {
  Client c(port);
  c.send(cat({login("talker"), request(1), message(vidlink::MsgServerInfo), message(vidlink::MsgTalkStart)}));
  expect(c.until([&] { return c.got_message(vidlink::MsgTalkReply); }), "talker: talk reply");
  for (int i = 0; i < 3; ++i) c.send(audio(3, g729_speech(10)));
  c.send(audio(3, g729_speech(500)));
  c.send(audio(0, pcm8_speech(1600)));
  c.send(audio(2, Bytes(64, 0x55)));  // a packing the server drops
  c.send(audio(3, Bytes(25, 0)));     // two whole frames and 5 bytes left
  c.send(cat({message(vidlink::MsgTalkStop), message(vidlink::MsgServerInfo)}));
  expect(c.until([&] { return c.count_message(vidlink::MsgServerVersion) == 2; }), "talker: served to the end");
  c.close();
  return c.sent();
}

// Stray bytes before the login, a command, then a request for a channel that
// is not served.
Bytes stray_session(uint16_t port) {
  Client c(port);
  Bytes noise = {0x00, 0x70, 0x00, 0x00, 0x80, 's', 's', 'a'};
  c.send(cat({noise, login("stray"), message(vidlink::MsgServerInfo), request(9)}));
  expect(c.until([&] { return c.ended(); }), "stray: a channel that is not served ends the connection");
  return c.sent();
}

// A client that ends its connection with a dis-link head.
Bytes dislink_session(uint16_t port) {
  Client c(port);
  c.send(cat({login("leaver"), request(0), message(vidlink::MsgServerInfo)}));
  expect(c.until([&] { return c.got(vidlink::PacketKind::VideoParam); }), "leaver: parameters");
  c.send(bytes_of(vidlink::build_dislink()));
  expect(c.until([&] { return c.ended(); }), "leaver: the server lets it go");
  return c.sent();
}

// A talker whose one packet is longer than the server's packet buffer.
Bytes long_talk_session(uint16_t port) {
  Client c(port);
  c.send(cat({login("longtalk"), request(3), message(vidlink::MsgTalkStart)}));
  expect(c.until([&] { return c.got_message(vidlink::MsgTalkReply); }), "long talker: talk reply");
  c.send(audio(3, g729_speech(4200)));
  c.send(cat({message(vidlink::MsgServerInfo), message(vidlink::MsgTalkStop)}));
  expect(c.until([&] { return c.got_message(vidlink::MsgServerVersion); }), "long talker: served after the packet");
  c.close();
  return c.sent();
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 2) {
    std::fprintf(stderr, "usage: vidhost-capture-sessions OUTDIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  vqltest::TempRoot root;
  root.make_drive('C');
  std::filesystem::create_directories(root.path() / "C" / "Vql-Video");
  plat::write_private_profile_string("VidHost", "Port", "0", vidhosttest::kServerIni);
  plat::write_private_profile_string("VidHost", "Recompress", "0", vidhosttest::kServerIni);
  library_startup();
  vidhosttest::name_card_one_channels({"Gate", "Yard", "Hall", "Door"});
  std::vector<VideoOptionRecord> r = vidhosttest::card_records();
  if (Create_Video_Servoice(r.data()) != 0) {
    std::fprintf(stderr, "vidhost-capture-sessions: the server does not start\n");
    return 1;
  }
  const uint16_t port = listening_port();
  const std::pair<const char*, Bytes (*)(uint16_t)> sessions[] = {
      {"viewer", viewer_session}, {"talker", talker_session},       {"stray", stray_session},
      {"dislink", dislink_session}, {"long-talk", long_talk_session},
  };
  for (auto& [name, run] : sessions) {
    const Bytes b = run(port);
    std::ofstream(out / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    std::printf("%s: %zu bytes\n", name, b.size());
    pump(100);
  }
  Close_Video_Servoice();
  library_end();
  return g_ok ? 0 : 1;
}
