// Golden bytes of every video link packet, and the two receivers' recognition.
#include "vidhost/vidlink/video_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/testing/temp_root.h"

using namespace vidlink;

namespace {

// Pins down the byte layout of the video link by comparing built packets with literal bytes and
// parsing them back. Integers lie low byte first, and short texts are padded with zeros to a fixed
// width. After the packets come the challenge and the picture scramble, then recognition, where
// one 8-byte head goes to both the server's and the client's classifier. Both ends rely on these
// bytes, so changing an expected value here means changing the protocol. The key test at the end
// needs a private drive with an ini file.
template <size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N>& a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}

// Takes ints so that characters and values up to 255 can stand in one list without narrowing
// errors.
std::vector<uint8_t> bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(uint8_t(b));
  return v;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  // Nothing is checked here: the caller must make sure that from + n lies within v.
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

bool all_zero(const std::vector<uint8_t>& v, size_t from, size_t to) {
  // The range is half open, so the byte at to is not looked at.
  for (size_t i = from; i < to; ++i)
    if (v[i] != 0) return false;
  return true;
}

TEST(VideoLinkPackets, LoginPacket) {
  LoginPacket l{"admin", "0123456789abcdef"};  // the password fills its field
  auto b = vec(l.build());
  ASSERT_EQ(b.size(), 40u);
  // The 32 is the length after the head: 40 - 8.
  EXPECT_EQ(slice(b, 0, 8), bytes({'s', 's', 'a', 'P', 32, 0, 0, 0}));
  EXPECT_EQ(slice(b, 8, 6), bytes({'a', 'd', 'm', 'i', 'n', 0}));
  // The user field covers bytes 8 to 23; five letters leave 13 to 23 as zeros.
  EXPECT_TRUE(all_zero(b, 13, 24));
  EXPECT_EQ(b[24], '0');
  EXPECT_EQ(b[39], 'f');
  auto back = LoginPacket::parse(b.data());
  EXPECT_EQ(back.user, "admin");
  // With 16 characters the password has no closing NUL, so parsing must stop at the end of the
  // field.
  EXPECT_EQ(back.password, "0123456789abcdef");
  LoginPacket too_long{"abcdefghijklmnopqrst", ""};
  // Twenty letters are cut to the 16 that the field holds.
  EXPECT_EQ(LoginPacket::parse(too_long.build().data()).user, "abcdefghijklmnop");
}

