// The picture tests' helpers on top of the session fixture: real card chunks
// (the simulated camera's pictures coded by the simulator's MPEG-4 encoder),
// chunk runs, a viewer that logs in and asks for a channel, and a client-side
// reader that cuts the received bytes into packets the way the remote client
// does and rebuilds the pictures from whole frames and split pieces.
#pragma once
#include <cstring>
#include <map>
#include <optional>

#include "session_fixture.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
#include "vidhost/intake.h"

namespace picturetest {

using namespace sessiontest;

// Real pictures of the card's coding, numbered by the camera's frame counter.
struct CardPictures {
  simhw::Camera cam{simhw::CameraConfig{}};
  simhw::Mpeg4Encoder enc;
  uint64_t frame = 0;
  std::vector<uint8_t> raw = std::vector<uint8_t>(simhw::i420_size(352, 288));
  explicit CardPictures(int key_interval = 1000, int bitrate = 500000) {
    simhw::Mpeg4Params p;
    p.key_interval = key_interval;
    p.bitrate = bitrate;
    EXPECT_TRUE(enc.open(p));
  }
  // The next picture; force_key makes it a key picture.
  Bytes next(bool force_key, bool* key) {
    EXPECT_TRUE(cam.render(frame++, 352, 288, raw.data()));
    Bytes out;
    EXPECT_TRUE(enc.encode(raw.data(), force_key, out, key));
    return out;
  }
};

inline Bytes chunk(const char (&id)[5], const Bytes& data) {
  Bytes c(8 + data.size());
  std::memcpy(c.data(), id, 4);
  vidlink::put_u32(c.data() + 4, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(c.data() + 8, data.data(), data.size());
  return c;
}

inline void fill(int card, int channel, const Bytes& run, int kind = 1) {
  Fill_Compress_Data(card, channel, int(run.size()), run.data(), 0, kind);
}

// What a client made of the bytes it received.
struct Received {
  struct Frame {
    bool key = false;
    bool via_split = false;
    Bytes data;  // as received (still scrambled when scrambling is on)
  };
  std::vector<Frame> frames;
  std::vector<Bytes> audio;  // payloads of G.729A AudioPackets
  Bytes auth_payload;        // the last AuthPacket's payload
  int unknown_bytes = 0;
  int other_packets = 0;
};

// Cuts a byte stream into packets as the remote client does; bytes of an
// incomplete packet at the end stay in `rest`.
struct ClientReader {
  Bytes rest;
  Bytes split_record;
  Received got;
  void feed(const uint8_t* p, size_t n) {
    rest.insert(rest.end(), p, p + n);
    size_t pos = 0;
    for (;;) {
      if (rest.size() - pos < 8) break;
      const uint8_t* h = rest.data() + pos;
      const auto info = vidlink::classify_at_client(h);
      const size_t avail = rest.size() - pos;
      if (info.kind == vidlink::PacketKind::Unknown) {
        ++got.unknown_bytes;
        ++pos;
        continue;
      }
      if (info.whole_size > avail) break;
      const size_t whole = size_t(info.whole_size);
      if (info.kind == vidlink::PacketKind::VideoFrame) {
        got.frames.push_back({vidlink::get_u32(h) == vidlink::kKindVideoKey, false, Bytes(h + 8, h + whole)});
      } else if (info.kind == vidlink::PacketKind::Split) {
        const auto sh = vidlink::SplitHead::parse(h);
        if (split_record.size() < sh.record_length) split_record.resize(sh.record_length);
        if (sh.start_plus1 >= 1 && sh.start_plus1 - 1 + sh.piece_length <= split_record.size())
          std::memcpy(split_record.data() + sh.start_plus1 - 1, h + 24, sh.piece_length);
        if (sh.completes()) {
          const uint32_t len = vidlink::get_u32(split_record.data() + 4);
          got.frames.push_back({vidlink::get_u32(split_record.data()) == vidlink::kKindVideoKey, true,
                                Bytes(split_record.begin() + 8, split_record.begin() + 8 + len)});
          split_record.clear();
        }
      } else if (info.kind == vidlink::PacketKind::Auth) {
        got.auth_payload.assign(h + 8, h + whole);
      } else if (info.kind == vidlink::PacketKind::Audio) {
        got.audio.emplace_back(h + 8, h + whole);
      } else {
        ++got.other_packets;
      }
      pos += whole;
    }
    rest.erase(rest.begin(), rest.begin() + long(pos));
  }
};

struct PictureServer : SessionServer {
  // Connects, logs in and asks for net channel c + 1; returns the socket
  // after the VideoParamPacket, which goes to *param.
  plat::net::Socket viewer(int c, Bytes* param = nullptr, const Bytes& request = {},
                           const std::string& password = "") {
    auto s = connect_client();
    send_all(s, cat({login_bytes("v", password), request.empty() ? request_bytes(c) : request}));
    Bytes p = read_n(s, vidlink::kVideoParamSize);
    EXPECT_EQ(p.size(), vidlink::kVideoParamSize);
    if (param) *param = p;
    return s;
  }
  // Reads what arrives into the reader until pred() holds.
  bool read_until(plat::net::Socket& s, ClientReader& r, const std::function<bool()>& pred, int step_ms = 20) {
    return pump_until([&] {
      uint8_t buf[8192];
      while (s.available() > 0) {
        const int k = s.recv(buf, sizeof buf);
        if (k <= 0) break;
        r.feed(buf, size_t(k));
      }
      return pred();
    }, 30, step_ms);
  }
  ClientSlot& slot(int i) { return app().slots[size_t(i)]; }
  // Switches a server option on (the status window does it under the lock).
  void set_option(bool ServerOptions::*option) {
    std::lock_guard lk(app().mu);
    app().opts.*option = true;
  }
  template <typename F>
  auto with_slot(int i, F&& f) {
    std::lock_guard lk(slot(i).mu);
    return f(slot(i));
  }
  // Answers the challenge: asks for it, unpacks it and sends the answer;
  // returns when the server took the slot as verified.
  void verify(plat::net::Socket& s, ClientReader& r, int i = 0) {
    r.got.auth_payload.clear();
    send_all(s, message_bytes(vidlink::MsgAuthRequest));
    ASSERT_TRUE(read_until(s, r, [&] { return !r.got.auth_payload.empty(); }));
    const auto answer = vidlink::answer_challenge(r.got.auth_payload.data(), r.got.auth_payload.size());
    ASSERT_TRUE(answer);
    send_all(s, vidlink::build_auth(answer->data(), answer->size()));
    ASSERT_TRUE(pump_until([&] { return with_slot(i, [](ClientSlot& x) { return x.verified; }); }));
  }
};

}  // namespace picturetest
