// The client's connection against the server library on loopback: login,
// challenge, pictures whole and split, refused login and relogin, the
// server's disconnect notice, the silence timeout, and a message box that
// holds the parse while pictures keep coming.
#include <gtest/gtest.h>


#include "client_fixture.h"
#include "outside/vcodec/vcodec.h"
#include "vidhost/talkback.h"

using namespace clienttest;

namespace {

// Decodes a run of card pictures (a key picture first) independently of the
// client; the last picture's decoding.
std::vector<uint8_t> decode_run_alone(const std::vector<Bytes>& run, int w, int h) {
  auto* hic = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_WPKZ, vcodec::ICMODE_FASTDECOMPRESS);
  EXPECT_NE(hic, nullptr);
  vcodec::BitmapInfoHeader in{}, out{};
  in.biWidth = out.biWidth = w;
  in.biHeight = out.biHeight = h;
  in.biBitCount = out.biBitCount = 24;
  in.biCompression = vcodec::FOURCC_WPKZ;
  out.biCompression = vcodec::BI_RGB;
  out.biSizeImage = uint32_t(w * h * 3);
  std::vector<uint8_t> pic(size_t(w * h * 3));
  EXPECT_EQ(vcodec::ICDecompressBegin(hic, &in, &out), vcodec::ICERR_OK);
  for (size_t i = 0; i < run.size(); ++i) {
    in.biSizeImage = uint32_t(run[i].size());
    EXPECT_EQ(vcodec::ICDecompress(hic, i == 0 ? 0 : vcodec::ICDECOMPRESS_NOTKEYFRAME, &in, run[i].data(), &out,
                                   pic.data()),
              vcodec::ICERR_OK);
  }
  vcodec::ICClose(hic);
  return pic;
}

// Decodes a card picture independently of the client.
std::vector<uint8_t> decode_alone(const Bytes& data, int w, int h) { return decode_run_alone({data}, w, h); }

TEST_F(RemoteviewServer, LogsInAnswersTheChallengeAndShowsTheCardPicture) {
  connect_camera(1);
  EXPECT_TRUE(log_line("连接主机:"));
  EXPECT_TRUE(log_line("成功."));
  EXPECT_EQ(client->state().camera_name, "Gate");
  EXPECT_EQ(client->display().depth(), 24);  // a card stream decodes to 24 bits
  EXPECT_TRUE(client->model().menu[item::kAudioMenu].enabled);
  CardPictures cam;
  bool key = false;
  const Bytes first = cam.next(true, &key);
  ASSERT_TRUE(key);
  fill(1, 1, chunk("00db", first));
  ASSERT_TRUE(pump_until([&] { return client->model().has_picture; }));
  // The decoded picture is the same as an independent decode of the bytes.
  const auto alone = decode_alone(first, 352, 288);
  ASSERT_EQ(client->display().decoded_size(), alone.size());
  EXPECT_EQ(0, std::memcmp(client->display().decoded(), alone.data(), alone.size()));
  // 352 wide: never enlarged through Zoom; stretched to the area's size.
  EXPECT_FALSE(client->model().picture.enlarged);
  EXPECT_EQ(client->model().picture.width, 384);
  EXPECT_EQ(client->model().picture.height, 288);
  // The channel entries named the camera items.
  EXPECT_EQ(client->model().menu[item::camera(1)].caption, "Gate");
  EXPECT_EQ(client->model().menu[item::camera(2)].caption, "Yard");
}

TEST_F(RemoteviewServer, LargePicturesArriveInSplitPiecesAndAreRebuilt) {
  connect_camera(1);
  CardPictures cam(1000, 4000000);
  bool key = false;
  Bytes big = cam.next(true, &key);
  // Make sure the picture needs several pieces of the server's split size.
  ASSERT_GT(big.size(), 1024u);
  fill(1, 1, chunk("00db", big));
  ASSERT_TRUE(pump_until([&] { return client->model().has_picture; }));
  EXPECT_EQ(0, std::memcmp(client->display().decoded(), decode_alone(big, 352, 288).data(), 352 * 288 * 3));
  bool split_seen = false;
  for (int i = 0; i < 5 && !split_seen; ++i) split_seen = client->model().packet_status.find("视频包") != std::string::npos;
  EXPECT_TRUE(split_seen);
}

