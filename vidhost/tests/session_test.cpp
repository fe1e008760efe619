// Client sessions on real loopback TCP: login, channel requests and their
// refusals, commands, the viewing notices to the recorder, the time limits
// and the slot limit.
#include "vidhost/tests/session_fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

using namespace sessiontest;

namespace {

using vidlink::MessagePacket;

Bytes expected_text(const char* t) { return text_bytes(t); }

MessagePacket as_message(const Bytes& b) {
  EXPECT_EQ(b.size(), vidlink::kMessageSize);
  MessagePacket m;
  if (b.size() == vidlink::kMessageSize) m = MessagePacket::parse(b.data());
  return m;
}

TEST_F(SessionServer, LoginRequestAndServerInfoInOneWrite) {
  auto c = connect_client();
  send_all(c, cat({login_bytes("viewer", "pw"), request_bytes(0), message_bytes(vidlink::MsgServerInfo)}));

  // The accepted VideoParamPacket, byte for byte.
  Bytes want(88, 0);
  std::memcpy(want.data(), "fnICP", 5);
  want[8] = 0;                                 // channel index 0
  std::memcpy(want.data() + 12, "wpkz", 4);    // a card stream, not recompressed
  want[16] = 352 & 0xFF, want[17] = 352 >> 8;  // the option record's size
  want[20] = 288 & 0xFF, want[21] = 288 >> 8;
  std::memcpy(want.data() + 24, "Gate", 4);
  want[83] = 18;
  EXPECT_EQ(read_n(c, 88), want);

  const MessagePacket version = as_message(read_n(c, 156));
  EXPECT_EQ(version.code(), vidlink::MsgServerVersion);
  EXPECT_EQ(version.flag(), 0);
  EXPECT_EQ(version.text(), "V2.1.2");
  const char* titles[] = {"Gate", "Yard", "Other", "Hall"};
  for (int i = 0; i < 4; ++i) {
    const MessagePacket e = as_message(read_n(c, 156));
    EXPECT_EQ(e.code(), vidlink::MsgChannelEntry);
    EXPECT_EQ(e.flag(), 1);   // may view
    EXPECT_EQ(e.flag2(), 0);  // may not hear: passwords are off
    EXPECT_EQ(e.flag3(), 1);
    EXPECT_EQ(e.word(0), i + 1);
    EXPECT_EQ(e.value(0), 0);
    EXPECT_EQ(e.text(), titles[i]);
  }
  EXPECT_TRUE(quiet(c, 5));
  EXPECT_TRUE(pump_until([&] { return viewing_posts(1, 11) == 1; }));
  EXPECT_TRUE(log_has("User(viewer) validate pass."));
  {
    ClientSlot& s = app().slots[0];
    std::lock_guard lk(s.mu);
    EXPECT_TRUE(s.logged_in);
    EXPECT_EQ(s.channel, 0);
    EXPECT_EQ(s.width, 384);
    EXPECT_EQ(s.height, 288);
    EXPECT_EQ(s.codec_state_size, 120);
    EXPECT_EQ(s.data_rate, 64000);
    EXPECT_EQ(s.quality, 80);
    EXPECT_EQ(s.key_interval, 12);
  }
}

TEST_F(SessionServer, RefusedLoginGetsTextRefusedParametersAndTheEnd) {
  set_switch("UsePassword", 1);
  add_user("viewer", "right", 0, 0xFFFFFFFF);
  auto c = connect_client();
  send_all(c, cat({login_bytes("viewer", "wrong-password"), request_bytes(0)}));
  EXPECT_EQ(read_n(c, 30), expected_text("--Invalid Password.\n\r"));
  Bytes refused(88, 0);
  std::memcpy(refused.data(), "fnICP", 5);
  vidlink::put_i32(refused.data() + 8, -2);
  EXPECT_EQ(read_n(c, 88), refused);
  Bytes rest;
  EXPECT_TRUE(ends(c, &rest));
  EXPECT_TRUE(rest.empty());  // the request after the refusal is not served
  EXPECT_TRUE(log_has("User validate error."));
  EXPECT_FALSE(log_contains("wrong-password"));
  EXPECT_EQ(viewing_posts(1, 11), 0);
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
}

// Requests that are refused: the text sent, then the end of the stream.
TEST_F(SessionServer, RefusedRequestsTable) {
  set_switch("UsePassword", 1);
  add_user("two", "pw", 0, 0x0000000D);  // net channels 1, 3 and 4
  auto ip = plat::RegKey::open(plat::RegRoot::LocalMachine,
                               std::string(access::kServerKey) + "\\IpAddrListGroup\\IpList4", true);
  ASSERT_TRUE(ip);
  ip->write_dword("LimitStatus", 1);
  ip->write_dword("ChannelNum", 1);
  ip->write_string("IpAddress0", "10.0.0.1");
  set_switch("LimitVisited", 1);
  struct Case {
    int32_t c;
    const char* text;  // nullptr: closed without a text
    const char* log;
  } cases[] = {
      {17, "--Invalid Camera.", "--Invalid Camera."},  // the client's way to stop viewing
      {16, "--Invalid Camera.", "--Invalid Camera."},
      {-1, "--Invalid Camera.", "--Invalid Camera."},
      {5, "--Invalid Camera.", "--Invalid Camera."},   // not served
      {1, "--Can't view camera.", "--Can't view camera."},
      {3, "--untitled view.", "127.0.0.1 try view camera4."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c);
    clear_log();
    auto c = connect_client();
    send_all(c, cat({login_bytes("two", "pw"), request_bytes(k.c)}));
    EXPECT_EQ(read_n(c, 30), expected_text(k.text));
    EXPECT_TRUE(ends(c));
    EXPECT_TRUE(log_has(k.log));
    EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  }
  // A network-card list in force on camera 1: a loopback peer has no adapter
  // address, so it is not on the list.
  set_switch("NetCardLimitVisited", 1);
  {
    auto mac = plat::RegKey::open(plat::RegRoot::LocalMachine,
                                  std::string(access::kServerKey) + "\\NetCardAddrListGroup\\NetCardList1", true);
    ASSERT_TRUE(mac);
    mac->write_dword("LimitStatus", 1);
    mac->write_dword("ChannelNum", 1);
    const uint8_t listed[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(mac->write_binary("NetCardAddress0", listed, sizeof listed));
  }
  {
    auto c = connect_client();
    send_all(c, cat({login_bytes("two", "pw"), request_bytes(0)}));
    EXPECT_EQ(read_n(c, 30), expected_text("--untitled view."));
    EXPECT_TRUE(ends(c));
    EXPECT_TRUE(log_has("127.0.0.1 try view camera1."));
  }
  // Before any login: closed without a word.
  auto c = connect_client();
  send_all(c, request_bytes(0));
  Bytes rest;
  EXPECT_TRUE(ends(c, &rest));
  EXPECT_TRUE(rest.empty());
  run_for(200, 20);
  EXPECT_EQ(viewing_posts(1, 11), 0);
}

TEST_F(SessionServer, OtherServerKindGetsServerKindAndNoParameters) {
  auto c = connect_client();
  send_all(c, cat({login_bytes("v", ""), request_bytes(2), message_bytes(vidlink::MsgServerInfo)}));
  Bytes want(156, 0);
  std::memcpy(want.data(), "egasseM", 7);
  want[8] = 16;
  want[18] = 5;
  want[19] = 7;
  EXPECT_EQ(read_n(c, 156), want);
  // Next comes the answer to MsgServerInfo: no VideoParamPacket between.
  EXPECT_EQ(as_message(read_n(c, 156)).code(), vidlink::MsgServerVersion);
  EXPECT_TRUE(pump_until([&] { return viewing_posts(1, 13) == 1; }));
}

TEST_F(SessionServer, ViewingNoticesFollowTheLastViewer) {
  auto a = connect_client();
  send_all(a, cat({login_bytes("a", ""), request_bytes(0)}));
  EXPECT_EQ(read_n(a, 88).size(), 88u);
  auto b = connect_client();
  send_all(b, cat({login_bytes("b", ""), request_bytes(0)}));
  EXPECT_EQ(read_n(b, 88).size(), 88u);
  EXPECT_TRUE(pump_until([&] { return viewing_posts(1, 11) == 2; }));

  a.close();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  run_for(200, 20);
  EXPECT_EQ(viewing_posts(0, 11), 0);
  b.close();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  EXPECT_TRUE(pump_until([&] { return viewing_posts(0, 11) == 1; }));

  // A viewer that switches channels ends the old channel's stream when
  // nobody else watches it; the new channel is announced.
  auto c = connect_client();
  send_all(c, cat({login_bytes("c", ""), request_bytes(1)}));
  EXPECT_EQ(read_n(c, 88).size(), 88u);
  send_all(c, request_bytes(3));
  EXPECT_EQ(vidlink::VideoParamPacket::parse(read_n(c, 88).data()).channel, 3);
  EXPECT_TRUE(pump_until([&] { return viewing_posts(1, 14) == 1; }));
  EXPECT_TRUE(pump_until([&] { return viewing_posts(0, 12) == 1; }));
  // Asking for the same channel again ends nothing.
  send_all(c, request_bytes(3));
  EXPECT_EQ(read_n(c, 88).size(), 88u);
  EXPECT_EQ(viewing_posts(0, 14), 0);
  c.close();
  EXPECT_TRUE(pump_until([&] { return viewing_posts(0, 14) == 1; }));
}

TEST_F(SessionServer, TimeLimitAndLoginDeadlineOnVirtualTime) {
  set_switch("UsePassword", 1);
  add_user("limited", "pw", 90000, 0xFFFFFFFF);
  add_user("free", "pw", 0, 0xFFFFFFFF);
  auto limited = connect_client();
  send_all(limited, cat({login_bytes("limited", "pw"), request_bytes(0)}));
  EXPECT_EQ(read_n(limited, 88).size(), 88u);
  auto unlimited = connect_client();
  send_all(unlimited, cat({login_bytes("free", "pw"), request_bytes(1)}));
  EXPECT_EQ(read_n(unlimited, 88).size(), 88u);
  auto idle = connect_client();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 3; }));

  // 29 s: everyone is still there.
  run_for(29000);
  EXPECT_EQ(slots_in_use(), 3);
  // Past 30 s the connection that never logged in is closed.
  run_for(1500);
  EXPECT_TRUE(ends(idle));
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 2; }));
  // 59 s: 90,000 ms is one whole minute; not yet reached.
  run_for(28000);
  EXPECT_EQ(slots_in_use(), 2);
  // At one minute the limited viewer is closed; the other stays.
  run_for(1500);
  EXPECT_TRUE(ends(limited));
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  run_for(120000, 1000);
  EXPECT_EQ(slots_in_use(), 1);
  EXPECT_TRUE(quiet(unlimited, 3));
}

