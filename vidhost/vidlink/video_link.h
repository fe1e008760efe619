// The video link: every packet that travels between the video server and the
// remote client on one TCP connection, built and read field by field
// (little-endian integers, NUL-padded code page 936 texts). Server and client
// both link this library, so the values that the two ends must share (the
// scramble bytes and the password key) are defined once, here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vidlink {

constexpr uint16_t VideoLinkPort = 1999;

// Kind words (little-endian on the wire: 0xA0000000 is 00 00 00 A0).
constexpr uint32_t kKindVideoOther = 0x80000000u;
constexpr uint32_t kKindVideoKey = 0x80000001u;
constexpr uint32_t kKindAuth = 0xA0000000u;
constexpr uint32_t kKindSplit = 0x90000000u;
constexpr uint32_t kKindAudioBase = 0x70000000u;  // + speech kind 0..3
constexpr uint32_t kKindFrameNo = 0xF0000000u;
constexpr uint32_t kKindFile = 0xE0000000u;

// Speech kinds of an AudioPacket.
enum SpeechKind : uint8_t { kSpeechPcm8 = 0, kSpeechTrueSpeech = 1, kSpeechPacked = 2, kSpeechG729a = 3 };

// Fixed sizes.
constexpr size_t kHeadSize = 8;
constexpr size_t kLoginSize = 40;
constexpr size_t kChannelRequestSize = 204;
constexpr size_t kMessageSize = 156;
constexpr size_t kDisLinkSize = 40;
constexpr size_t kTextSize = 30;
constexpr size_t kTextChars = 22;
constexpr size_t kVideoParamSize = 88;
constexpr size_t kSplitHeadSize = 24;
constexpr size_t kFrameNoSize = 8;
constexpr size_t kFileHeadSize = 24;
constexpr size_t kAuthMaxPayload = 512;
constexpr size_t kAuthMaxSize = kHeadSize + kAuthMaxPayload;  // 520
constexpr size_t kChallengeSourceSize = 512;
constexpr size_t kCodecStateMax = 120;
constexpr size_t kMessageTextSize = 80;
constexpr size_t kVideoParamTitleSize = 30;
// A whole VideoFrame record (head included) stays below this.
constexpr uint32_t kVideoFrameRecordLimit = 331776;
// The server's packet buffer: the longest packet it collects whole.
constexpr uint32_t kServerPacketBuffer = 40960;
// The longest talk payload a client legitimately sends: its backlog of
// gathered speech, packed into a buffer of this size.
constexpr uint32_t kTalkBacklogMax = 2099200;

// The values both ends share. The scramble bytes are combined by exclusive-or
// with every byte they cover.
constexpr uint8_t kChallengeScramble = 0x5A;  // the server's challenge payload
constexpr uint8_t kAnswerScramble = 0xC3;     // the client's answer payload
constexpr uint8_t kPictureScramble = 0x96;    // picture data while scrambling is on
// The key of the password field of the video server's user records (16
// characters; the administration program writes with the same key).
constexpr std::string_view kDefaultUserPasswordKey = "Vq1Lk7Hs2Dw9Rt4X";
static_assert(kDefaultUserPasswordKey.size() == 16);

// The key in force: the value "UserPasswordKey" of section "VidHost" in
// "C:\Vql-Video\VQLSystem.ini" when it holds exactly 16 characters, else the
// default above. Both the server and the administration program call this.
std::string user_password_key();

// The password field of a user record: the password's bytes (at most 16)
// padded with zero bytes, each combined by exclusive-or with the key byte at
// its position. Decoding goes byte by byte, stored byte XOR key byte, and
// ends at the first zero result or after 16 bytes. The administration
// program writes the field and the server reads it.
std::array<uint8_t, 16> encode_password_field(std::string_view password, std::string_view key);
std::string decode_password_field(const uint8_t* field16, std::string_view key);

