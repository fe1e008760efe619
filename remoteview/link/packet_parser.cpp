/*
 * Turns the bytes waiting in the ring into handler calls. parse() runs turn() repeatedly; turn()
 * peeks at a head, classifies it and either deals with the packet itself or passes it to a take_
 * method. Bytes leave the ring only once a packet is complete and accepted, so a partial one is
 * looked at again from its head later. Handlers get pointers into buffers the parser reuses or
 * into locals of turn(), so they must copy whatever they keep. Each accepted packet ends the run
 * of unknown bytes.
 */
#include "remoteview/link/packet_parser.h"

#include <cstring>
#include <string>

#include "vidhost/vidlink/video_link.h"

namespace remoteview {

using vidlink::get_u32;

namespace {

bool tag_is(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, std::strlen(tag)) == 0; }
// Byte 0 is the kind, 0 to max_b0, and byte 3 the class: with b3 0x80 and max_b0 1, 01 00 00 80
// matches and 02 00 00 80 does not.
bool kind_word(const uint8_t* h, uint8_t b3, uint8_t max_b0) {
  return h[0] <= max_b0 && h[1] == 0 && h[2] == 0 && h[3] == b3;
}

// The largest packet copied whole out of the ring besides pictures and sound.
constexpr uint32_t kWorkSize = kSplitHeadSize + kFrameRecordLimit;

}  // namespace

// Needs 8 readable bytes. The text tags cannot be mistaken for kind words, whose second byte must
// be zero.
ClientPacket classify_packet(const uint8_t* h) {
  if (kind_word(h, 0x80, 1)) return ClientPacket::VideoFrame;
  if (tag_is(h, "fnICP")) return ClientPacket::VideoParam;
  if (tag_is(h, "txeT") && h[4] == 22) return ClientPacket::Text;
  if (kind_word(h, 0x70, 3)) return ClientPacket::Audio;
  if (tag_is(h, "kniLsiD")) return ClientPacket::DisLink;
  if (kind_word(h, 0xF0, 0)) return ClientPacket::FrameNo;
  if (tag_is(h, "egasseM")) return ClientPacket::Message;
  if (kind_word(h, 0x90, 0)) return ClientPacket::Split;
  if (kind_word(h, 0xE0, 0)) return ClientPacket::File;
  if (kind_word(h, 0xA0, 0)) return ClientPacket::Auth;
  return ClientPacket::Unknown;
}

PacketParser::PacketParser(ParserEvents& ev)
    : ev_(ev),
      frame_(new uint8_t[kFrameBufferSize]),
      reassembly_(new uint8_t[kReassemblySize]),
      sound_(new uint8_t[kSoundBufferSize]),
      work_(new uint8_t[kWorkSize]) {}

// Leaves parsing_ alone, so a parse that is already running goes on with the emptied ring.
void PacketParser::reset() {
  ring_.reset();
  assembling_record_ = 0;
  unknown_run_ = 0;
}

void PacketParser::parse() {
  // A handler may run the message loop and arrive here again; a nested parse would overwrite the
  // buffers that handler is still reading.
  if (parsing_) return;
  parsing_ = true;
  out_of_turns_ = false;
  int turns = 0;
  for (;;) {
    ++turns;
    const Step s = turn();
    if (s == Step::Wait || s == Step::Stop) break;
    if (turns >= kTurnsPerParse) {
      // Wait and Stop have left the loop before this, so the flag is set only when turns ran out
      // with at least a head's 8 bytes left.
      out_of_turns_ = ring_.available() >= 8;
      break;
    }
    if (ev_.closing()) break;
  }
  parsing_ = false;
}

// Dropping a single byte lets the next turn look for a head one position further on, which finds
// the stream's packets again after damage.
PacketParser::Step PacketParser::unknown_byte() {
  ring_.consume(1);
  ev_.log("未解析内容!" + std::to_string(ring_.read_pos()));
  if (++unknown_run_ >= kUnknownRunLimit) {
    unknown_run_ = 0;
    ev_.unknown_run_too_long();
    return Step::Stop;
  }
  return Step::Continue;
}