TEST_F(SessionServer, OneTalkerAtATime) {
  auto a = connect_client();
  send_all(a, cat({login_bytes("a", ""), message_bytes(vidlink::MsgTalkStart)}));
  MessagePacket r = as_message(read_n(a, 156));
  EXPECT_EQ(r.code(), vidlink::MsgTalkReply);
  EXPECT_EQ(r.flag(), 1);
  auto b = connect_client();
  send_all(b, cat({login_bytes("b", ""), message_bytes(vidlink::MsgTalkStart)}));
  r = as_message(read_n(b, 156));
  EXPECT_EQ(r.code(), vidlink::MsgTalkReply);
  EXPECT_EQ(r.flag(), 0);
  EXPECT_TRUE(log_has("User well talk,but channel busy."));
  // A stop from a client that does not talk changes nothing.
  send_all(b, message_bytes(vidlink::MsgTalkStop));
  run_for(200, 20);
  EXPECT_EQ(app().talker.load(), 0);
  send_all(a, message_bytes(vidlink::MsgTalkStop));
  ASSERT_TRUE(pump_until([&] { return app().talker.load() == kTalkerNone; }));
  // The worker frees the channel before it writes the log line.
  EXPECT_TRUE(pump_until([&] { return log_has("User stop talk."); }));
  send_all(b, message_bytes(vidlink::MsgTalkStart));
  EXPECT_EQ(as_message(read_n(b, 156)).flag(), 1);
  // The talker leaves: the channel is free again.
  b.close();
  EXPECT_TRUE(pump_until([&] { return app().talker.load() == kTalkerNone; }));
}