TEST(VideoLinkPackets, ChannelRequest) {
  ChannelRequest r;
  r.channel = 2;
  r.fourcc = fourcc("MP42");
  r.width = 352;
  r.height = 288;
  put_i32(&r.client_values[0], 15);
  r.codec_state_size = 120;
  // codec_state starts at byte 40 of the packet, so its offset 12 is byte 52.
  put_u32(&r.codec_state[0], 0x534D0003);
  put_u32(&r.codec_state[12], 0x40A77000);  // [52]
  put_i32(&r.codec_state[16], 75);          // [56]
  put_i32(&r.codec_state[20], 8);           // [60]
  // The last byte of the tail is also the last of the packet, 160 + 43 = 203, so this catches a
  // tail that is cut short or shifted.
  r.tail[43] = 0x77;
  auto b = vec(r.build());
  ASSERT_EQ(b.size(), 204u);
  // 196 is 204 less the 8 bytes of the head.
  EXPECT_EQ(slice(b, 0, 12), bytes({'q', 'e', 'R', 'C', 196, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(slice(b, 12, 4), bytes({'M', 'P', '4', '2'}));
  // 352 is 0x160, sent as 0x60, 1, and 288 is 0x120, sent as 0x20, 1.
  EXPECT_EQ(slice(b, 16, 8), bytes({0x60, 1, 0, 0, 0x20, 1, 0, 0}));
  EXPECT_EQ(slice(b, 24, 4), bytes({15, 0, 0, 0}));
  EXPECT_EQ(slice(b, 36, 8), bytes({120, 0, 0, 0, 3, 0, 0x4D, 0x53}));
  EXPECT_EQ(slice(b, 52, 12), bytes({0, 0x70, 0xA7, 0x40, 75, 0, 0, 0, 8, 0, 0, 0}));
  EXPECT_EQ(b[203], 0x77);
  auto back = ChannelRequest::parse(b.data());
  EXPECT_EQ(back.channel, 2);
  EXPECT_EQ(back.codec_state_size, 120u);
  EXPECT_EQ(back.data_rate(), 0x40A77000);
  EXPECT_EQ(back.quality(), 75);
  EXPECT_EQ(back.key_interval(), 8);
  // Building the parsed packet again must give the same bytes, which shows that parsing loses no
  // field, the tail included.
  EXPECT_EQ(vec(back.build()), b);
}

TEST(VideoLinkPackets, MessagePacketFieldsAtTheirOffsets) {
  MessagePacket m;
  m.set_code(MsgClientList);
  m.set_flag(1);
  m.set_flag2(2);
  m.set_flag3(3);
  m.set_sub(4);
  m.set_sub2(255);
  const uint16_t when[6] = {2026, 12, 14, 6, 5, 59};
  for (int i = 0; i < 6; ++i) m.set_word(i, when[i]);
  m.set_value(0, 384);
  m.set_value(1, 288);
  m.set_value(2, 75);
  m.set_value(3, -1);
  m.set_value(4, 8);
  m.set_text("192.168.1.20");
  auto b = vec(m.bytes);
  ASSERT_EQ(b.size(), 156u);
  EXPECT_EQ(slice(b, 0, 13), bytes({'e', 'g', 'a', 's', 's', 'e', 'M', 0, 9, 0, 1, 2, 3}));
  // Bytes 13 to 17, and 20 to 25 below, belong to no field set here and must stay zero.
  EXPECT_TRUE(all_zero(b, 13, 18));
  EXPECT_EQ(slice(b, 18, 2), bytes({4, 255}));
  EXPECT_TRUE(all_zero(b, 20, 26));
  // Six 16-bit words from byte 26 on: 2026 is 0x07EA, so 0xEA comes first.
  EXPECT_EQ(slice(b, 26, 12), bytes({0xEA, 0x07, 12, 0, 14, 0, 6, 0, 5, 0, 59, 0}));
  // Five signed 32-bit values from byte 44 on: 384 is 0x180, and -1 fills its four bytes with
  // 0xFF.
  EXPECT_EQ(slice(b, 44, 20),
            bytes({0x80, 1, 0, 0, 0x20, 1, 0, 0, 75, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 0, 0}));
  EXPECT_EQ(b[76], '1');
  // The text field runs from byte 76 to the end, 80 bytes, of which the address takes 12.
  EXPECT_TRUE(all_zero(b, 76 + 12, 156));
  auto back = MessagePacket::parse(b.data());
  EXPECT_EQ(back.code(), MsgClientList);
  EXPECT_EQ(back.word(0), 2026);
  EXPECT_EQ(back.value(3), -1);
  EXPECT_EQ(back.text(), "192.168.1.20");
  MessagePacket full;
  full.set_text(std::string(90, 'x'));
  // Ninety characters are cut to 80. They fill the field without a NUL, so text() must stop at its
  // end.
  EXPECT_EQ(full.text().size(), 80u);
}

TEST(VideoLinkPackets, TextPacketInvalidPasswordIs22Bytes) {
  TextPacket t{"--Invalid Password.\n\r"};
  auto b = vec(t.build());
  ASSERT_EQ(b.size(), 30u);
  // The length is 22 and includes the NUL: 21 characters and one more.
  EXPECT_EQ(slice(b, 0, 8), bytes({'t', 'x', 'e', 'T', 22, 0, 0, 0}));
  const char want[] = "--Invalid Password.\n\r";  // 21 characters and the NUL
  static_assert(sizeof want == 22);
  EXPECT_EQ(std::memcmp(&b[8], want, 22), 0);
  EXPECT_EQ(TextPacket::parse(b.data()).text, "--Invalid Password.\n\r");
  TextPacket longer{"--0123456789012345678901234"};
  // Of 27 characters 22 remain, and no NUL is among them, so the parser must stop by length.
  EXPECT_EQ(TextPacket::parse(longer.build().data()).text.size(), 22u);
}

TEST(VideoLinkPackets, VideoParamPacketAcceptedAndRefused) {
  VideoParamPacket v;
  v.channel = 3;
  v.fourcc = fourcc("wpkz");
  v.width = 352;
  v.height = 240;
  v.title = "Gate";
  v.auth_invite = kAuthInvite;
  auto b = vec(v.build());
  ASSERT_EQ(b.size(), 88u);
  // The byte written as 'P' has the value 80, which is 88 less the 8 of the head.
  EXPECT_EQ(slice(b, 0, 24), bytes({'f', 'n', 'I', 'C', 'P', 0, 0, 0, 3, 0, 0, 0, 'w', 'p', 'k', 'z', 0x60, 1, 0,
                                    0, 0xF0, 0, 0, 0}));
  EXPECT_EQ(slice(b, 24, 5), bytes({'G', 'a', 't', 'e', 0}));
  EXPECT_TRUE(all_zero(b, 28, 83));
  // auth_invite is the single byte 83, with zeros on both sides.
  EXPECT_EQ(b[83], 18);
  EXPECT_TRUE(all_zero(b, 84, 88));
  auto back = VideoParamPacket::parse(b.data());
  EXPECT_EQ(back.channel, 3);
  EXPECT_EQ(back.fourcc, fourcc("wpkz"));
  EXPECT_EQ(back.title, "Gate");
  EXPECT_EQ(back.auth_invite, 18);

  auto r = vec(VideoParamPacket::refused().build());
  // A refusal carries channel -2, which is 0xFE, 0xFF, 0xFF, 0xFF, and nothing else after it.
  EXPECT_EQ(slice(r, 0, 12), bytes({'f', 'n', 'I', 'C', 'P', 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(all_zero(r, 12, 88));
}

TEST(VideoLinkPackets, DisLinkVideoFrameSplitAudioAndAuthHeads) {
  auto d = vec(build_dislink());
  ASSERT_EQ(d.size(), 40u);
  EXPECT_EQ(slice(d, 0, 8), bytes({'k', 'n', 'i', 'L', 's', 'i', 'D', 0}));
  EXPECT_TRUE(all_zero(d, 8, 40));

  EXPECT_EQ(vec(build_video_frame_head(true, 0x1234)), bytes({1, 0, 0, 0x80, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(vec(build_video_frame_head(false, 5)), bytes({0, 0, 0, 0x80, 5, 0, 0, 0}));

  // Start, piece length and record length go in. The whole length is 4072 + 24 for the head =
  // 4096, the start field 4072 + 1 = 4073 and the end field 4072 + 4072 + 1 = 8145.
  auto s = SplitHead::for_piece(4072, 4072, 10008);
  EXPECT_EQ(vec(s.build()), bytes({0, 0, 0, 0x90, 0x00, 0x10, 0, 0, 0xE9, 0x0F, 0, 0, 0xD1, 0x1F, 0, 0, 0xE8,
                                   0x0F, 0, 0, 0x18, 0x27, 0, 0}));
  auto sb = s.build();
  auto sp = SplitHead::parse(sb.data());
  EXPECT_EQ(sp.whole_length, 4096u);
  EXPECT_EQ(sp.start_plus1, 4073u);
  EXPECT_EQ(sp.end_plus1, 8145u);
  EXPECT_EQ(sp.piece_length, 4072u);
  EXPECT_EQ(sp.record_length, 10008u);

  AudioHead a{kSpeechG729a, 20};
  // The audio length leaves the head out: 20 bytes of payload are sent as 20.
  EXPECT_EQ(vec(a.build()), bytes({3, 0, 0, 0x70, 20, 0, 0, 0}));
  auto ab = a.build();
  EXPECT_EQ(AudioHead::parse(ab.data()).payload_length, 20u);

  const uint8_t payload[3] = {9, 8, 7};
  // The auth length counts the head as well: 3 + 8 = 11.
  EXPECT_EQ(build_auth(payload, 3), bytes({0, 0, 0, 0xA0, 11, 0, 0, 0, 9, 8, 7}));
}

TEST(VideoLinkPackets, SplitPieceCompletesOnlyPastTheRecordEnd) {
  // A record of 100 bytes: a piece whose end field equals 100 does not
  // complete it; the one whose end field is 101 does.
  EXPECT_FALSE(SplitHead::for_piece(0, 99, 100).completes());
  EXPECT_EQ(SplitHead::for_piece(0, 99, 100).end_plus1, 100u);
  EXPECT_TRUE(SplitHead::for_piece(0, 100, 100).completes());
  // The start counts too: 60 + 40 + 1 = 101, which is past 100.
  EXPECT_TRUE(SplitHead::for_piece(60, 40, 100).completes());
}

TEST(VideoLinkPackets, ChallengeAnswerRoundTripBetweenTheEnds) {
  const std::vector<uint8_t> source(512, 0);
  auto challenge = make_challenge(source.data(), source.size());
  ASSERT_TRUE(challenge);
  EXPECT_LE(challenge->size(), 512u);
  auto packet = build_auth(challenge->data(), challenge->size());
  EXPECT_EQ(get_u32(&packet[4]), challenge->size() + 8);
  // The answer is made from the challenge alone; the source is used only by the end that checks
  // it.
  auto answer = answer_challenge(challenge->data(), challenge->size());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer_matches(answer->data(), answer->size(), source.data(), source.size()));
  // The challenge itself is not an answer (the two scrambles differ).
  EXPECT_FALSE(answer_matches(challenge->data(), challenge->size(), source.data(), source.size()));
  // Garbage and over-long answers are refused.
  std::vector<uint8_t> junk(600, 0x11);
  // 513 is one byte over the limit of 512, while the buffer of 600 really holds that many. The 40
  // bytes below are short enough and must fail by their content.
  EXPECT_FALSE(answer_matches(junk.data(), 513, source.data(), source.size()));
  EXPECT_FALSE(answer_matches(junk.data(), 40, source.data(), source.size()));
}

TEST(VideoLinkPackets, PictureScrambleIsItsOwnInverse) {
  std::vector<uint8_t> d = {0, 1, 2, 0xFF};
  scramble_picture(d.data(), d.size());
  // A zero byte turns into the scramble constant itself, as with an exclusive or, and the second
  // pass takes it off again.
  EXPECT_EQ(d[0], kPictureScramble);
  scramble_picture(d.data(), d.size());
  EXPECT_EQ(d, bytes({0, 1, 2, 0xFF}));
}

// One 8-byte head and what each end must make of it. server_size counts only where the server
// knows the kind.
struct HeadCase {
  const char* name;
  std::vector<uint8_t> head;
  PacketKind server;
  // 64 bits wide, because a length of 0xFFFFFFFF plus the 8 of the head would wrap to 7 in 32
  // bits.
  uint64_t server_size;
  PacketKind client;
};

TEST(VideoLinkRecognition, BothReceiversInTheirOrder) {
  // The sizes follow different rules. Login and request have fixed sizes, yet a login head must
  // say 32, while a request is taken even with length 0. An auth length includes the head, so 0x20
  // gives 32; an audio length does not, so 10 gives 18. The message is known by its seven letters,
  // whatever the eighth byte is. The stray case is a login head shifted by one byte, which neither
  // end may accept.
  const std::vector<HeadCase> cases = {
      {"login", bytes({'s', 's', 'a', 'P', 32, 0, 0, 0}), PacketKind::Login, 40, PacketKind::Unknown},
      {"login with another length", bytes({'s', 's', 'a', 'P', 33, 0, 0, 0}), PacketKind::Unknown, 0,
       PacketKind::Unknown},
      {"request", bytes({'q', 'e', 'R', 'C', 0, 0, 0, 0}), PacketKind::ChannelRequest, 204, PacketKind::Unknown},
      {"auth", bytes({0, 0, 0, 0xA0, 0x20, 0, 0, 0}), PacketKind::Auth, 32, PacketKind::Auth},
      {"audio 3", bytes({3, 0, 0, 0x70, 10, 0, 0, 0}), PacketKind::Audio, 18, PacketKind::Audio},
      {"audio 4 is no audio", bytes({4, 0, 0, 0x70, 10, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::Unknown},
      {"audio, huge length", bytes({0, 0, 0, 0x70, 0xFF, 0xFF, 0xFF, 0xFF}), PacketKind::Audio,
       0xFFFFFFFFull + 8, PacketKind::Audio},
      {"message", bytes({'e', 'g', 'a', 's', 's', 'e', 'M', 9}), PacketKind::Message, 156, PacketKind::Message},
      {"dislink", bytes({'k', 'n', 'i', 'L', 's', 'i', 'D', 0}), PacketKind::DisLink, 40, PacketKind::DisLink},
      {"key frame", bytes({1, 0, 0, 0x80, 4, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::VideoFrame},
      {"frame 2 is no frame", bytes({2, 0, 0, 0x80, 4, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::Unknown},
      {"params", bytes({'f', 'n', 'I', 'C', 'P', 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::VideoParam},
      {"text", bytes({'t', 'x', 'e', 'T', 22, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::Text},
      {"text of another length", bytes({'t', 'x', 'e', 'T', 21, 0, 0, 0}), PacketKind::Unknown, 0,
       PacketKind::Unknown},
      {"frame number", bytes({0, 0, 0, 0xF0, 1, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::FrameNo},
      {"split", bytes({0, 0, 0, 0x90, 30, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::Split},
      {"file", bytes({0, 0, 0, 0xE0, 30, 0, 0, 0}), PacketKind::Unknown, 0, PacketKind::File},
      {"stray", bytes({'x', 's', 's', 'a', 'P', 32, 0, 0}), PacketKind::Unknown, 0, PacketKind::Unknown},
  };
  for (const auto& c : cases) {
    auto s = classify_at_server(c.head.data());
    EXPECT_EQ(s.kind, c.server) << c.name;
    if (c.server != PacketKind::Unknown) {
      EXPECT_EQ(s.whole_size, c.server_size) << c.name;
    }
    // Only the kind is compared for the client; the table holds no sizes for it.
    EXPECT_EQ(classify_at_client(c.head.data()).kind, c.client) << c.name;
  }
}

TEST(VideoLinkKeys, UserPasswordKeyDefaultAndSetting) {
  // The temporary root comes first, so that the C: path of the ini file leads into it and not to a
  // real drive.
  vqltest::TempRoot root;
  root.make_drive('C');
  std::filesystem::create_directories(root.path() / "C" / "Vql-Video");
  // No ini file exists yet, so the default key is expected.
  EXPECT_EQ(user_password_key(), std::string(kDefaultUserPasswordKey));
  ASSERT_TRUE(plat::write_private_profile_string("VidHost", "UserPasswordKey", "ABCDEFGHIJKLMNOP",
                                                 "C:\\Vql-Video\\VQLSystem.ini"));
  // The new key shows although the function was called before, so the first result must not be
  // kept.
  EXPECT_EQ(user_password_key(), "ABCDEFGHIJKLMNOP");
  // A key of another length is no key: the default stays.
  ASSERT_TRUE(plat::write_private_profile_string("VidHost", "UserPasswordKey", "short",
                                                 "C:\\Vql-Video\\VQLSystem.ini"));
  EXPECT_EQ(user_password_key(), std::string(kDefaultUserPasswordKey));
}

}  // namespace
