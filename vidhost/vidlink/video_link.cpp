/*
 * Lays out the packets of the viewer link as bytes and reads them back, for the server's end and
 * the client's. A receiver gives the first bytes of its stream to classify_at_server or
 * classify_at_client, waits until whole_size bytes have arrived, then calls the parse of that
 * kind. The parse functions take a bare pointer and check neither tag nor length, so that order
 * matters. The challenge functions form one exchange: make_challenge, then answer_challenge at the
 * other end, then answer_matches against the same source. Nothing is kept between calls.
 */
#include "vidhost/vidlink/video_link.h"

#include <algorithm>
#include <cstring>

#include "outside/audpress/audpress.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace vidlink {

namespace {

// The view ends before the tag's NUL, so a four-letter tag compares 4 bytes and a seven-letter one
// 7; that many must be readable at p.
bool tag_is(const uint8_t* p, std::string_view tag) { return std::memcmp(p, tag.data(), tag.size()) == 0; }

// The lowest byte may carry a sub-kind up to max_b0: with b3 0x70 and max_b0 3, the bytes 02 00 00
// 70 match and 04 00 00 70 do not.
bool kind_word_is(const uint8_t* h, uint8_t b3, uint8_t max_b0) {
  return h[0] <= max_b0 && h[1] == 0 && h[2] == 0 && h[3] == b3;
}

constexpr char kLoginTag[] = "ssaP";
constexpr char kRequestTag[] = "qeRC";
constexpr char kMessageTag[] = "egasseM";
constexpr char kDisLinkTag[] = "kniLsiD";
constexpr char kTextTag[] = "txeT";
constexpr char kParamTag[] = "fnICP";

}  // namespace

std::string user_password_key() {
  const std::string v = plat::get_private_profile_string("VidHost", "UserPasswordKey", "",
                                                         "C:\\Vql-Video\\VQLSystem.ini");
  // A key of another length than the default is ignored, an absent one included.
  if (v.size() == kDefaultUserPasswordKey.size()) return v;
  return std::string(kDefaultUserPasswordKey);
}

// XORs byte by byte, counting places past the end of password or key as 0. A password byte 0x41
// under key byte 0x13 becomes 0x52, and places after the password hold the bare key bytes.
// Characters past the sixteenth are dropped.
std::array<uint8_t, 16> encode_password_field(std::string_view password, std::string_view key) {
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t k = i < key.size() ? uint8_t(key[i]) : 0;
    const uint8_t c = i < password.size() ? uint8_t(password[i]) : 0;
    out[i] = uint8_t(c ^ k);
  }
  return out;
}

std::string decode_password_field(const uint8_t* field16, std::string_view key) {
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t k = i < key.size() ? uint8_t(key[i]) : 0;
    const uint8_t c = uint8_t(field16[i] ^ k);
    // Padding decodes to 0 under the key that encoded it, which ends the text; a password of 16
    // characters has no such end and stops with the loop.
    if (c == 0) break;
    out.push_back(char(c));
  }
  return out;
}