TEST_F(SessionServer, SeventeenthClientIsClosed) {
  std::vector<plat::net::Socket> clients;
  // One at a time: the listening socket's backlog is short. Each logs in
  // (passwords are off) and views a channel, so that none gives way to a
  // newcomer.
  for (int i = 0; i < 16; ++i) {
    clients.push_back(connect_client());
    send_all(clients.back(), cat({login_bytes("user" + std::to_string(i), ""), request_bytes(0)}));
    ASSERT_TRUE(pump_until([&] { return slots_in_use() == i + 1; }));
  }
  ASSERT_TRUE(pump_until([&] {
    return std::all_of(app().slots.begin(), app().slots.end(), [](ClientSlot& s) {
      std::lock_guard lk(s.mu);
      return s.logged_in && s.channel == 0;
    });
  }));
  auto extra = connect_client();
  Bytes rest;
  EXPECT_TRUE(ends(extra, &rest));
  EXPECT_TRUE(rest.empty());
  // The slots are taken lowest first: the first client leaves, a new one
  // gets slot 0.
  clients[0].close();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 15; }));
  auto again = connect_client();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 16; }));
  std::lock_guard lk(app().slots[0].mu);
  EXPECT_TRUE(app().slots[0].in_use);
}

TEST_F(SessionServer, RemoteSwitchNeedsAChannelAndTheUnlockRight) {
  set_switch("UsePassword", 1);
  add_user("keeper", "pw", 0, 0xFFFFFFFF, 0, 1);
  add_user("guest", "pw", 0, 0xFFFFFFFF, 0, 0);
  const plat::LParam ch2 = plat::LParam((2u << 24));
  // Before any channel: nothing happens.
  auto g = connect_client();
  send_all(g, cat({login_bytes("guest", "pw"), message_bytes(vidlink::MsgRemoteSwitch, 1, 1),
                   message_bytes(vidlink::MsgRemoteSwitch, 0, 2), request_bytes(1)}));
  EXPECT_EQ(read_n(g, 88).size(), 88u);
  EXPECT_EQ(control_posts(plat::LParam(1u << 24) | 1), 0);
  // Viewing net channel 2: the light switches; the lock needs the right.
  send_all(g, cat({message_bytes(vidlink::MsgRemoteSwitch, 1, 1), message_bytes(vidlink::MsgRemoteSwitch, 0, 2)}));
  EXPECT_TRUE(pump_until([&] { return control_posts(ch2 | 1) == 1; }));
  run_for(200, 20);
  EXPECT_EQ(control_posts(ch2 | 3), 0);
  auto k = connect_client();
  send_all(k, cat({login_bytes("keeper", "pw"), request_bytes(1), message_bytes(vidlink::MsgRemoteSwitch, 0, 2)}));
  EXPECT_EQ(read_n(k, 88).size(), 88u);
  EXPECT_TRUE(pump_until([&] { return control_posts(ch2 | 3) == 1; }));
  EXPECT_TRUE(log_has("Open lock."));
  // The guest switched the light on: it goes off when the guest leaves.
  g.close();
  EXPECT_TRUE(pump_until([&] { return control_posts(ch2 | 2) == 1; }));
}

