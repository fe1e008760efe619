// Cutting the video link's byte stream into packets on the client side. Each
// call of parse() takes at most eleven turns; a turn classifies the 8-byte head
// at the read position, waits for the rest of the packet, checks every length
// the server declared against the buffer it is to land in, and hands the
// packet to its consumer. A head whose declared length no packet may have is
// treated like a byte that starts no packet: one byte is skipped and logged.
// A long run of such bytes means the stream cannot be trusted any more, and
// the consumer is told to close the link.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "remoteview/link/receive_ring.h"

namespace remoteview {

// Buffer sizes, which are also the limits of what is accepted.
constexpr uint32_t kFrameBufferSize = 442368;
// A whole VideoFrame record (8-byte head and data) stays below this; split
// records are rebuilt in a buffer of this size.
constexpr uint32_t kFrameRecordLimit = 331776;
constexpr uint32_t kReassemblySize = kFrameRecordLimit;
constexpr uint32_t kSoundBufferSize = 524288;
constexpr uint32_t kFileHeadSize = 24;
constexpr uint32_t kFileDataMax = 8196;
constexpr uint32_t kAuthMinSize = 8;
constexpr uint32_t kAuthMaxSize = 520;
constexpr uint32_t kSplitHeadSize = 24;
constexpr int kTurnsPerParse = 11;
// Unrecognised bytes in a row after which the link is closed.
constexpr uint32_t kUnknownRunLimit = 65536;

// What the parser hands on. All calls come from inside parse().
class ParserEvents {
 public:
  virtual ~ParserEvents() = default;
  virtual void log(std::string_view line) = 0;            // a line of the log memo
  virtual void info(std::string_view line) = 0;           // the information line
  virtual void packet_status(std::string_view text) = 0;  // the packet-status label
  // A picture, pictures and sound and split pieces and stream parameters also
  // stamp the last data time.
  virtual void data_arrived() = 0;
  virtual void video_frame(uint32_t kind, const uint8_t* data, uint32_t length) = 0;
  virtual void video_param(const uint8_t* packet88) = 0;
  virtual void audio(uint32_t kind, const uint8_t* payload, uint32_t length) = 0;
  virtual void dislink() = 0;
  virtual void frame_number(uint32_t number) = 0;
  virtual void message(const uint8_t* packet156) = 0;
  virtual void auth_challenge(const uint8_t* packet, uint32_t total) = 0;
  // One FilePacket block: the 24-byte head and its data (data length [16],
  // already checked against the packet's size).
  virtual void file_block(const uint8_t* head24, const uint8_t* data, uint32_t n) = 0;
  // Too many unrecognised bytes in a row.
  virtual void unknown_run_too_long() = 0;
  // The main window is closing: parsing stops early.
  virtual bool closing() = 0;
};

// The client's head classes, in the order they are tested.
enum class ClientPacket { Unknown, VideoFrame, VideoParam, Text, Audio, DisLink, FrameNo, Message, Split, File, Auth };
ClientPacket classify_packet(const uint8_t* head8);

class PacketParser {
 public:
  explicit PacketParser(ParserEvents& ev);
  ReceiveRing& ring() { return ring_; }
  // Both ring positions to 0 and any half-rebuilt split record forgotten.
  void reset();
  // ParsePackets. Re-entry (from a handler) returns at once.
  void parse();
  // True while a parse runs: from inside one of its handlers (a message box
  // a handler opened lets the message loop run), the parse is held there.
  bool parsing() const { return parsing_; }
  // True when the last parse() stopped with a whole packet still waiting for
  // its consumer's turn (it ran out of turns).
  bool ran_out_of_turns() const { return out_of_turns_; }
  uint32_t unknown_run() const { return unknown_run_; }

  // The buffers, for the consumers (the frame buffer holds the last picture's
  // data; it is descrambled in place).
  uint8_t* frame_buffer() { return frame_.get(); }

 private:
  enum class Step { Continue, Wait, TurnEnds, Stop };
  Step turn();
  Step unknown_byte();
  // A packet of a fixed size: false while it has not all arrived (`avail`
  // bytes have); else it is copied into `p` and taken from the ring.
  bool take_fixed(uint32_t avail, uint8_t* p, uint32_t size);
  Step take_video_frame(uint32_t length);
  Step take_split(const uint8_t* head8);
  Step take_file(const uint8_t* head8);
  Step take_auth(const uint8_t* head8);

  ParserEvents& ev_;
  ReceiveRing ring_;
  std::unique_ptr<uint8_t[]> frame_;
  std::unique_ptr<uint8_t[]> reassembly_;
  std::unique_ptr<uint8_t[]> sound_;
  std::unique_ptr<uint8_t[]> work_;  // one packet copied out of the ring
  uint32_t assembling_record_ = 0;   // record size of the split record being rebuilt, 0 none
  uint32_t unknown_run_ = 0;
  bool parsing_ = false;
  bool out_of_turns_ = false;
};

}  // namespace remoteview