TEST_F(RemoteviewServer, ARefusedLoginOpensTheLoginDialogAndLogsInAgain) {
  set_switch("UsePassword", 1);
  add_user("guard", "secret", 0, 0xFFFFFFFF);
  client->state().user = "guard";
  client->state().password = "wrong";
  client->state().keep_login = true;
  dialogs.on_login = [](LoginFields& f) {
    EXPECT_EQ(f.user, "guard");
    f.password = "secret";
    return true;
  };
  client->state().server_address = "127.0.0.1";
  client->connect_server();
  ASSERT_TRUE(pump_until([&] { return dialogs.logins == 1 && client->state().verified; }));
  EXPECT_TRUE(log_line("--Invalid Password."));
  ASSERT_TRUE(pump_until([&] { return client->timer_on(kLinkTimer); }));
  EXPECT_EQ(client->state().camera_name, "Gate");
}

// The server's log lines that say a login was refused.
int refused_logins() {
  int n = 0;
  for (const auto& l : vidhost::log_lines()) n += l.find("User validate error.") != std::string::npos;
  return n;
}

// With passwords on and "保存口令" left unticked, what the user typed serves
// every reconnect the window makes by itself; the login dialog asks once,
// and shows its fields empty when it is opened again.
TEST_F(RemoteviewServer, TheTypedNameAndPasswordServeEveryReconnectOfTheWindow) {
  set_switch("UsePassword", 1);
  add_user("guard", "pw", 0, 0xFFFFFFFF);
  dialogs.on_login = [](LoginFields& f) {
    EXPECT_FALSE(f.keep);
    f.user = "guard";
    f.password = "pw";
    return true;
  };
  dialogs.on_compression = [](CompressionFields&) { return true; };
  client->options().record_disk = "M:";
  client->state().server_address = "127.0.0.1";
  client->connect_server();  // without a name: refused, the dialog asks
  ASSERT_TRUE(pump_until([&] { return client->state().verified && client->timer_on(kLinkTimer); }));
  ASSERT_EQ(dialogs.logins, 1);
  ASSERT_EQ(refused_logins(), 1);
  auto connects = [&] {
    int n = 0;
    for (const auto& l : client->model().log) n += l.find("成功.") != std::string::npos;
    return n;
  };
  struct Case {
    const char* reconnect;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a camera", [&] { client->command(item::camera(2)); }},
      {"a picture size", [&] { client->command(item::size(3)); }},
      {"the compression dialog's OK", [&] { client->command(item::kCompress); }},
      {"a recording's start", [&] { client->command(item::kRecordStart); }},
      {"a recording's next file", [&] {
         client->options().record_time = 1;
         run_for(61000, 200);
       }},
      {"a relink after silence", [&] { run_for(12000, 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reconnect);
    const int before = connects();
    c.make();
    ASSERT_TRUE(pump_until([&] { return connects() > before && client->state().verified && client->timer_on(kLinkTimer); }));
    EXPECT_EQ(dialogs.logins, 1);
    EXPECT_EQ(refused_logins(), 1);
  }
  EXPECT_TRUE(client->recording());
  // The login dialog opened by the user shows its fields forgotten.
  dialogs.on_login = [](LoginFields& f) {
    EXPECT_EQ(f.user, "");
    EXPECT_EQ(f.password, "");
    return false;
  };
  client->command(item::kLogin);
  EXPECT_EQ(dialogs.logins, 2);
}

// A relink the server refuses brings the login dialog; while it asks, the
// window makes no connection of its own, and cancelled, it makes none after.
TEST_F(RemoteviewServer, WhileTheLoginDialogAsksTheWindowMakesNoConnection) {
  set_switch("UsePassword", 1);
  add_user("guard", "pw", 0, 0xFFFFFFFF);
  client->state().user = "guard";
  client->state().password = "pw";
  client->state().keep_login = true;
  connect_camera(1);
  add_user("guard", "new", 0, 0xFFFFFFFF);  // the site's password changes
  auto attempts = [&] {
    int n = 0;
    for (const auto& l : client->model().log) n += l.find("连接主机:") != std::string::npos;
    return n;
  };
  int while_asked = -1;
  dialogs.on_login = [&](LoginFields&) {
    const int before = attempts();
    run_for(10000, 100);  // ten seconds with the dialog open
    while_asked = attempts() - before;
    return false;
  };
  // No pictures: the link is taken for dead and relinked, with the old password.
  ASSERT_TRUE(pump_until([&] { return dialogs.logins == 1; }));
  EXPECT_EQ(while_asked, 0);
  EXPECT_EQ(refused_logins(), 1);
  const int after = attempts();
  run_for(70000, 500);
  EXPECT_EQ(attempts(), after) << "the window relinked after the dialog was cancelled";
  EXPECT_EQ(refused_logins(), 1);
  EXPECT_FALSE(client->socket_open());
}

// A typed name or password with a character code page 936 does not hold is
// refused by the server, never taken for the stored one that has a '?' in
// its place; the login dialog then takes the right one.
TEST_F(RemoteviewServer, ANameOrPasswordTheCodePageDoesNotHoldNeverMatchesOneWithAQuestionMark) {
  struct Case {
    const char *stored_user, *typed_user, *stored_password, *typed_password;
  };
  for (const Case& c : {Case{"guard", "guard", "x?", "x\U0001F600"}, Case{"a?", "a\U0001F6AA", "pw", "pw"}}) {
    SCOPED_TRACE(std::string(c.typed_user) + " / " + c.typed_password);
    set_switch("UsePassword", 1);
    add_user(c.stored_user, c.stored_password, 0, 0xFFFFFFFF);
    dialogs.logins = 0;
    client->state().user = c.typed_user;
    client->state().password = c.typed_password;
    client->state().keep_login = true;
    dialogs.on_login = [&](LoginFields& f) {
      f.user = c.stored_user;
      f.password = c.stored_password;
      return true;
    };
    client->state().server_address = "127.0.0.1";
    client->connect_server();
    ASSERT_TRUE(pump_until([&] { return dialogs.logins == 1 && client->state().verified; }));
    EXPECT_EQ(client->state().user, c.stored_user);
    client->disconnect_server();
  }
}

TEST_F(RemoteviewServer, SilenceBeyondTheTimeoutReconnects) {
  connect_camera(1);
  const int before = client->state().retries;
  // No pictures: after TimeOut (10 s) the link is taken for dead.
  run_for(12000, 500);
  EXPECT_TRUE(log_line("系统认为超时!"));
  EXPECT_EQ(client->state().retries, before + 1);
  // The reconnection came with the next second.
  ASSERT_TRUE(pump_until([&] { return client->timer_on(kLinkTimer); }));
}

// A message box opened while a packet is handled (the talk slot granted on a
// machine without sound input) holds the parse while the message loop runs
// inside it: the pictures that keep coming fill the receive ring, and the rest
// waits in the socket. Neither that nor the box's time (longer than TimeOut)
// ends the link; after the box the parse and the reading go on, the pictures
// with them.
TEST_F(RemoteviewServer, ABoxThatHoldsTheParseNeitherEndsNorTimesOutTheLink) {
  const NoSoundInput no_sound_input;
  connect_camera(1);
  CardPictures cam(1, 4000000);
  auto picture = [&] {
    bool key = false;
    fill(1, 1, chunk("00db", cam.next(true, &key)));
  };
  picture();
  ASSERT_TRUE(pump_until([&] { return client->model().has_picture; }));
  bool held = false, held_to_the_end = false;
  plat::set_message_box_answerer([&](std::string_view text, std::string_view, unsigned) {
    boxes.emplace_back(text);
    // The box is open: the loop runs inside it, pictures keep coming.
    held = pump_until([&] {
      picture();
      return client->reading_held();
    }, 60, 40);
    for (int t = 0; t < 15000; t += 100) {
      picture();
      turn(100);
    }
    held_to_the_end = client->reading_held();
    client->model().has_picture = false;
    return plat::IDOK;
  });
  client->command(item::kTalk);
  ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes, std::vector<std::string>{"初始化声卡错误！"});
  EXPECT_TRUE(held) << "the ring never filled";
  EXPECT_TRUE(held_to_the_end);
  // The pictures go on, and so does the reading.
  ASSERT_TRUE(pump_until([&] {
    picture();
    return client->model().has_picture && !client->reading_held();
  }));
  EXPECT_FALSE(log_line("接收缓冲已满!"));
  EXPECT_FALSE(log_line("系统认为超时!"));
  EXPECT_TRUE(client->socket_open());
  EXPECT_FALSE(client->state().user_disconnect);
  EXPECT_EQ(client->state().retries, 0);
  EXPECT_TRUE(client->timer_on(kLinkTimer));
  EXPECT_FALSE(client->timer_on(kReLinkTimer));
  // The failed talk start gave the slot back and shows no talk.
  ASSERT_TRUE(pump_until([] { return vidhost::talkback::talker() == vidhost::kTalkerNone; }));
  EXPECT_EQ(client->model().menu[item::kTalk].caption, "发话");
  EXPECT_FALSE(client->model().status_red);
}

// After a box that held the parse for seconds, what waited in the ring and
// the socket is not played: the first picture the window shows after it is
// the newest one the server sent (decoded from the newest key picture on),
// and the link was kept throughout.
TEST_F(RemoteviewServer, AfterABoxTheWindowShowsTheNewestPictureNotTheOnesThatWaited) {
  const NoSoundInput no_sound_input;
  connect_camera(1);
  // A key picture every fifth.
  CardPictures cam(1000, 4000000);
  std::vector<Bytes> since_key;  // the pictures from the newest key picture on
  int sent = 0;
  auto picture = [&] {
    bool key = false;
    Bytes p = cam.next(sent++ % 5 == 0, &key);
    fill(1, 1, chunk(key ? "00db" : "00dc", p));
    if (key) since_key.clear();
    since_key.push_back(std::move(p));
  };
  picture();
  ASSERT_TRUE(pump_until([&] { return client->model().has_picture; }));
  const uint32_t size = client->display().decoded_size();
  std::vector<uint8_t> before_box;
  bool box_over = false;
  std::vector<uint8_t> first_after_box;
  client->set_listener([&] {
    const uint8_t* d = client->display().decoded();
    if (!box_over || !first_after_box.empty() || std::equal(d, d + size, before_box.begin())) return;
    first_after_box.assign(d, d + size);
  });
  // The server has sent the viewer every picture of its newest run (from
  // the newest key picture on): the client holds them all.
  auto server_sent_all = [&] {
    auto& a = vidhost::app();
    for (auto& sl : a.slots) {
      std::lock_guard lk(sl.mu);
      if (!sl.in_use) continue;
      std::lock_guard alk(a.mu);
      const auto& info = a.pictures[size_t(vidhost::record_index(1, 1))];
      return sl.key_serial_seen == info.key_serial && sl.next_picture >= info.stored &&
             sl.send_position[0] >= sl.send_length[0];
    }
    return false;
  };
  plat::set_message_box_answerer([&](std::string_view text, std::string_view, unsigned) {
    boxes.emplace_back(text);
    before_box.assign(client->display().decoded(), client->display().decoded() + size);
    // Seconds with the box open, the pictures coming; then until the
    // server has sent them all.
    for (int t = 0; t < 6800; t += 100) {
      picture();
      turn(100);
    }
    EXPECT_EQ(since_key.size(), 4u);  // the newest run: a key picture and three others
    EXPECT_TRUE(pump_until(server_sent_all));
    box_over = true;
    return plat::IDOK;
  });
  client->command(item::kTalk);
  ASSERT_TRUE(pump_until([&] { return box_over; }));
  // Nothing more is sent: what the window shows first is what it shows last.
  ASSERT_TRUE(pump_until([&] { return !first_after_box.empty(); }));
  const auto newest = decode_run_alone(since_key, 352, 288);
  ASSERT_EQ(newest.size(), size_t(size));
  EXPECT_TRUE(first_after_box == newest) << "an older picture was shown first";
  run_for(2000);
  EXPECT_EQ(0, std::memcmp(client->display().decoded(), newest.data(), newest.size()));
  EXPECT_TRUE(client->socket_open());
  EXPECT_EQ(client->state().retries, 0);
  client->set_listener(nullptr);
}

TEST_F(RemoteviewServer, TheUsersDisconnectStopsReconnection) {
  connect_camera(1);
  client->command(item::kDisconnect);
  EXPECT_FALSE(client->socket_open());
  run_for(3000, 500);
  EXPECT_FALSE(client->timer_on(kReLinkTimer));
  EXPECT_FALSE(client->socket_open());
}

TEST_F(RemoteviewServer, ACameraOfTheOtherServerKindReportsTheLibrarysInitialisationError) {
  client->state().server_address = "127.0.0.1";
  client->state().camera = 3;
  client->connect_server();
  ASSERT_TRUE(pump_until([&] { return client->state().verified; }));
  // The server names no camera in its answer: the name stays empty.
  EXPECT_EQ(client->state().camera_name, "");
  ASSERT_TRUE(pump_until([&] { return log_line("初始化错误!"); }));
  EXPECT_FALSE(client->sdk_linked());
}

TEST_F(RemoteviewServer, CommandsWithoutAConnectionSayTheLinkIsDown) {
  client->state().verified = true;
  client->command(item::kLight);
  EXPECT_EQ(client->model().log.back(), "TCP未连接中!");
}

}  // namespace