TEST_F(SessionServer, ChallengeOnlyForAViewerAndItsAnswerVerifies) {
  auto c = connect_client();
  send_all(c, cat({login_bytes("v", ""), message_bytes(vidlink::MsgAuthRequest)}));
  EXPECT_TRUE(quiet(c, 10));
  send_all(c, cat({request_bytes(0), message_bytes(vidlink::MsgAuthRequest)}));
  EXPECT_EQ(read_n(c, 88).size(), 88u);
  const Bytes head = read_n(c, 8);
  ASSERT_EQ(head.size(), 8u);
  EXPECT_EQ(vidlink::get_u32(head.data()), vidlink::kKindAuth);
  const uint32_t whole = vidlink::get_u32(head.data() + 4);
  ASSERT_GT(whole, 8u);
  ASSERT_LE(whole, 520u);
  const Bytes payload = read_n(c, whole - 8);
  {
    std::lock_guard lk(app().slots[0].mu);
    EXPECT_FALSE(app().slots[0].verified);
  }
  // A wrong answer does not verify; the right one does.
  Bytes junk(40, 0x11);
  send_all(c, vidlink::build_auth(junk.data(), junk.size()));
  run_for(200, 20);
  {
    std::lock_guard lk(app().slots[0].mu);
    EXPECT_FALSE(app().slots[0].verified);
  }
  const auto answer = vidlink::answer_challenge(payload.data(), payload.size());
  ASSERT_TRUE(answer);
  send_all(c, vidlink::build_auth(answer->data(), answer->size()));
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lk(app().slots[0].mu);
    return app().slots[0].verified;
  }));
}