PacketParser::Step PacketParser::turn() {
  if (ring_.available() < 8) return Step::Wait;
  uint8_t head[8];
  ring_.peek(0, 8, head);
  const uint32_t avail = ring_.available();
  // The meaning of this word depends on the class: data length after the head for pictures and
  // sound, whole packet size for Split, File and Auth, the number itself for FrameNo.
  const uint32_t length = get_u32(head + 4);
  switch (classify_packet(head)) {
    case ClientPacket::Unknown:
      return unknown_byte();
    case ClientPacket::VideoFrame:
      // The whole record stays below the limit.
      if (length >= kFrameRecordLimit - 8) return unknown_byte();
      // The sum cannot wrap, because the limit above keeps length under 331768.
      if (avail < 8 + length) return Step::Wait;
      unknown_run_ = 0;
      return take_video_frame(length);
    case ClientPacket::VideoParam: {
      uint8_t p[vidlink::kVideoParamSize];
      if (!take_fixed(avail, p, sizeof p)) return Step::Wait;
      ev_.data_arrived();
      ev_.video_param(p);
      return Step::Continue;
    }
    case ClientPacket::Text: {
      uint8_t p[vidlink::kTextSize];
      if (!take_fixed(avail, p, sizeof p)) return Step::Wait;
      ev_.packet_status("文本包");
      ev_.log(vidlink::get_text(p + 8, vidlink::kTextChars));
      return Step::Continue;
    }
    case ClientPacket::Audio:
      if (length > kSoundBufferSize) return unknown_byte();
      if (avail < 8 + length) return Step::Wait;
      unknown_run_ = 0;
      // With the head gone, offset 0 is the first payload byte; the kind is still in the local
      // head.
      ring_.consume(8);
      ring_.peek(0, length, sound_.get());
      ring_.consume(length);
      ev_.data_arrived();
      ev_.audio(get_u32(head), sound_.get(), length);
      return Step::Continue;
    case ClientPacket::DisLink:
      if (avail < vidlink::kDisLinkSize) return Step::Wait;
      unknown_run_ = 0;
      ring_.consume(vidlink::kDisLinkSize);
      ev_.log("服务器通知断开!");
      ev_.dislink();
      return Step::Continue;
    case ClientPacket::FrameNo:
      unknown_run_ = 0;
      ring_.consume(8);
      ev_.packet_status("帧号包:" + std::to_string(length));
      ev_.frame_number(length);
      return Step::Continue;
    case ClientPacket::Message: {
      uint8_t p[vidlink::kMessageSize];
      if (!take_fixed(avail, p, sizeof p)) return Step::Wait;
      ev_.packet_status("消息包:" + std::to_string(vidlink::get_u16(p + 8)));
      ev_.message(p);
      return Step::Continue;
    }
    case ClientPacket::Split:
      return take_split(head);
    case ClientPacket::File:
      return take_file(head);
    case ClientPacket::Auth:
      return take_auth(head);
  }
  return Step::Continue;
}

// On false the ring and the unknown run are untouched, so the call can simply be repeated when
// more bytes are in.
bool PacketParser::take_fixed(uint32_t avail, uint8_t* p, uint32_t size) {
  if (avail < size) return false;
  unknown_run_ = 0;
  ring_.peek(0, size, p);
  ring_.consume(size);
  return true;
}

// The caller has already checked that the head and length bytes are in the ring and that length
// fits frame_.
PacketParser::Step PacketParser::take_video_frame(uint32_t length) {
  ev_.data_arrived();
  uint8_t head[8];
  ring_.peek(0, 8, head);
  ring_.consume(8);
  if (!ring_.peek(0, length, frame_.get())) {
    ev_.info("无数据!");
    return Step::Stop;
  }
  ring_.consume(length);
  ev_.video_frame(get_u32(head), frame_.get(), length);
  return Step::Continue;
}

