// Cutting a client's received bytes into packets: the server's receive side of
// the video link. The parser reads the slot's receive ring from its read
// position, recognises each head, waits until a packet is whole and hands it
// to the session's handlers. Lengths the peer declares are checked before any
// byte is copied: a packet never lands past the packet buffer.
#pragma once
#include <cstdint>

#include "vidhost/byte_ring.h"

namespace vidhost {

// Parse states: 0 looking for a head, else the packet being collected.
enum ParseState : uint8_t {
  kParseHead = 0,
  kParseLogin = 1,
  kParseAuth = 2,
  kParseMessage = 4,
  kParseChannelRequest = 5,
  kParseAudio = 6,
  // A talk packet longer than the packet buffer but within a client's
  // legitimate backlog: its bytes are passed over as they arrive.
  kParseSkipAudio = 7,
};

struct ParserState {
  uint8_t head[8] = {};
  uint8_t state = kParseHead;
  uint32_t packet_length = 0;
  uint64_t skip_remaining = 0;
  void reset() { *this = ParserState{}; }
};

// What the session does with each whole packet; the packet (head included) is
// in the buffer given to parse_client_packets.
class PacketHandlers {
 public:
  virtual ~PacketHandlers() = default;
  virtual bool closing() = 0;
  // False when the login or the request was refused: parsing stops.
  virtual bool handle_login(const uint8_t* packet) = 0;
  virtual bool handle_channel_request(const uint8_t* packet) = 0;
  virtual void check_auth_answer(const uint8_t* packet, uint32_t length) = 0;
  virtual void handle_message(const uint8_t* packet) = 0;
  virtual void handle_talk_audio(const uint8_t* packet, uint32_t length) = 0;
  // The peer sent a dis-link head: the connection is dead.
  virtual void peer_dislinked() = 0;
  // The peer declared a length no packet of the link may have.
  virtual void peer_sent_bad_length() = 0;
};

// Bounds of what the parser accepts.
constexpr uint32_t kPacketBufferSize = 40960;

// Parses as far as the ring allows; packet_buffer holds kPacketBufferSize bytes.
void parse_client_packets(ByteRing& ring, ParserState& st, uint8_t* packet_buffer, PacketHandlers& h);

}  // namespace vidhost