TEST_F(SessionServer, ClientListSendSizesAndSoundSwitch) {
  set_switch("UsePassword", 1);
  add_user("ears", "pw", 0, 0xFFFFFFFF, 0x1);
  auto a = connect_client();
  send_all(a, cat({login_bytes("ears", "pw"), request_bytes(0)}));
  EXPECT_EQ(read_n(a, 88).size(), 88u);
  auto b = connect_client();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 2; }));
  Bytes sizes = message_bytes(vidlink::MsgSendSizes);
  vidlink::put_u16(sizes.data() + 26, 700);
  vidlink::put_u16(sizes.data() + 28, 2048);
  send_all(a, cat({sizes, message_bytes(vidlink::MsgAudioSend, 1), message_bytes(vidlink::MsgClientList)}));
  const MessagePacket first = as_message(read_n(a, 156));
  const MessagePacket second = as_message(read_n(a, 156));
  EXPECT_EQ(first.code(), vidlink::MsgClientList);
  EXPECT_EQ(first.flag(), 1);
  EXPECT_EQ(first.sub(), 1);
  EXPECT_EQ(first.sub2(), 0);
  EXPECT_EQ(first.word(0), 2026);
  EXPECT_EQ(first.word(3), 10);
  EXPECT_EQ(first.value(0), 384);
  EXPECT_EQ(first.value(2), 80);
  EXPECT_EQ(first.value(3), 64000);
  EXPECT_EQ(first.value(4), 12);
  EXPECT_EQ(first.text(), "127.0.0.1");
  EXPECT_EQ(second.sub(), 2);
  EXPECT_EQ(second.sub2(), 255);  // views nothing
  {
    std::lock_guard lk(app().slots[0].mu);
    EXPECT_EQ(app().slots[0].speech_threshold, 700);
    EXPECT_EQ(app().slots[0].split_size, 2048);
    EXPECT_TRUE(app().slots[0].speech_on);
  }
  EXPECT_TRUE(log_has("Set Audio Value"));
  EXPECT_TRUE(log_has("User request start audio send."));
  send_all(a, message_bytes(vidlink::MsgAudioSend, 0));
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lk(app().slots[0].mu);
    return !app().slots[0].speech_on;
  }));
}

TEST_F(SessionServer, CommandsBeforeLoginCloseAndPackingModesAreKept) {
  // A command before login ends the connection without an answer.
  {
    auto c = connect_client();
    send_all(c, message_bytes(vidlink::MsgServerInfo));
    Bytes rest;
    EXPECT_TRUE(ends(c, &rest));
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  }
  auto c = connect_client();
  send_all(c, login_bytes("v", ""));
  struct Case {
    uint8_t flag, sub;
    uint8_t mode;
    const char* log;
  } cases[] = {
      {0, 1, 0, "Cancel Audio compress."},
      {1, 1, 1, "DSP Audio Compress."},
      {1, 0, 2, "Zip Audio Compress."},
      {1, 7, 2, "Zip Audio Compress."},
  };
  for (const Case& k : cases) {
    clear_log();
    send_all(c, message_bytes(vidlink::MsgAudioCompress, k.flag, k.sub));
    EXPECT_TRUE(pump_until([&] { return log_has(k.log); })) << k.log;
    std::lock_guard lk(app().slots[0].mu);
    EXPECT_EQ(app().slots[0].speech_packing, k.mode);
  }
  // Codes the server does not act on change nothing and answer nothing.
  for (uint16_t code : {0, 2, 5, 8, 12, 13, 16, 17, 19, 500})
    send_all(c, message_bytes(code, 1, 1));
  EXPECT_TRUE(quiet(c, 10));
  EXPECT_EQ(slots_in_use(), 1);
}