// MessagePacket command codes.
enum MessageCode : uint16_t {
  MsgServerVersion = 0,
  MsgAudioSend = 1,
  MsgChannelEntry = 2,
  MsgServerInfo = 3,
  MsgTalkStart = 4,
  MsgTalkReply = 5,
  MsgTalkStop = 6,
  MsgAudioCompress = 7,
  MsgGetFile = 8,
  MsgClientList = 9,
  MsgSendSizes = 10,
  MsgRemoteSwitch = 11,
  MsgEvenRate = 12,
  MsgServerKind = 16,
  MsgAuthRequest = 18,
};

// Little-endian field access.
inline void put_u8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void put_i32(uint8_t* p, int32_t v) { put_u32(p, uint32_t(v)); }
inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t get_i32(const uint8_t* p) { return int32_t(get_u32(p)); }

// A text field: the bytes up to the first NUL or the field's end.
std::string get_text(const uint8_t* p, size_t field);
// Writes at most `field` bytes of the code page 936 text s, cut at a whole
// character, and pads the rest with NUL (a text that fills the field carries
// no NUL).
void put_text(uint8_t* p, size_t field, std::string_view s);

// FOURCC as its four characters in order ("wpkz" is the bytes 'w','p','k','z').
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// --- Recognition --------------------------------------------------------

enum class PacketKind {
  Unknown,
  Login,
  ChannelRequest,
  Auth,
  Audio,
  Message,
  DisLink,
  VideoFrame,
  VideoParam,
  Text,
  Split,
  FrameNo,
  File,
};

// What the server's receive side makes of the 8 bytes at its read position,
// tested in its order: login, channel request, auth, audio, message, dis-link.
// whole_size is the packet's whole length as the head declares it (fixed for
// the fixed-size packets); 64 bits, so no declared length can overflow it.
struct HeadInfo {
  PacketKind kind = PacketKind::Unknown;
  uint64_t whole_size = 0;
};
HeadInfo classify_at_server(const uint8_t* head8);
// The client's order: video frame, video parameters, text, audio, dis-link,
// frame number, message, split, file, auth. whole_size as above (for split,
// file and auth the head's own whole length).
HeadInfo classify_at_client(const uint8_t* head8);

// --- Packets ------------------------------------------------------------

struct LoginPacket {
  std::string user;      // at most 16 bytes on the wire
  std::string password;  // at most 16 bytes on the wire
  std::array<uint8_t, kLoginSize> build() const;
  static LoginPacket parse(const uint8_t* p);  // p holds kLoginSize bytes
};

struct ChannelRequest {
  int32_t channel = 0;  // net channel - 1; 17 asks to stop viewing
  uint32_t fourcc = 0;
  int32_t width = 0, height = 0;
  std::array<uint8_t, 12> client_values{};  // [24..36)
  uint32_t codec_state_size = 0;
  std::array<uint8_t, kCodecStateMax> codec_state{};  // [40..160)
  std::array<uint8_t, 44> tail{};                     // [160..204)
  // The three values the server reads inside the codec state.
  int32_t data_rate() const { return get_i32(codec_state.data() + 12); }     // [52]
  int32_t quality() const { return get_i32(codec_state.data() + 16); }       // [56]
  int32_t key_interval() const { return get_i32(codec_state.data() + 20); }  // [60]
  std::array<uint8_t, kChannelRequestSize> build() const;
  static ChannelRequest parse(const uint8_t* p);
};