PacketParser::Step PacketParser::take_split(const uint8_t* head8) {
  const uint32_t total = get_u32(head8 + 4);
  // The head must describe a piece that lies inside a record that fits the
  // reassembly buffer, and its lengths must agree with each other.
  if (total < kSplitHeadSize || total - kSplitHeadSize >= kFrameRecordLimit) return unknown_byte();
  if (ring_.available() < total) return Step::TurnEnds;
  uint8_t* w = work_.get();
  ring_.peek(0, total, w);
  const auto h = vidlink::SplitHead::parse(w);
  const uint32_t piece = total - kSplitHeadSize;
  // Positions count from 1 and the end is exclusive. A 1000-byte record's last 200 bytes have
  // start 801 and end 1001: 800 + 200 <= 1000 and 801 + 200 = 1001 both hold. The 64-bit sums keep
  // huge declared values from wrapping past the checks.
  const bool consistent = h.piece_length == piece && h.start_plus1 >= 1 && h.record_length > 8 &&
                          h.record_length < kFrameRecordLimit &&
                          uint64_t(h.start_plus1 - 1) + piece <= h.record_length &&
                          uint64_t(h.end_plus1) == uint64_t(h.start_plus1) + piece;
  // The packet was only peeked, so a rejected head costs one byte, not the whole declared size.
  if (!consistent) return unknown_byte();
  unknown_run_ = 0;
  ring_.consume(total);
  ev_.data_arrived();
  ev_.packet_status("分割包:" + std::to_string(h.piece_length));
  // Pieces of another record than the one being rebuilt start it afresh.
  if (assembling_record_ != h.record_length) {
    // Zeroing means ranges no piece fills read as zeros, not as an earlier record's data.
    std::memset(reassembly_.get(), 0, h.record_length);
    assembling_record_ = h.record_length;
  }
  std::memcpy(reassembly_.get() + (h.start_plus1 - 1), w + kSplitHeadSize, piece);
  if (!h.completes()) return Step::Continue;
  // Cleared so that a following record of the same size also starts afresh.
  assembling_record_ = 0;
  ev_.packet_status("分割包接收完毕!");
  const uint8_t* rec = reassembly_.get();
  const uint32_t data_len = get_u32(rec + 4);
  // The rebuilt record must be a picture whose length is the record's.
  if (classify_packet(rec) != ClientPacket::VideoFrame || uint64_t(data_len) + 8 != h.record_length) return Step::Continue;
  // Copied to the same buffer whole pictures use, since the consumer descrambles there in place.
  std::memcpy(frame_.get(), rec + 8, data_len);
  ev_.video_frame(get_u32(rec), frame_.get(), data_len);
  return Step::Continue;
}

PacketParser::Step PacketParser::take_file(const uint8_t* head8) {
  const uint32_t total = get_u32(head8 + 4);
  if (total < kFileHeadSize || total - kFileHeadSize > kFileDataMax) return unknown_byte();
  if (ring_.available() < total) return Step::TurnEnds;
  uint8_t* w = work_.get();
  ring_.peek(0, total, w);
  const uint32_t n = get_u32(w + 16);
  // n may be smaller than the space after the head: a 124-byte packet may declare 0 to 100 data
  // bytes, and the rest is consumed unread.
  if (n > total - kFileHeadSize) return unknown_byte();
  unknown_run_ = 0;
  ring_.consume(total);
  ev_.file_block(w, w + kFileHeadSize, n);
  return Step::Continue;
}

PacketParser::Step PacketParser::take_auth(const uint8_t* head8) {
  const uint32_t total = get_u32(head8 + 4);
  if (total < kAuthMinSize || total > kAuthMaxSize) return unknown_byte();
  if (ring_.available() < total) return Step::TurnEnds;
  unknown_run_ = 0;
  uint8_t* w = work_.get();
  // work_ is shared with split and file packets; zeroing all 520 bytes gives a 100-byte challenge
  // 420 zero bytes after it instead of leftovers.
  std::memset(w, 0, kAuthMaxSize);
  ring_.peek(0, total, w);
  ring_.consume(total);
  ev_.auth_challenge(w, total);
  return Step::Continue;
}

}  // namespace remoteview
