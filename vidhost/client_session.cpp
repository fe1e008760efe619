// What each packet a client sends does to its session: login, channel
// request, challenge answer, commands and talk-back speech; and the time
// limits. Runs on the worker thread inside the parser, with the slot's mutex
// held; other slots are only ever locked one at a time beside it.
#include "vidhost/client_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/text.h"
#include "vidhost/access.h"
#include "vidhost/status_window.h"
#include "vidhost/talkback.h"
#include "vidhost/vidlink/video_link.h"

namespace vidhost::session {

namespace {

using vidlink::MessagePacket;

// A copy of what the session needs of channel entry c and its option record.
struct ChannelView {
  bool enabled = false;
  int card = 0, channel = 0;
  std::string title;  // code page 936, as the link carries it
  uint8_t kind = 0;
  uint16_t width = 0, height = 0;
};

ChannelView view_channel(int c) {
  const ChannelLook l = look_up_channel(c);
  ChannelView v;
  v.enabled = l.entry.enabled;
  v.card = l.entry.card;
  v.channel = l.entry.channel;
  v.title = std::string(l.entry.title, strnlen(l.entry.title, sizeof l.entry.title));
  v.kind = l.option.kind;  // the option is empty when the entry names no card channel
  v.width = l.option.width;
  v.height = l.option.height;
  return v;
}

plat::LParam viewing_code(const ChannelView& v) { return plat::LParam(v.card * 10 + v.channel); }

bool queue_message(ClientSlot& s, const MessagePacket& m) {
  return queue_packet(s, m.bytes.data(), uint32_t(m.bytes.size()));
}

// The remote switch's lParam for the slot's channel: (c + 1) << 24 | action.
plat::LParam switch_code(int c, uint32_t action) { return plat::LParam((uint32_t(c + 1) << 24) | action); }

void answer_server_info(ClientSlot& s, const MessagePacket& request) {
  MessagePacket r = request;
  r.set_code(vidlink::MsgServerVersion);
  r.set_flag(s.scramble ? 1 : 0);
  r.set_text(kServerVersion);
  if (!queue_message(s, r)) return;
  for (int i = 0; i < kChannels; ++i) {
    const ChannelView v = view_channel(i);
    if (!v.enabled) continue;
    r.set_code(vidlink::MsgChannelEntry);
    r.set_flag((s.video_rights >> i) & 1u);
    r.set_flag2((s.audio_rights >> i) & 1u);
    r.set_flag3(1);
    r.set_word(0, uint16_t(i + 1));
    r.set_value(0, int32_t(s.time_limit));
    r.set_text(v.title);
    if (!queue_message(s, r)) return;
  }
}

// One record per slot in use, filled in the requester's record.
void answer_client_list(ClientSlot& s, const MessagePacket& request) {
  VidhostApp& a = app();
  for (auto& o : a.slots) {
    MessagePacket r = request;
    auto fill = [&r](const ClientSlot& x) {
      if (!x.in_use) return false;
      r.set_flag(1);
      r.set_sub(uint8_t(x.index + 1));
      r.set_sub2(x.channel < 0 ? 255 : uint8_t(x.channel));
      const plat::LocalTime t = plat::to_local(x.connect_time);
      r.set_word(0, uint16_t(t.year));
      r.set_word(1, uint16_t(t.month));
      r.set_word(2, uint16_t(t.day));
      r.set_word(3, uint16_t(t.hour));
      r.set_word(4, uint16_t(t.minute));
      r.set_word(5, uint16_t(t.second));
      r.set_value(0, x.width);
      r.set_value(1, x.height);
      r.set_value(2, x.quality);
      r.set_value(3, x.data_rate);
      r.set_value(4, x.key_interval);
      r.set_text(x.peer_address.substr(0, 20));
      return true;
    };
    bool listed;
    if (&o == &s) {
      listed = fill(o);
    } else {
      auto lk = lock_other_slot(o);
      listed = fill(o);
    }
    if (listed && !queue_message(s, r)) return;
  }
}

void talk_start(ClientSlot& s, const MessagePacket& request) {
  MessagePacket r = request;
  r.set_code(vidlink::MsgTalkReply);
  // One talker at a time; a slot that already talks is answered as busy too.
  // The slot's own ring is emptied before it becomes the talker, while no
  // player reads it. Talk-back opens the player (and logs when it cannot).
  bool granted = false;
  if (talkback::talker() == kTalkerNone) {
    s.talk_ring.reset();
    granted = talkback::start_talk(s.index);
  }
  r.set_flag(granted ? 1 : 0);
  queue_message(s, r);
  log_text(granted ? 34 : 33);
}

void remote_switch(ClientSlot& s, const MessagePacket& m) {
  const int c = s.channel;
  // Nothing is switched for a client that views no channel.
  if (c < 0 || c >= kChannels) return;
  if (m.sub() == 1) {
    s.light_switched = true;
    if (m.flag() != 0) {
      post_to_host(WM_VIDHOST_CONTROL, 4, switch_code(c, 1));
      log_text(40);
    } else {
      post_to_host(WM_VIDHOST_CONTROL, 4, switch_code(c, 2));
      log_text(41);
    }
  } else if (m.sub() == 2) {
    // Opening a lock needs the user's remote-unlock right.
    if (!s.unlock_right) return;
    post_to_host(WM_VIDHOST_CONTROL, 4, switch_code(c, 3));
    log_text(42);
  }
}

}  // namespace

std::unique_lock<std::mutex> lock_other_slot(ClientSlot& o) {
  std::unique_lock lk(o.mu, std::defer_lock);
  while (!lk.try_lock()) std::this_thread::yield();
  return lk;
}

bool other_viewer(const ClientSlot& s, int c) {
  for (auto& o : app().slots) {
    if (&o == &s) continue;
    auto lk = lock_other_slot(o);
    if (o.in_use && o.alive && o.socket.valid() && o.channel == c) return true;
  }
  return false;
}

void send_video_param_accepted(ClientSlot& s, int c, uint8_t kind, uint16_t record_width, uint16_t record_height) {
  const ChannelView v = view_channel(c);
  vidlink::VideoParamPacket p;
  p.channel = c;
  const bool card_stream = kind == 6 && !s.recompress;
  p.fourcc = card_stream ? vidlink::fourcc("wpkz") : vidlink::fourcc("mp42");
  if (kind == 6) {
    p.width = record_width;
    p.height = record_height;
  } else {
    p.width = uint32_t(s.width);
    p.height = uint32_t(s.height);
  }
  p.title = v.title;  // the packet keeps its first 30 bytes, cut at a whole character
  p.auth_invite = vidlink::kAuthInvite;
  const auto b = p.build();
  queue_packet(s, b.data(), uint32_t(b.size()));
}

void send_video_param_refused(ClientSlot& s) {
  const auto b = vidlink::VideoParamPacket::refused().build();
  queue_packet(s, b.data(), uint32_t(b.size()));
}

void send_challenge(ClientSlot& s) {
  if (!view_channel(s.channel).enabled) return;
  s.challenge_source.fill(0);
  const auto payload = vidlink::make_challenge(s.challenge_source.data(), s.challenge_source.size());
  if (!payload) return;
  const auto b = vidlink::build_auth(payload->data(), payload->size());
  queue_packet(s, b.data(), uint32_t(b.size()));
}

bool handle_login(ClientSlot& s, const uint8_t* packet) {
  const uint8_t* name = packet + 8;
  const uint8_t* password = packet + 24;
  const bool admitted = access::check_user(s, name, password);
  while (const auto notice = access::unreadable_notice()) log_line(*notice);
  if (admitted) {
    s.logged_in = true;
    s.user_name = access::field_text(name);
    log_text_with(30, plat::cp936_to_utf8(s.user_name));
    return true;
  }
  s.logged_in = false;
  if (!send_text(s, 14)) log_line("Add Msg Buffer Error");
  send_video_param_refused(s);
  log_text(29);
  disconnect_client(s);
  return false;
}

bool handle_channel_request(ClientSlot& s, const uint8_t* packet) {
  VidhostApp& a = app();
  if (!s.logged_in) {
    disconnect_client(s);
    return false;
  }
  const int c = vidlink::get_i32(packet + 8);
  const ChannelView v = view_channel(c);
  if (c < 0 || c >= kChannels || !v.enabled) {
    send_text(s, 16);
    log_text(16);
    disconnect_client(s);
    return false;
  }
  if (((s.video_rights >> c) & 1u) == 0) {
    send_text(s, 15);
    log_text(15);
    disconnect_client(s);
    return false;
  }
  const bool allowed = access::check_ip_list(c, s.peer_address) && access::check_mac_list(c, s.peer_address);
  while (const auto notice = access::unreadable_notice()) log_line(*notice);
  if (!allowed) {
    send_text(s, 44);
    const std::string line = text(43);
    char buf[128];
    std::snprintf(buf, sizeof buf, line.c_str(), s.peer_address.c_str(), c + 1);
    log_line(buf);
    disconnect_client(s);
    return false;
  }
  set_bandwidth(s, c);
  post_to_host(WM_VIDHOST_VIEWING, 1, viewing_code(v));

  // A viewer that switches away from a channel nobody else watches ends that
  // channel's stream.
  const int old = s.channel;
  if (old >= 0 && old != c) {
    const ChannelView ov = view_channel(old);
    if (ov.enabled && !other_viewer(s, old)) post_to_host(WM_VIDHOST_VIEWING, 0, viewing_code(ov));
  }

  const uint32_t state_size = std::min<uint32_t>(vidlink::get_u32(packet + 36), vidlink::kCodecStateMax);
  s.codec_state_size = int32_t(state_size);
  s.channel = c;
  s.width = 384;
  s.height = 288;
  s.key_interval = vidlink::get_i32(packet + 60);
  s.quality = vidlink::get_i32(packet + 56);
  s.data_rate = vidlink::get_i32(packet + 52);
  s.channel_kind = v.kind;

  auto take_codec_state = [&] {
    s.codec_state.fill(0);
    std::memcpy(s.codec_state.data(), packet + 40, state_size);
  };
  auto compressor_failed = [&] {
    send_text(s, 17);
    log_text(17);
    if (!other_viewer(s, c)) post_to_host(WM_VIDHOST_VIEWING, 0, viewing_code(v));
  };

  switch (v.kind) {
    case 1:
    case 2:
      take_codec_state();
      if (start_rgb_compressor(s) != 0) {
        compressor_failed();
        disconnect_client(s);
        return false;
      }
      break;
    case 5: {
      MessagePacket k;
      k.set_code(vidlink::MsgServerKind);
      k.set_sub(5);
      k.set_sub2(uint8_t(v.width & 0xFF));
      queue_message(s, k);
      status::update_client_list(s);
      return true;
    }
    case 6: {
      {
        // The status window's check box writes the option under the app lock.
        std::lock_guard lk(a.mu);
        s.recompress = a.opts.recompress;
      }
      if (s.recompress) {
        take_codec_state();
        if (start_i420_compressor(s) != 0) {
          // The connection stays open; no pictures flow.
          compressor_failed();
          return true;
        }
      }
      break;
    }
    default:
      disconnect_client(s);
      return false;
  }
  status::update_client_list(s);
  send_video_param_accepted(s, c, v.kind, v.width, v.height);
  return true;
}

void check_auth_answer(ClientSlot& s, const uint8_t* packet, uint32_t length) {
  if (!s.logged_in) {
    disconnect_client(s);
    s.verified = false;
    return;
  }
  if (length < vidlink::kHeadSize || length - vidlink::kHeadSize > vidlink::kAuthMaxPayload) {
    s.verified = false;
    return;
  }
  s.verified = vidlink::answer_matches(packet + vidlink::kHeadSize, length - vidlink::kHeadSize,
                                       s.challenge_source.data(), s.challenge_source.size());
}

void handle_message(ClientSlot& s, const uint8_t* packet) {
  if (!s.logged_in) {
    disconnect_client(s);
    return;
  }
  const MessagePacket m = MessagePacket::parse(packet);
  switch (m.code()) {
    case vidlink::MsgAudioSend:
      if (m.flag() != 0) {
        const int c = s.channel;
        if (c >= 0 && c < kChannels && view_channel(c).enabled && ((s.audio_rights >> c) & 1u)) {
          s.audio_ring.set_read_pos(s.audio_ring.write_pos());
          s.speech_on = true;
        }
        log_text(31);
      } else {
        s.speech_on = false;
        log_text(32);
      }
      break;
    case vidlink::MsgServerInfo:
      answer_server_info(s, m);
      break;
    case vidlink::MsgTalkStart:
      talk_start(s, m);
      break;
    case vidlink::MsgTalkStop: {
      if (talkback::talker() == s.index) {
        talkback::release_talk(s.index);
        log_text(35);
      }
      break;
    }
    case vidlink::MsgAudioCompress:
      if (m.flag() == 0) {
        s.speech_packing = 0;
        log_text(36);
      } else if (m.sub() == 1) {
        s.speech_packing = 1;
        log_text(37);
      } else {
        s.speech_packing = 2;
        log_text(38);
      }
      break;
    case vidlink::MsgClientList:
      answer_client_list(s, m);
      break;
    case vidlink::MsgSendSizes:
      s.speech_threshold = m.word(0);
      s.split_size = m.word(1);
      log_line("Set Audio Value");
      break;
    case vidlink::MsgRemoteSwitch:
      remote_switch(s, m);
      break;
    case vidlink::MsgAuthRequest:
      send_challenge(s);
      break;
    default:
      // MsgEvenRate and the codes the server never acts on.
      break;
  }
}

void handle_talk_audio(ClientSlot& s, const uint8_t* packet, uint32_t length) {
  // Only the talker's speech is played; decoding and playing are talk-back's.
  if (talkback::talker() != s.index) return;
  talkback::handle_talk_audio(s, packet, length);
}

void check_time_limit(ClientSlot& s) {
  if (s.closing) return;
  const auto elapsed = plat::clock().monotonic() - s.connect_monotonic;
  // A connection that has not logged in, or has logged in but asked for no
  // channel, by the deadline is closed: otherwise silent clients could hold
  // every slot until the server stops.
  if (!s.logged_in || s.channel < 0) {
    if (elapsed >= std::chrono::milliseconds(kLoginDeadlineMs)) s.closing = true;
    if (!s.logged_in) return;
  }
  if (s.time_limit == 0) return;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count();
  if (minutes >= int64_t(s.time_limit / 60000)) s.closing = true;
}

}  // namespace vidhost::session
