// What the administration program writes, read by the recorder's video
// server: users, rights, time limits, address lists and bandwidth set
// through the real windows, then logins over loopback that the server admits
// or refuses exactly as set.
#include <algorithm>
#include <cstring>

#include "accessdesk/tests/desk_fixture.h"
#include "vidhost/tests/session_fixture.h"

using namespace desktest;
using sessiontest::Bytes;
using sessiontest::cat;
using sessiontest::login_bytes;
using sessiontest::message_bytes;
using sessiontest::request_bytes;

namespace {

Bytes text_packet(const char* t) { return sessiontest::text_bytes(t); }

struct DeskAndServer : sessiontest::SessionServer {
  NetworkLookup lookup{1, 50};  // never asked here
  void SetUp() override {
    vqltest::qt_app();
    SessionServer::SetUp();
  }

  // Logs in and asks for net channel c + 1: the parameters packet when
  // admitted (channel index at [8]), else the refusal text.
  Bytes view(const std::string& user, const std::string& password, int c, plat::net::Socket* keep = nullptr) {
    auto s = connect_client();
    send_all(s, cat({login_bytes(user, password), request_bytes(c)}));
    Bytes head = read_n(s, 5);
    Bytes rest = read_n(s, head == Bytes{'f', 'n', 'I', 'C', 'P'} ? 83 : 25);
    head.insert(head.end(), rest.begin(), rest.end());
    if (keep) *keep = std::move(s);
    return head;
  }
  static bool admitted(const Bytes& b, int c) {
    return b.size() == 88 && std::memcmp(b.data(), "fnICP", 5) == 0 && vidlink::get_i32(b.data() + 8) == c;
  }
  // The audio right of net channels 1, 2 and 4 from the server's channel list.
  std::vector<int> audio_rights(const std::string& user, const std::string& password) {
    auto s = connect_client();
    send_all(s, cat({login_bytes(user, password), message_bytes(vidlink::MsgServerInfo)}));
    read_n(s, 156);  // the version
    std::vector<int> out;
    for (int i = 0; i < 4; ++i) {
      const Bytes e = read_n(s, 156);
      if (e.size() == 156) out.push_back(vidlink::MessagePacket::parse(e.data()).flag2());
    }
    return out;
  }
};

// Unticks channel boxes of the shown page (numbers on the page, 1 to 32).
void untick(const std::array<QCheckBox*, 32>& boxes, std::initializer_list<int> numbers) {
  for (int n : numbers) click(boxes[size_t(n - 1)]);
}

TEST_F(DeskAndServer, TheServerAdmitsAndRefusesExactlyAsTheWindowsSet) {
  Boxes boxes;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    click(form.IPAddrRadioButton);
    // alice: every channel but 2 for viewing, sound on channel 1 only.
    desktest::add_user(form, {"alice", "s3cret", "s3cret", "0", false, [](TUserForm* d) {
                      untick(d->video_boxes, {2});
                      show_tab(d, 1);
                      for (int n = 2; n <= 32; ++n) click(d->audio_boxes[size_t(n - 1)]);
                    }});
    // carol: one minute of viewing.
    desktest::add_user(form, {"carol", "pw", "pw", "1"});
    ASSERT_EQ(form.UserListBox->count(), 2);

    // Address lists: channel 1 from this computer only, channel 4 from
    // another one only; channel 2's list is not in force.
    when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
      EXPECT_EQ(w->mode(), ListMode::Ip);
      click_channel(w, 0, true);
      type_ip(w->IPAddr_zkIP, "127.0.0.1");
      click(w->Append_Button);
      click_channel(w, 3, true);
      type_ip(w->IPAddr_zkIP, "10.0.0.9");
      click(w->Append_Button);
      click_channel(w, 1, false);
      type_ip(w->IPAddr_zkIP, "10.0.0.8");
      click(w->Append_Button);
      click(w->Sure_Button);
    });
    click(form.LimitVisitedButton);
    // Bandwidth: camera 1 at 256 kbit/s.
    when_shown<TNetBreadthForm>([](TNetBreadthForm* w) {
      click(w->rows[0].limit);
      w->rows[0].choice->setFocus();
      QTest::keyClick(w->rows[0].choice, Qt::Key_Down);
      QTest::keyClick(w->rows[0].choice, Qt::Key_Down);
      QTest::keyClick(w->rows[0].choice, Qt::Key_Down);
      click(w->SureButton);
    });
    click(form.NetBreadthButton);
    click(form.SureButton);
    EXPECT_FALSE(form.isVisible());
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();

  // A wrong password, and a name that differs only in case with a wrong one.
  EXPECT_EQ(view("alice", "secret", 0), text_packet("--Invalid Password.\n\r"));
  EXPECT_EQ(view("carol", "s3cret", 0), text_packet("--Invalid Password.\n\r"));
  EXPECT_TRUE(admitted(view("alice", "s3cret", 0), 0));
  // Channel 2 lies outside alice's video mask; carol may see it.
  EXPECT_EQ(view("alice", "s3cret", 1), text_packet("--Can't view camera."));
  EXPECT_TRUE(admitted(view("carol", "pw", 1), 1));
  // Channel 4 is viewed only from 10.0.0.9.
  EXPECT_EQ(view("carol", "pw", 3), text_packet("--untitled view."));
  EXPECT_EQ(audio_rights("alice", "s3cret"), (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(audio_rights("carol", "pw"), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(vidhost::access::read_net_breadth(0), 256u);
  EXPECT_EQ(vidhost::access::read_net_breadth(1), 0u);

  // carol's minute: the server ends the viewing when it is reached.
  plat::net::Socket viewer = connect_client();
  EXPECT_TRUE(admitted(view("carol", "pw", 0, &viewer), 0));
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  run_for(58000);
  EXPECT_EQ(slots_in_use(), 1);
  run_for(3000);
  EXPECT_TRUE(ends(viewer));
}

TEST_F(DeskAndServer, NetworkCardListsAndPasswordProtectionOff) {
  Boxes boxes;
  const std::array<uint8_t, 6> ours = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  vidhost::access::set_mac_lookup_for_test([&](const std::string& ip) -> std::optional<std::array<uint8_t, 6>> {
    if (ip == "127.0.0.1") return ours;
    return std::nullopt;
  });
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    click(form.MacLimitRadioButton);
    desktest::add_user(form, {"dave", "pw", "pw", "0"});
    when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
      EXPECT_EQ(w->mode(), ListMode::Mac);  // the main window's choice
      click_channel(w, 0, true);
      type_mac(w->MacAddr_zkMAC, "02-1a-2b-3c-4d-5e");  // letters become capitals
      click(w->Append_Button);
      click_channel(w, 3, true);
      type_mac(w->MacAddr_zkMAC, "02-1A-2B-3C-4D-5F");
      click(w->Append_Button);
      click(w->Sure_Button);
    });
    click(form.LimitVisitedButton);
    click(form.SureButton);
  }
  EXPECT_TRUE(admitted(view("dave", "pw", 0), 0));
  EXPECT_EQ(view("dave", "pw", 3), text_packet("--untitled view."));
  EXPECT_TRUE(admitted(view("dave", "pw", 1), 1));
  EXPECT_EQ(view("dave", "wrong", 0), text_packet("--Invalid Password.\n\r"));

  // Password protection off: any login is admitted, the lists still hold.
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    EXPECT_TRUE(form.PasswordProtectCheckBox->isChecked());
    EXPECT_TRUE(form.MacLimitRadioButton->isChecked());
    click(form.PasswordProtectCheckBox);
    click(form.SureButton);
  }
  EXPECT_TRUE(admitted(view("nobody", "", 0), 0));
  EXPECT_EQ(view("nobody", "", 3), text_packet("--untitled view."));
  vidhost::access::set_mac_lookup_for_test(nullptr);
}