// A command record. It is kept as its bytes, because the server answers by
// sending back the record it received with some fields replaced.
struct MessagePacket {
  std::array<uint8_t, kMessageSize> bytes{};
  MessagePacket();  // zeroed, tag "egasseM", code 0
  static MessagePacket parse(const uint8_t* p);
  uint16_t code() const { return get_u16(&bytes[8]); }
  void set_code(uint16_t c) { put_u16(&bytes[8], c); }
  uint8_t flag() const { return bytes[10]; }
  void set_flag(uint8_t v) { bytes[10] = v; }
  uint8_t flag2() const { return bytes[11]; }
  void set_flag2(uint8_t v) { bytes[11] = v; }
  uint8_t flag3() const { return bytes[12]; }
  void set_flag3(uint8_t v) { bytes[12] = v; }
  uint8_t sub() const { return bytes[18]; }
  void set_sub(uint8_t v) { bytes[18] = v; }
  uint8_t sub2() const { return bytes[19]; }
  void set_sub2(uint8_t v) { bytes[19] = v; }
  // The six u16 words at 26..38 (i = 0..5); words 0 and 1 are also the two
  // values of MsgSendSizes.
  uint16_t word(int i) const { return get_u16(&bytes[26 + 2 * i]); }
  void set_word(int i, uint16_t v) { put_u16(&bytes[26 + 2 * i], v); }
  // The five i32 at 44..64 (i = 0..4).
  int32_t value(int i) const { return get_i32(&bytes[44 + 4 * i]); }
  void set_value(int i, int32_t v) { put_i32(&bytes[44 + 4 * i], v); }
  std::string text() const { return get_text(&bytes[76], kMessageTextSize); }
  void set_text(std::string_view s) { put_text(&bytes[76], kMessageTextSize, s); }
};

struct TextPacket {
  std::string text;  // its first 22 bytes travel
  std::array<uint8_t, kTextSize> build() const;
  static TextPacket parse(const uint8_t* p);
};

struct VideoParamPacket {
  int32_t channel = 0;  // net channel - 1; -2 after a refused login
  uint32_t fourcc = 0;
  uint32_t width = 0, height = 0;
  std::string title;  // at most 30 bytes travel
  uint8_t auth_invite = 0;  // [83]: 18 invites MsgAuthRequest
  std::array<uint8_t, kVideoParamSize> build() const;
  static VideoParamPacket parse(const uint8_t* p);
  // The form sent after a refused login: channel -2, every other byte 0.
  static VideoParamPacket refused();
};
constexpr uint8_t kAuthInvite = 18;

std::array<uint8_t, kDisLinkSize> build_dislink();

// AuthPacket: head (kind, whole length 8 + n) and n payload bytes.
std::vector<uint8_t> build_auth(const uint8_t* payload, size_t n);
// The challenge payload: the source packed into at most 512 bytes, every
// byte combined with the challenge scramble; nullopt when packing fails.
std::optional<std::vector<uint8_t>> make_challenge(const uint8_t* source, size_t n);
// The client's answer to a challenge payload (at most 512 bytes); nullopt when
// it does not unpack.
std::optional<std::vector<uint8_t>> answer_challenge(const uint8_t* payload, size_t n);
// The server's check of an answer payload: at most 512 bytes, unpacks, and the
// unpacked bytes equal as many leading bytes of the source.
bool answer_matches(const uint8_t* payload, size_t n, const uint8_t* source, size_t source_n);

// VideoFrame head; the data follow.
std::array<uint8_t, kHeadSize> build_video_frame_head(bool key, uint32_t data_length);
void scramble_picture(uint8_t* data, size_t n);  // its own inverse

struct SplitHead {
  uint32_t whole_length = 0;  // 24 + piece length
  uint32_t start_plus1 = 0;
  uint32_t end_plus1 = 0;
  uint32_t piece_length = 0;
  uint32_t record_length = 0;  // the whole VideoFrame record, head included
  // A piece of `piece` bytes starting at `start` of a record of `record` bytes.
  static SplitHead for_piece(uint32_t start, uint32_t piece, uint32_t record);
  std::array<uint8_t, kSplitHeadSize> build() const;
  static SplitHead parse(const uint8_t* p);
  // The record is complete when the piece reaches its end.
  bool completes() const { return end_plus1 > record_length; }
};

struct AudioHead {
  uint8_t speech_kind = kSpeechG729a;
  uint32_t payload_length = 0;
  std::array<uint8_t, kHeadSize> build() const;
  static AudioHead parse(const uint8_t* p);
};

}  // namespace vidlink
