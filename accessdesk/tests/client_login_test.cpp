// A user whose name is written in Chinese, added through the administration
// program's real windows, logs in to the recorder's video server on loopback
// from the remote client's own link code: the name is stored in code page
// 936, the text the client sends and the server looks up.
#include <algorithm>

#include "accessdesk/tests/desk_fixture.h"
#include "remoteview/tests/client_fixture.h"

using namespace desktest;

namespace {

struct ChineseNamedUser : clienttest::RemoteviewServer {
  NetworkLookup lookup{1, 50};  // never asked here
  void SetUp() override {
    vqltest::qt_app();
    RemoteviewServer::SetUp();
  }
  std::vector<std::string> stored_names() {
    auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, kUsersKey, false);
    std::vector<std::string> n = k ? k->value_names() : std::vector<std::string>{};
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST_F(ChineseNamedUser, LogsInFromTheRemoteClient) {
  Boxes boxes;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    desktest::add_user(form, {"张三", "pw", "pw", "0"});
    ASSERT_EQ(form.UserListBox->count(), 1);
    EXPECT_EQ(form.UserListBox->item(0)->text(), QString("张三"));
    click(form.SureButton);
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"\xD5\xC5\xC8\xFD", "\xD5\xC5\xC8\xFD:AUDIO"}));

  client->state().user = "张三";
  client->state().password = "pw";
  client->state().keep_login = true;
  connect_camera(1);
  EXPECT_EQ(dialogs.logins, 0);
  EXPECT_FALSE(log_line("--Invalid Password."));
  EXPECT_EQ(client->state().camera_name, "Gate");

  // The program shows the stored name as it was typed, and Edit keeps it.
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    ASSERT_EQ(form.UserListBox->count(), 1);
    EXPECT_EQ(form.UserListBox->item(0)->text(), QString("张三"));
    ASSERT_TRUE(select_user(form, "张三"));
    when_shown<TUserForm>([](TUserForm* d) {
      EXPECT_EQ(d->UserNameEdit->text(), QString("张三"));
      type_into(d->PasswordEdit, "pw2");
      type_into(d->SurePasswordEdit, "pw2");
      click(d->SureButton);
    });
    click(form.ReworkButton);
    click(form.SureButton);
  }
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"\xD5\xC5\xC8\xFD", "\xD5\xC5\xC8\xFD:AUDIO"}));
}

TEST_F(ChineseNamedUser, AWrongPasswordIsRefused) {
  Boxes boxes;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    desktest::add_user(form, {"张三", "pw", "pw", "0"});
    click(form.SureButton);
  }
  client->state().user = "张三";
  client->state().password = "wrong";
  client->state().keep_login = true;
  dialogs.on_login = [](remoteview::LoginFields& f) {
    EXPECT_EQ(f.user, "张三");
    f.password = "pw";
    return true;
  };
  client->state().server_address = "127.0.0.1";
  client->connect_server();
  ASSERT_TRUE(pump_until([&] { return dialogs.logins == 1 && client->state().verified; }));
  EXPECT_TRUE(log_line("--Invalid Password."));
}

// The login's name field holds 16 bytes: a ninth Chinese character (two
// bytes each in code page 936) is not taken, and the name kept logs in.
TEST_F(ChineseNamedUser, ANameStopsAtTheLoginFieldsSixteenBytes) {
  Boxes boxes;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    desktest::add_user(form, {"一二三四五六七八九", "pw", "pw", "0"});
    ASSERT_EQ(form.UserListBox->count(), 1);
    EXPECT_EQ(form.UserListBox->item(0)->text(), QString("一二三四五六七八"));
    click(form.SureButton);
  }
  client->state().user = "一二三四五六七八";
  client->state().password = "pw";
  client->state().keep_login = true;
  connect_camera(1);
  EXPECT_EQ(dialogs.logins, 0);
}

// Two names whose code page 936 bytes differ only in the case of a byte that
// looks like a letter but is the second half of a character (涓丄 is
// e4 b8 81 41, 涓乤 is e4 b8 81 61; both are well-formed UTF-8 too) are two
// users end to end: the window takes both, the registry keeps both, the next
// start lists both, and each logs in to the video server with its own
// password only.
TEST_F(ChineseNamedUser, TwoNamesASecondByteApartAreTwoUsersEndToEnd) {
  const std::string upper = "\xe4\xb8\x81\x41", lower = "\xe4\xb8\x81\x61";
  Boxes boxes;
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    desktest::add_user(form, {"涓丄", "p1", "p1", "0"});
    desktest::add_user(form, {"涓乤", "p2", "p2", "0"});
    ASSERT_EQ(form.UserListBox->count(), 2);
    click(form.SureButton);
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  EXPECT_EQ(stored_names(), (std::vector<std::string>{upper, upper + ":AUDIO", lower, lower + ":AUDIO"}));
  {
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    ASSERT_EQ(form.UserListBox->count(), 2);
    EXPECT_EQ(form.UserListBox->item(0)->text(), QString("涓丄"));
    EXPECT_EQ(form.UserListBox->item(1)->text(), QString("涓乤"));
    click(form.CancelButton);
  }
  const struct {
    std::string name;
    const char* password;
    bool admitted;
  } logins[] = {
      {upper, "p1", true}, {lower, "p2", true}, {upper, "p2", false}, {lower, "p1", false},
  };
  for (const auto& l : logins) {
    SCOPED_TRACE((l.name == upper ? std::string("涓丄/") : std::string("涓乤/")) + l.password);
    auto c = connect_client();
    send_all(c, sessiontest::cat({sessiontest::login_bytes(l.name, l.password), sessiontest::request_bytes(0)}));
    const sessiontest::Bytes head = read_n(c, 5);
    EXPECT_EQ(head == (sessiontest::Bytes{'f', 'n', 'I', 'C', 'P'}), l.admitted);
    EXPECT_EQ(head == (sessiontest::Bytes{'t', 'x', 'e', 'T', 22}), !l.admitted);
  }
}

}  // namespace