// With recompression on, card streams and the server's own compression both
// go out as "mp42"; a kind the server does not serve is closed without a word.
struct RecompressingServer : SessionServer {
  std::vector<uint16_t> picture = std::vector<uint16_t>(384 * 288, 0x7BEF);
  const char* recompress_option() override { return "1"; }
  void adjust_records(std::vector<VideoOptionRecord>& r) override {
    r[1].kind = 1;  // net channel 2: the server compresses the host's pictures
    r[1].picture = picture.data();
    r[3].kind = 3;  // net channel 4: no kind the server serves
  }
};

TEST_F(RecompressingServer, ParametersByKind) {
  struct Case {
    int32_t c;
    const char* fourcc;
    uint32_t width, height;
  } cases[] = {
      {0, "mp42", 352, 288},  // card stream, recompressed: the record's size
      {1, "mp42", 384, 288},  // own compression: the slot's size
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c);
    auto c = connect_client();
    send_all(c, cat({login_bytes("v", ""), request_bytes(k.c)}));
    const Bytes b = read_n(c, 88);
    ASSERT_EQ(b.size(), 88u);
    const auto p = vidlink::VideoParamPacket::parse(b.data());
    EXPECT_EQ(p.channel, k.c);
    EXPECT_EQ(p.fourcc, vidlink::get_u32(reinterpret_cast<const uint8_t*>(k.fourcc)));
    EXPECT_EQ(p.width, k.width);
    EXPECT_EQ(p.height, k.height);
    EXPECT_EQ(p.auth_invite, 18);
  }
  auto c = connect_client();
  send_all(c, cat({login_bytes("v", ""), request_bytes(3)}));
  Bytes rest;
  EXPECT_TRUE(ends(c, &rest));
  EXPECT_TRUE(rest.empty());
}

}  // namespace

namespace {

// The recorder names its cameras in UTF-8; the link carries code page 936:
// the channel entries hold the title whole (the server keeps 49 bytes), the
// video parameters' 30-byte title is cut at a whole character.
TEST_F(SessionServer, CameraTitlesTravelInCodePage936CutAtAWholeCharacter) {
  auto gates = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "门";
    return s;
  };
  struct Case {
    std::string title;   // as the recorder holds it
    std::string entry;   // the channel entry's text, read back as UTF-8
    std::string param;   // the video parameters' title, read back as UTF-8
  };
  const Case cases[] = {
      {"大门 2", "大门 2", "大门 2"},
      {gates(15), gates(15), gates(15)},            // fills the 30 bytes exactly
      {"1" + gates(16), "1" + gates(16), "1" + gates(14)},  // 29 bytes: no half character
      {gates(30), gates(24), gates(15)},            // the server keeps 48 of 49 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Set_NetServer_Option(1, 1, 1, c.title.c_str());
    auto cl = connect_client();
    send_all(cl, cat({login_bytes("viewer", "pw"), request_bytes(0), message_bytes(vidlink::MsgServerInfo)}));
    const Bytes param = read_n(cl, 88);
    ASSERT_EQ(param.size(), 88u);
    const auto p = vidlink::VideoParamPacket::parse(param.data());
    EXPECT_EQ(p.title, plat::utf8_to_cp936(c.param));
    EXPECT_EQ(plat::cp936_to_utf8(p.title), c.param);
    EXPECT_EQ(as_message(read_n(cl, 156)).text(), "V2.1.2");
    const MessagePacket e = as_message(read_n(cl, 156));
    EXPECT_EQ(e.word(0), 1);
    EXPECT_EQ(plat::cp936_to_utf8(e.text()), c.entry);
    cl.close();
    ASSERT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  }
}

}  // namespace