// MAC limitation chosen with no list in force: a viewer whose adapter
// address cannot be learned (loopback has none, by the system's own look-up)
// is admitted; only a channel whose list is in force refuses it.
TEST_F(DeskAndServer, MacLimitationWithoutAListAdmitsAViewerWhoseAddressIsUnknown) {
  Boxes boxes;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.MacLimitRadioButton);
    click(form.SureButton);
  }
  for (int c : {0, 1, 3}) EXPECT_TRUE(admitted(view("anyone", "", c), c)) << c;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    EXPECT_TRUE(form.MacLimitRadioButton->isChecked());
    when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
      // Channel 2's list in force, empty; channel 4's holding one address.
      click_channel(w, 1, true);
      click_channel(w, 3, true);
      type_mac(w->MacAddr_zkMAC, "02-1A-2B-3C-4D-5E");
      click(w->Append_Button);
      click(w->Sure_Button);
    });
    click(form.LimitVisitedButton);
    click(form.SureButton);
  }
  EXPECT_TRUE(admitted(view("anyone", "", 0), 0));
  EXPECT_EQ(view("anyone", "", 1), text_packet("--untitled view."));
  EXPECT_EQ(view("anyone", "", 3), text_packet("--untitled view."));
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
}

// A list holding values the server passes over (an index past ChannelNum, a
// name that is no index, one with a leading zero): the window shows what the
// server reads, and OK with no edits leaves the server admitting exactly the
// addresses it admitted before, with the stray values gone.
TEST_F(DeskAndServer, OkWithoutEditsKeepsWhatAnAddressListAdmits) {
  const std::string key = "Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList1";
  auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, key, true);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->write_dword("LimitStatus", 1));
  ASSERT_TRUE(k->write_dword("ChannelNum", 1));
  ASSERT_TRUE(k->write_string("IpAddress0", "10.0.0.55"));
  ASSERT_TRUE(k->write_string("IpAddress5", "10.0.0.66"));
  ASSERT_TRUE(k->write_string("IpAddressX", "10.0.0.77"));
  ASSERT_TRUE(k->write_string("IpAddress01", "10.0.0.88"));
  auto server = plat::RegKey::open(plat::RegRoot::LocalMachine, "Software\\Orvn\\VideoServer", true);
  ASSERT_TRUE(server && server->write_dword("LimitVisited", 1));
  struct Case {
    const char* address;
    bool admitted;
  } cases[] = {{"10.0.0.55", true}, {"10.0.0.66", false}, {"10.0.0.77", false}, {"10.0.0.88", false}};
  for (const Case& c : cases) ASSERT_EQ(vidhost::access::check_ip_list(0, c.address), c.admitted) << c.address;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    EXPECT_TRUE(form.IPAddrRadioButton->isChecked());
    when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
      EXPECT_EQ(w->Channel_CheckListBox->item(0)->checkState(), Qt::Checked);
      QStringList shown;
      for (int i = 0; i < w->IPAddr_ListBox->count(); ++i) shown << w->IPAddr_ListBox->item(i)->text();
      EXPECT_EQ(shown, QStringList{"10.0.0.55"});
      click(w->Sure_Button);
    });
    click(form.LimitVisitedButton);
    click(form.SureButton);
    for (const Case& c : cases) EXPECT_EQ(vidhost::access::check_ip_list(0, c.address), c.admitted) << c.address;
    auto names = plat::RegKey::open(plat::RegRoot::LocalMachine, key, false)->value_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ChannelNum", "IpAddress0", "LimitStatus"}));
  }
}

}  // namespace
