/*
 * Cuts the bytes in a client's receive ring into whole packets and hands them to the session's
 * handlers. The loop alternates between finding a head and collecting the packet it announced.
 * ParserState keeps that stage between calls, so a packet may arrive in pieces.
 */
#include "vidhost/client_parser.h"

#include <algorithm>

#include "vidhost/vidlink/video_link.h"

namespace vidhost {

using vidlink::PacketKind;

void parse_client_packets(ByteRing& ring, ParserState& st, uint8_t* packet, PacketHandlers& h) {
  uint32_t pos = ring.read_pos();
  for (;;) {
    // Asked again on each pass, since a handler may have closed the session while more bytes wait.
    if (h.closing()) break;
    const uint32_t avail = ring.used_between(pos, ring.write_pos());
    if (st.state == kParseHead) {
      if (avail < vidlink::kHeadSize) break;
      // The head is only peeked at, so packet_length counts from its first byte and the handlers
      // get it too.
      ring.peek(pos, st.head, vidlink::kHeadSize);
      const vidlink::HeadInfo info = vidlink::classify_at_server(st.head);
      bool stop = false;
      switch (info.kind) {
        case PacketKind::Login:
          st.state = kParseLogin;
          st.packet_length = uint32_t(info.whole_size);
          break;
        case PacketKind::ChannelRequest:
          st.state = kParseChannelRequest;
          st.packet_length = uint32_t(info.whole_size);
          break;
        case PacketKind::Message:
          st.state = kParseMessage;
          st.packet_length = uint32_t(info.whole_size);
          break;
        case PacketKind::Auth:
          // An answer is a head and at most 512 packed bytes.
          if (info.whole_size < vidlink::kHeadSize || info.whole_size > vidlink::kAuthMaxSize) {
            h.peer_sent_bad_length();
            stop = true;
            break;
          }
          st.state = kParseAuth;
          st.packet_length = uint32_t(info.whole_size);
          break;
        case PacketKind::Audio:
          if (info.whole_size <= kPacketBufferSize) {
            st.state = kParseAudio;
            st.packet_length = uint32_t(info.whole_size);
          } else if (info.whole_size - vidlink::kHeadSize <= vidlink::kTalkBacklogMax) {
            st.state = kParseSkipAudio;
            // Counts the head as well, which is still unread in the ring.
            st.skip_remaining = info.whole_size;
          } else {
            h.peer_sent_bad_length();
            stop = true;
          }
          break;
        case PacketKind::DisLink:
          h.peer_dislinked();
          pos = ring.advance(pos, vidlink::kHeadSize);
          stop = true;
          break;
        default:
          // No known head here: pass over one byte and look again.
          pos = ring.advance(pos, 1);
          break;
      }
      if (stop) break;
      continue;
    }
    if (st.state == kParseSkipAudio) {
      // With 100 bytes left to skip and 60 in the ring, 60 are passed over and 40 wait for the
      // next call.
      const uint64_t n = std::min<uint64_t>(avail, st.skip_remaining);
      pos = ring.advance(pos, n);
      st.skip_remaining -= n;
      if (st.skip_remaining != 0) break;
      st.state = kParseHead;
      continue;
    }
    if (st.packet_length == 0 || st.packet_length > kPacketBufferSize) {
      // Cannot happen with the checks above; never copy such a length.
      h.peer_sent_bad_length();
      st.reset();
      break;
    }
    // State and length stay set, so the next call resumes here. The ring must hold more than the
    // longest accepted packet, or this wait would never end.
    if (avail < st.packet_length) break;
    ring.peek(pos, packet, st.packet_length);
    pos = ring.advance(pos, st.packet_length);
    const uint8_t state = st.state;
    const uint32_t length = st.packet_length;
    // Set before the handler runs, so parsing resumes at the next head even when a refusal stops
    // this call.
    st.state = kParseHead;
    bool stop = false;
    switch (state) {
      case kParseLogin:
        stop = !h.handle_login(packet);
        break;
      case kParseAuth:
        h.check_auth_answer(packet, length);
        break;
      case kParseMessage:
        h.handle_message(packet);
        break;
      case kParseChannelRequest:
        stop = !h.handle_channel_request(packet);
        break;
      case kParseAudio:
        h.handle_talk_audio(packet, length);
        break;
      default:
        break;
    }
    if (stop) break;
  }
  // Published once for the whole call: until then the writer sees the parsed bytes as occupied.
  ring.set_read_pos(pos);
}

}  // namespace vidhost