// The field needs no NUL: a text that fills it is returned at full length.
std::string get_text(const uint8_t* p, size_t field) {
  size_t n = 0;
  while (n < field && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void put_text(uint8_t* p, size_t field, std::string_view s) {
  // A text longer than its field is cut at a whole character, so the peer
  // never reads half of one.
  const size_t n = plat::cut_cp936(s, field).size();
  std::memcpy(p, s.data(), n);
  // Clearing the rest ends a shorter text and leaves no old bytes in the packet.
  std::memset(p + n, 0, field - n);
}

// The head's length word counts differently by kind: for Auth it is the whole packet, for Audio
// the payload alone, so the head is added there. The sum is made in 64 bits so that a length near
// 4 GB cannot wrap to a small size. An unknown head gives the default HeadInfo.
HeadInfo classify_at_server(const uint8_t* h) {
  // 32 is the length word LoginPacket::build writes, the two 16-byte fields after the head.
  if (tag_is(h, kLoginTag) && h[4] == 32) return {PacketKind::Login, kLoginSize};
  if (tag_is(h, kRequestTag)) return {PacketKind::ChannelRequest, kChannelRequestSize};
  if (kind_word_is(h, 0xA0, 0)) return {PacketKind::Auth, get_u32(h + 4)};
  if (kind_word_is(h, 0x70, 3)) return {PacketKind::Audio, uint64_t(get_u32(h + 4)) + kHeadSize};
  if (tag_is(h, kMessageTag)) return {PacketKind::Message, kMessageSize};
  if (tag_is(h, kDisLinkTag)) return {PacketKind::DisLink, kDisLinkSize};
  return {};
}

// Audio, Message, DisLink and Auth are known in both directions; the other kinds here are taken
// only by a client. Split, File and Auth carry the whole size in their length word, VideoFrame and
// Audio the size without the head.
HeadInfo classify_at_client(const uint8_t* h) {
  if (kind_word_is(h, 0x80, 1)) return {PacketKind::VideoFrame, uint64_t(get_u32(h + 4)) + kHeadSize};
  if (tag_is(h, kParamTag)) return {PacketKind::VideoParam, kVideoParamSize};
  if (tag_is(h, kTextTag) && h[4] == kTextChars) return {PacketKind::Text, kTextSize};
  if (kind_word_is(h, 0x70, 3)) return {PacketKind::Audio, uint64_t(get_u32(h + 4)) + kHeadSize};
  if (tag_is(h, kDisLinkTag)) return {PacketKind::DisLink, kDisLinkSize};
  if (kind_word_is(h, 0xF0, 0)) return {PacketKind::FrameNo, kFrameNoSize};
  if (tag_is(h, kMessageTag)) return {PacketKind::Message, kMessageSize};
  if (kind_word_is(h, 0x90, 0)) return {PacketKind::Split, get_u32(h + 4)};
  if (kind_word_is(h, 0xE0, 0)) return {PacketKind::File, get_u32(h + 4)};
  if (kind_word_is(h, 0xA0, 0)) return {PacketKind::Auth, get_u32(h + 4)};
  return {};
}

std::array<uint8_t, kLoginSize> LoginPacket::build() const {
  std::array<uint8_t, kLoginSize> b{};
  std::memcpy(&b[0], kLoginTag, 4);
  put_u32(&b[4], 32);
  put_text(&b[8], 16, user);
  put_text(&b[24], 16, password);
  return b;
}

LoginPacket LoginPacket::parse(const uint8_t* p) {
  LoginPacket l;
  l.user = get_text(p + 8, 16);
  l.password = get_text(p + 24, 16);
  return l;
}

std::array<uint8_t, kChannelRequestSize> ChannelRequest::build() const {
  std::array<uint8_t, kChannelRequestSize> b{};
  std::memcpy(&b[0], kRequestTag, 4);
  put_u32(&b[4], 196);
  put_i32(&b[8], channel);
  put_u32(&b[12], fourcc);
  put_i32(&b[16], width);
  put_i32(&b[20], height);
  // The fixed offsets leave 12 bytes for client_values and 120 for codec_state; a larger array
  // would be overwritten by the field after it, and parse must use the same offsets.
  std::memcpy(&b[24], client_values.data(), client_values.size());
  put_u32(&b[36], codec_state_size);
  std::memcpy(&b[40], codec_state.data(), codec_state.size());
  std::memcpy(&b[160], tail.data(), tail.size());
  return b;
}

ChannelRequest ChannelRequest::parse(const uint8_t* p) {
  ChannelRequest r;
  r.channel = get_i32(p + 8);
  r.fourcc = get_u32(p + 12);
  r.width = get_i32(p + 16);
  r.height = get_i32(p + 20);
  std::memcpy(r.client_values.data(), p + 24, r.client_values.size());
  r.codec_state_size = get_u32(p + 36);
  std::memcpy(r.codec_state.data(), p + 40, r.codec_state.size());
  std::memcpy(r.tail.data(), p + 160, r.tail.size());
  return r;
}

MessagePacket::MessagePacket() { std::memcpy(&bytes[0], kMessageTag, 7); }

MessagePacket MessagePacket::parse(const uint8_t* p) {
  MessagePacket m;
  std::memcpy(m.bytes.data(), p, kMessageSize);
  return m;
}

std::array<uint8_t, kTextSize> TextPacket::build() const {
  std::array<uint8_t, kTextSize> b{};
  std::memcpy(&b[0], kTextTag, 4);
  // classify_at_client compares byte 4 with this count, so a text packet without it would be
  // unknown there.
  put_u32(&b[4], kTextChars);
  put_text(&b[8], kTextChars, text);
  return b;
}

TextPacket TextPacket::parse(const uint8_t* p) { return TextPacket{get_text(p + 8, kTextChars)}; }

std::array<uint8_t, kVideoParamSize> VideoParamPacket::build() const {
  std::array<uint8_t, kVideoParamSize> b{};
  std::memcpy(&b[0], kParamTag, 5);
  put_i32(&b[8], channel);
  put_u32(&b[12], fourcc);
  put_u32(&b[16], width);
  put_u32(&b[20], height);
  put_text(&b[24], kVideoParamTitleSize, title);
  // Byte 83 lies 59 bytes after the title's start, so a wider title field would run into it.
  b[83] = auth_invite;
  return b;
}

VideoParamPacket VideoParamPacket::parse(const uint8_t* p) {
  VideoParamPacket v;
  v.channel = get_i32(p + 8);
  v.fourcc = get_u32(p + 12);
  v.width = get_u32(p + 16);
  v.height = get_u32(p + 20);
  v.title = get_text(p + 24, kVideoParamTitleSize);
  v.auth_invite = p[83];
  return v;
}

// A refusal travels as an ordinary parameter packet; channel -2 alone marks it, so a reader must
// look at the channel before using the other fields.
VideoParamPacket VideoParamPacket::refused() {
  VideoParamPacket v;
  v.channel = -2;
  return v;
}

std::array<uint8_t, kDisLinkSize> build_dislink() {
  std::array<uint8_t, kDisLinkSize> b{};
  std::memcpy(&b[0], kDisLinkTag, 7);
  return b;
}

std::vector<uint8_t> build_auth(const uint8_t* payload, size_t n) {
  std::vector<uint8_t> b(kHeadSize + n);
  put_u32(&b[0], kKindAuth);
  put_u32(&b[4], uint32_t(kHeadSize + n));
  // With no payload the pointer may be null and the vector has no element at kHeadSize, so the
  // copy is skipped.
  if (n) std::memcpy(&b[kHeadSize], payload, n);
  return b;
}

std::optional<std::vector<uint8_t>> make_challenge(const uint8_t* source, size_t n) {
  std::vector<uint8_t> out(kAuthMaxPayload);
  // len goes in as the room in the buffer and comes back as the bytes used, which the resize then
  // keeps.
  uint32_t len = uint32_t(out.size());
  if (!CompressData(source, uint32_t(n), out.data(), &len)) return std::nullopt;
  out.resize(len);
  for (auto& b : out) b ^= kChallengeScramble;
  return out;
}

// Undoes the challenge's XOR, unpacks the source, packs it again and applies the answer's own XOR
// value. Gives nullopt when the payload is too long or either packing step fails.
std::optional<std::vector<uint8_t>> answer_challenge(const uint8_t* payload, size_t n) {
  if (n > kAuthMaxPayload) return std::nullopt;
  std::vector<uint8_t> packed(payload, payload + n);
  for (auto& b : packed) b ^= kChallengeScramble;
  std::vector<uint8_t> plain(kChallengeSourceSize);
  uint32_t plain_len = uint32_t(plain.size());
  if (!DecompressData(packed.data(), uint32_t(packed.size()), plain.data(), &plain_len)) return std::nullopt;
  std::vector<uint8_t> again(kAuthMaxPayload);
  uint32_t len = uint32_t(again.size());
  if (!CompressData(plain.data(), plain_len, again.data(), &len)) return std::nullopt;
  again.resize(len);
  for (auto& b : again) b ^= kAnswerScramble;
  return again;
}

// Compares the unpacked bytes, not the packed ones, so the answer need not be packed byte for byte
// as the challenge was.
bool answer_matches(const uint8_t* payload, size_t n, const uint8_t* source, size_t source_n) {
  // Keeps the loop below inside the fixed array packed.
  if (n > kAuthMaxPayload) return false;
  uint8_t packed[kAuthMaxPayload];
  for (size_t i = 0; i < n; ++i) packed[i] = payload[i] ^ kAnswerScramble;
  uint8_t plain[kChallengeSourceSize];
  uint32_t len = sizeof plain;
  if (!DecompressData(packed, uint32_t(n), plain, &len)) return false;
  if (len > source_n) return false;
  return std::memcmp(plain, source, len) == 0;
}

std::array<uint8_t, kHeadSize> build_video_frame_head(bool key, uint32_t data_length) {
  std::array<uint8_t, kHeadSize> b{};
  put_u32(&b[0], key ? kKindVideoKey : kKindVideoOther);
  put_u32(&b[4], data_length);
  return b;
}

// Works in place and is its own inverse: a second call restores the picture, so each picture must
// pass through once per side.
void scramble_picture(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] ^= kPictureScramble;
}

// Positions count from 1 and the end is exclusive. For a record of 3000 bytes, the piece at 1024
// of 1024 bytes gives 1025 and 2049; the last, at 2048 of 952 bytes, gives 2049 and 3001. Each end
// thus equals the next start, and the last is record_length + 1.
SplitHead SplitHead::for_piece(uint32_t start, uint32_t piece, uint32_t record) {
  SplitHead s;
  s.whole_length = uint32_t(kSplitHeadSize) + piece;
  s.start_plus1 = start + 1;
  s.end_plus1 = start + piece + 1;
  s.piece_length = piece;
  s.record_length = record;
  return s;
}

std::array<uint8_t, kSplitHeadSize> SplitHead::build() const {
  std::array<uint8_t, kSplitHeadSize> b{};
  b[3] = 0x90;  // the head is cleared, then byte 3 set
  put_u32(&b[4], whole_length);
  put_u32(&b[8], start_plus1);
  put_u32(&b[12], end_plus1);
  put_u32(&b[16], piece_length);
  put_u32(&b[20], record_length);
  return b;
}

SplitHead SplitHead::parse(const uint8_t* p) {
  SplitHead s;
  s.whole_length = get_u32(p + 4);
  s.start_plus1 = get_u32(p + 8);
  s.end_plus1 = get_u32(p + 12);
  s.piece_length = get_u32(p + 16);
  s.record_length = get_u32(p + 20);
  return s;
}

std::array<uint8_t, kHeadSize> AudioHead::build() const {
  std::array<uint8_t, kHeadSize> b{};
  // The speech kind lands in the lowest byte, where parse reads it; both classifiers accept only 0
  // to 3.
  put_u32(&b[0], kKindAudioBase + speech_kind);
  put_u32(&b[4], payload_length);
  return b;
}

AudioHead AudioHead::parse(const uint8_t* p) {
  AudioHead a;
  a.speech_kind = p[0];
  a.payload_length = get_u32(p + 4);
  return a;
}

}  // namespace vidlink
