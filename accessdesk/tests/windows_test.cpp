// The administration program's windows on the offscreen platform, driven with
// QTest clicks and keys, checked by what a site sees: the registry, the boxes
// shown, the messages posted to the applet and the recorder, and a second
// copy of the real program.

#include <atomic>
#include <filesystem>
#include <fstream>

#include "accessdesk/tests/desk_fixture.h"
#include "platform/launch.h"
#include "platform/qt/message_pump.h"
#include "platform/registry.h"
#include "platform/testing/nbstat_responder.h"
#include "platform/testing/temp_root.h"
#include "vidhost/vidlink/video_link.h"

using namespace desktest;
using plat::RegKey;
using plat::RegRoot;

namespace {

// A computer on loopback that answers node-status queries as its adapter
// 00-1C-42-9A-0B-7E, or stays silent; it counts the queries.
class NodeStatusResponder {
 public:
  // A reply is a list of datagrams, so silence is an empty list. The counter goes up before that
  // choice, so a query that gets no reply is still counted.
  explicit NodeStatusResponder(bool answer)
      : udp_([this, answer](const vqltest::Bytes& q) {
          ++queries_;
          if (!answer) return std::vector<vqltest::Bytes>{};
          return std::vector<vqltest::Bytes>{vqltest::node_status_answer(q, 2, {0x00, 0x1C, 0x42, 0x9A, 0x0B, 0x7E})};
        }) {}
  uint16_t port() const { return udp_.port(); }
  int queries() const { return queries_; }

 private:
  // Declared ahead of udp_ because members are built in declaration order and destroyed in
  // reverse: the counter exists before the responder that calls the lambda and outlives it.
  std::atomic<int> queries_{0};
  vqltest::UdpResponder udp_;
};

// GoogleTest builds a new fixture for each test, so a test starts with its own temporary root and
// an empty record of shown boxes. The lookup here is for tests that never search; those that do
// bring their own NetworkLookup.
struct Windows : ::testing::Test {
  QApplication& app = vqltest::qt_app();
  vqltest::TempRoot root;
  Boxes boxes;
  NetworkLookup lookup{1, 100};  // a port nobody answers on

  RegKey users() { return *RegKey::open(RegRoot::LocalMachine, kUsersKey, true); }
  // A value that is not stored comes back as an empty vector, so tests use empty() to say "not
  // written" and must check the size before reading at an offset.
  std::vector<uint8_t> value(const std::string& name) {
    return users().read_binary(name).value_or(std::vector<uint8_t>{});
  }
  std::filesystem::path store() { return root.path() / "registry" / "HKEY_LOCAL_MACHINE.reg"; }
  // Reads in binary mode so that comparisons are byte for byte. When the file does not exist the
  // result is an empty string, so a search for text that must not be there also holds before the
  // first save.
  std::string store_bytes() {
    std::ifstream in(store(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Users written as the program would have left them.
  void site_users(std::initializer_list<std::pair<const char*, const char*>> list) {
    // Goes through UserAdmin itself, so the records have the coding and layout the windows expect.
    // Load comes first so that users and flags already in the store are carried into the Save.
    UserAdmin a;
    a.Load();
    for (auto [name, password] : list) {
      // The channel set lives in the admin object, not in the fields given to AddUser, so it is
      // filled again before each user. The fields are name, password, minutes as text and the
      // remote unlock right.
      a.channels.set_all();
      a.AddUser({name, password, "3", false});
    }
    // ASSERT needs a function that returns void, and a failure here leaves only this helper; the
    // calling test goes on and fails at its own checks.
    ASSERT_TRUE(a.Save(nullptr));
  }
  // A record holds eight little 16-bit channel words from byte 20 on, so k runs from 0 to 7 and
  // the last word ends at byte 36, the record's size. Channel c is bit (c - 1) % 16 of word (c -
  // 1) / 16. The vector must already be known to hold 36 bytes, as nothing is checked here.
  static uint16_t mask(const std::vector<uint8_t>& v, int k) { return vidlink::get_u16(v.data() + 20 + 2 * k); }
  // Rows are read from top to bottom, so comparing the result also checks the order in which the
  // list shows them.
  static std::vector<std::string> items(QListWidget* l) {
    std::vector<std::string> out;
    for (int r = 0; r < l->count(); ++r) out.push_back(l->item(r)->text().toStdString());
    return out;
  }
};

// Follows one user from the dialog to the registry. The new user sits only in the form's table
// until the main window's OK, which writes two values: one under the name and one under the name
// with ":AUDIO".
TEST_F(Windows, ANewUserGetsEveryChannelAndIsSavedByOk) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  EXPECT_FALSE(form.PasswordProtectCheckBox->isChecked());  // nothing stored yet
  EXPECT_TRUE(form.NoneLimitRadioButton->isChecked());
  EXPECT_EQ(form.UserListBox->currentRow(), -1);
  // The callback has to be registered before the click that opens the dialog, because the dialog
  // runs inside that click: the click returns only once the dialog has closed, and the list can be
  // checked straight after it.
  when_shown<TUserForm>([](TUserForm* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Add User");
    EXPECT_TRUE(d->UserNameEdit->isEnabled());
    EXPECT_EQ(d->LookTimeEdit->text().toStdString(), "0");
    for (QCheckBox* c : d->video_boxes) EXPECT_TRUE(c->isChecked());
    type_into(d->UserNameEdit, "Ann");
    type_into(d->PasswordEdit, "s3cret");
    type_into(d->SurePasswordEdit, "s3cret");
    // The field already holds "0". The x is dropped and the 5 joins the zero, giving "05", which
    // must still count as five minutes when saved.
    QTest::keyClicks(d->LookTimeEdit, "x5");  // only digits are taken
    EXPECT_EQ(d->LookTimeEdit->text().toStdString(), "05");
    click(d->SureButton);
  });
  click(form.NewUserButton);
  EXPECT_EQ(items(form.UserListBox), (std::vector<std::string>{"Ann"}));
  EXPECT_TRUE(value("Ann").empty());  // nothing written before OK
  click(form.PasswordProtectCheckBox);
  click(form.SureButton);
  EXPECT_FALSE(form.isVisible());
  const auto user = value("Ann");
  const auto audio = value("Ann:AUDIO");
  // The size is asserted, not just expected, because the reads below go to fixed offsets and would
  // run past a shorter vector.
  ASSERT_EQ(user.size(), 36u);
  ASSERT_EQ(audio.size(), 36u);
  // The time limit is stored in milliseconds: 5 minutes x 60 x 1000 = 300000. The same four bytes
  // of the audio record carry the remote unlock right instead.
  EXPECT_EQ(vidlink::get_u32(user.data() + 16), 300000u);
  EXPECT_EQ(vidlink::get_u32(audio.data() + 16), 0u);  // remote unlock off
  // With all boxes ticked, the eight words of 16 bits cover 128 channels, for video in the first
  // record and for audio in the second.
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(mask(user, k), 65535);
    EXPECT_EQ(mask(audio, k), 65535);
  }
  // The box started clear, so one click turned it on and OK wrote 1. The limitation was left at
  // none, and its flag is written as 0 rather than left out.
  EXPECT_EQ(ReadServerFlag(kServerKey, "UsePassword"), 1u);
  EXPECT_EQ(ReadServerFlag(kServerKey, "LimitVisited"), 0u);
  // The password is stored coded, and no box ever showed it.
  EXPECT_EQ(store_bytes().find("s3cret"), std::string::npos);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Windows, RefusedNamesAndPasswords) {
  site_users({{"Bob", "b"}});
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  // Registry names ignore case: bob would share Bob's values.
  desktest::add_user(form, {"bob", "x", "x"});
  EXPECT_TRUE(boxes.has("Video Server User Manager: Username duplicated!"));
  // The ending is compared without regard to case. A user named "eve:AUDIO" would take the
  // registry value that holds the audio record of a user named "eve".
  desktest::add_user(form, {"eve:Audio", "x", "x"});
  EXPECT_TRUE(boxes.has("A user name may not end in \":AUDIO\"."));
  boxes.shown.clear();
  desktest::add_user(form, {"", "x", "x"});  // nothing said
  EXPECT_TRUE(boxes.shown.empty());
  // Passwords that differ keep the dialog open.
  when_shown<TUserForm>([this](TUserForm* d) {
    type_into(d->UserNameEdit, "Cy");
    type_into(d->PasswordEdit, "one");
    type_into(d->SurePasswordEdit, "two");
    click(d->SureButton);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(boxes.has("The PIN doesn't match with the confirm PIN."));
    QTest::keyClick(d, Qt::Key_Escape);
  });
  click(form.NewUserButton);
  // None of the four attempts so far reached the list: duplicate, reserved ending, empty name and
  // differing passwords.
  EXPECT_EQ(items(form.UserListBox), (std::vector<std::string>{"Bob"}));
  EXPECT_EQ(store_bytes().find("eve"), std::string::npos);
  // Characters code page 936 cannot hold are refused as they are typed, in
  // the name and in the password, each time with a message; what the fields
  // keep is stored whole.
  const std::string refused =
      "Video Server User Manager: A user name or password can hold only characters of code page 936 "
      "(Simplified Chinese); this one cannot be stored.";
  boxes.shown.clear();
  when_shown<TUserForm>([&](TUserForm* d) {
    type_into(d->UserNameEdit, "한국");
    // Pending events run before the check, so that a message still waiting in the queue is counted
    // too. The text of two refused characters gives one message, not two.
    QApplication::processEvents();
    EXPECT_EQ(d->UserNameEdit->text().toStdString(), "");
    EXPECT_EQ(boxes.shown, std::vector<std::string>{refused});
    type_into(d->UserNameEdit, "Eve");
    type_into(d->PasswordEdit, "pw");
    // Text composed by an input method arrives as a commit event and not as key presses, so this
    // takes another way into the field than typing does. The refusal must hold there as well, and
    // must drop only the new character and keep "pw".
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("국"));
    QApplication::sendEvent(d->PasswordEdit, &commit);
    QApplication::processEvents();
    EXPECT_EQ(d->PasswordEdit->text().toStdString(), "pw");
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{refused, refused}));
    type_into(d->SurePasswordEdit, "pw");
    click(d->SureButton);
  });
  click(form.NewUserButton);
  EXPECT_EQ(items(form.UserListBox), (std::vector<std::string>{"Bob", "Eve"}));
  click(form.SureButton);
  // Decoding the stored record shows that the refused character left no trace in it. The count
  // below shows that neither OK brought up a further message.
  EXPECT_EQ(DecodeUserPassword(value("Eve").data()), "pw");
  EXPECT_EQ(boxes.shown.size(), 2u);
}

// A name that begins or ends with a blank, or is blanks only, cannot be
// told from another or from none: it is refused with a message and nothing
// is added; the same name without its blanks is taken, and blanks inside a
// name stay.
TEST_F(Windows, NamesWithBlanksAtTheirEdgesAreRefused) {
  // Runs the refused and accepted names through one form, so an accepted name stays in the table
  // while the later ones are tried, and a wrongly added one would show in the final list.
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  const std::string said = "Video Server User Manager: A user name may not begin or end with a blank.";
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {" ", false},    {"   ", false},  {"tr ", false},   {" tr", false},
      {"\xE3\x80\x80", false},  // an ideographic space alone
      {"张三\xE3\x80\x80", false}, {"tr", true},  {"t r", true},  {"张 三", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    // Cleared for each name so that the comparison below is exact: one message for a refused name,
    // none for an accepted one.
    boxes.shown.clear();
    desktest::add_user(form, {c.name, "pw", "pw"});
    EXPECT_EQ(boxes.shown, c.taken ? std::vector<std::string>{} : std::vector<std::string>{said});
  }
  // The list is sorted, not in order of entry: "tr" was added before "t r", but a blank sorts
  // ahead of the letter r.
  EXPECT_EQ(items(form.UserListBox), (std::vector<std::string>{"t r", "tr", "张 三"}));
  click(form.SureButton);
  EXPECT_EQ(users().value_names().size(), 6u);  // three users, each with its audio record
  EXPECT_FALSE(value("tr").empty());
  EXPECT_FALSE(value("t r").empty());
}

// Edits one of two users over several pages and both tabs, then edits again and cancels. What is
// saved at the end must be the first edit alone, with the other user still there.
TEST_F(Windows, EditKeepsTheNameAndPagesKeepTheirTicks) {
  site_users({{"Cat", "old"}, {"Dan", "d"}});
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  // Nothing selected: Edit does nothing.
  click(form.ReworkButton);
  // Asserted because the edit button does nothing without a selection, and the callback registered
  // next would then wait for a dialog that never comes.
  ASSERT_TRUE(select_user(form, "Cat"));
  when_shown<TUserForm>([](TUserForm* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Edit User");
    // The name is the key under which both registry values are stored, so an edit shows it but
    // does not let it be changed.
    EXPECT_FALSE(d->UserNameEdit->isEnabled());
    EXPECT_EQ(d->UserNameEdit->text().toStdString(), "Cat");
    EXPECT_EQ(d->PasswordEdit->text().toStdString(), "old");
    EXPECT_EQ(d->PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->LookTimeEdit->text().toStdString(), "3");
    type_into(d->PasswordEdit, "new");
    type_into(d->SurePasswordEdit, "new");
    type_into(d->LookTimeEdit, "10");
    // A page holds 32 channels, so page 3 starts at (3 - 1) x 32 + 1 = 65, and box i on it stands
    // for channel 65 + i.
    click(d->pages_->button(3));
    EXPECT_EQ(d->video_boxes[0]->text().toStdString(), "65");
    click(d->video_boxes[5]);  // channel 70
    show_tab(d, 1);
    click(d->audio_boxes[31]);  // channel 96
    // The pages share one set of boxes, which are relabelled on a change of page. Box 5 was just
    // cleared as channel 70; on page 1 it is channel 6 and must show that channel's own tick, and
    // back on page 3 the cleared state must return.
    click(d->pages_->button(1));
    EXPECT_EQ(d->video_boxes[5]->text().toStdString(), "6");
    EXPECT_TRUE(d->video_boxes[5]->isChecked());
    click(d->pages_->button(3));
    EXPECT_FALSE(d->video_boxes[5]->isChecked());
    EXPECT_FALSE(d->audio_boxes[31]->isChecked());
    // The user was set up without the right, so this one click grants it, and the audio record
    // must hold 1 after the save.
    click(d->RemoteOpenLockCheckBox);
    click(d->SureButton);
  });
  click(form.ReworkButton);
  // Edited again and cancelled: the table stays as it was.
  const auto rows = form.admin().rows();
  when_shown<TUserForm>([](TUserForm* d) {
    EXPECT_EQ(d->page(), 1);  // every showing starts on page 1
    type_into(d->PasswordEdit, "zzz");
    click(d->video_boxes[0]);
    click(d->CancelButton);
  });
  // A double click on a row opens the same dialog as the edit button. Item rectangles are in
  // viewport coordinates, so the event goes to the viewport and not to the list widget.
  QTest::mouseDClick(form.UserListBox->viewport(), Qt::LeftButton, Qt::NoModifier,
                     form.UserListBox->visualItemRect(form.UserListBox->currentItem()).center());
  EXPECT_EQ(form.admin().rows(), rows);
  click(form.SureButton);
  const auto user = value("Cat");
  const auto audio = value("Cat:AUDIO");
  // 10 minutes x 60000 = 600000 milliseconds.
  EXPECT_EQ(vidlink::get_u32(user.data() + 16), 600000u);
  // Channel 70 gives (70 - 1) / 16 = 4 with 5 left over, so only that bit is missing. The audio
  // line does the same for 96: 95 / 16 = 5 with 15 left over. Neither change may show up in the
  // other record.
  EXPECT_EQ(mask(user, 4), 65535 & ~(1 << 5));  // channel 70: word 4, bit 5
  EXPECT_EQ(mask(audio, 5), 65535 & ~(1 << 15));  // channel 96: word 5, bit 15
  EXPECT_EQ(vidlink::get_u32(audio.data() + 16), 1u);
  // A second UserAdmin reads the store afresh, so the password is checked as it was saved, not as
  // the form still holds it in memory.
  UserAdmin check;
  check.Load();
  UserFields f;
  ASSERT_TRUE(check.BeginEdit("Cat", &f));
  EXPECT_EQ(f.password, "new");
  EXPECT_EQ(value("Dan").size(), 36u);
}

TEST_F(Windows, DeletingTheOnlyUserDeletesBothValuesOnOk) {
  site_users({{"Eve", "e"}});
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  click(form.DeleteButton);  // nothing selected: nothing happens
  EXPECT_EQ(form.UserListBox->count(), 1);
  ASSERT_TRUE(select_user(form, "Eve"));
  click(form.DeleteButton);
  EXPECT_EQ(form.UserListBox->count(), 0);
  // Deleting takes the user out of the window's table only; the stored record stays until OK.
  EXPECT_EQ(value("Eve").size(), 36u);
  click(form.SureButton);
  // OK has to remove values as well as write them. If the audio value were left behind, it would
  // be a record without a user.
  EXPECT_TRUE(value("Eve").empty());
  EXPECT_TRUE(value("Eve:AUDIO").empty());
  EXPECT_TRUE(users().value_names().empty());
}

// Each way of leaving starts with a new form and pending changes of three kinds: a user added, a
// switch turned and a stored user deleted. Comparing the whole file catches a write of any of
// them, and even a rewrite with the same settings in another layout.
TEST_F(Windows, CancelEscapeAndTheCloseButtonWriteNothing) {
  site_users({{"Fay", "f"}});
  const std::string before = store_bytes();
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    desktest::add_user(form, {"Gil", "g", "g"});
    click(form.PasswordProtectCheckBox);
    ASSERT_TRUE(select_user(form, "Fay"));
    click(form.DeleteButton);
    if (way == 0) click(form.CancelButton);
    if (way == 1) QTest::keyClick(&form, Qt::Key_Escape);
    if (way == 2) form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(store_bytes(), before);
  }
}

// The form loads while the store is good, and the file is damaged only afterwards. So the form
// holds correct settings that it may write once the file can be used again, unlike a form that was
// opened on a damaged file.
TEST_F(Windows, ASaveThatFailsIsReportedAndLeavesTheStore) {
  site_users({{"Hal", "h"}});
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  desktest::add_user(form, {"Ida", "i", "i"});
  {
    // Appends a key line without its closing bracket, which is enough to make the save refuse the
    // file.
    std::ofstream out(store(), std::ios::app | std::ios::binary);
    out << "[broken\n";
  }
  const std::string broken = store_bytes();
  click(form.SureButton);
  // The window stays open after a failed save, so the pending changes are not lost and OK can be
  // pressed again.
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(boxes.has("The settings could not be saved; nothing was written:"));
  EXPECT_EQ(store_bytes(), broken);
  // Mended, OK saves everything.
  std::filesystem::remove(store());
  // With the file gone, this OK has to write the whole table. Hal was stored only in the removed
  // file, so finding him again shows that more than the changes is written.
  click(form.SureButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(value("Hal").size(), 36u);
  EXPECT_EQ(value("Ida:AUDIO").size(), 36u);
}

// Settings that cannot be read (an empty file, a damaged one, a switch that
// guards the server stored as another type than its number) show as off:
// the window says so over itself, and none of its OK buttons writes them
// over; Cancel still closes it.
TEST_F(Windows, AccessSettingsThatCannotBeReadAreSaidAndNeverWrittenOver) {
  // The site's settings with password protection on.
  site_users({{"Hal", "h"}});
  {
    // Turns the switch on in the stored file, so that the text "UsePassword"=dword:00000001 is
    // there for the cases below to replace.
    UserAdmin a;
    a.Load();
    a.flags.use_password = true;
    ASSERT_TRUE(a.Save(nullptr));
  }
  const std::string intact = store_bytes();
  std::string damaged = intact;
  // The two stray bytes go in just ahead of the value's name, which spoils that one line and
  // leaves the rest readable; hence the count of 1 in the expected reason.
  const size_t at = damaged.find("\"UsePassword\"");
  ASSERT_NE(at, std::string::npos);
  damaged.insert(at, "\x01\xfe");
  // The switches as another writer (wreg set ... sz 1) may leave them.
  auto replaced = [&](const std::string& line, const std::string& by) {
    // Works on a copy of the intact file, so the cases do not build on each other. EXPECT is used
    // because ASSERT cannot stand in a lambda that returns a string; a line that is not found is
    // reported and the text comes back unchanged.
    std::string t = intact;
    const size_t p = t.find(line);
    EXPECT_NE(p, std::string::npos) << line;
    if (p != std::string::npos) t.replace(p, line.size(), by);
    return t;
  };
  const std::string server = "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer";
  const std::string file = store().string();
  // In each case, bytes is the complete file to put in place and why is the exact reason the
  // message must give in its brackets: the file for damage as a whole, the key and value for a
  // wrong type. The last case adds a list key for one camera, so the per-camera switches are
  // checked as well as the server's.
  const struct {
    const char* what;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"empty", "", file + ": the file is empty"},
      {"damaged", damaged, file + ": 1 damaged line"},
      {"password protection stored as \"1\"",
       replaced("\"UsePassword\"=dword:00000001", "\"UsePassword\"=\"1\""),
       server + ": \"UsePassword\" is stored as SZ, not as a DWORD number"},
      {"password protection stored as hex:01",
       replaced("\"UsePassword\"=dword:00000001", "\"UsePassword\"=hex:01"),
       server + ": \"UsePassword\" is stored as BINARY, not as a DWORD number"},
      {"the IP limitation stored as \"1\"",
       replaced("\"LimitVisited\"=dword:00000000", "\"LimitVisited\"=\"1\""),
       server + ": \"LimitVisited\" is stored as SZ, not as a DWORD number"},
      {"an IP list in force stored as \"1\"",
       intact + "\n[Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList7]\n\"LimitStatus\"=\"1\"\n",
       server + "\\IpAddrListGroup\\IPList7: \"LimitStatus\" is stored as SZ, not as a DWORD number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Truncates, so the file holds exactly this case's bytes. The block closes the stream, which
      // flushes it before the form reads the store.
      std::ofstream out(store(), std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    boxes.shown.clear();
    const std::string said = "The access settings cannot be read (" + c.why +
                             "); what is shown may be wrong, and nothing is saved until the file is mended.";
    TAccessdeskForm form({"accessdesk"}, lookup);
    form.show();
    // The message comes up over the window from the event loop, after show() has returned, so the
    // test waits for it, for at most 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, 30000));
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Video Server User Manager: " + said});
    // OK of the main window, with the switch as the user leaves it.
    const std::string refused =
        "Video Server User Manager: The settings could not be saved; nothing was written:\n" + said;
    // Removes the opening message from the record, so that what follows counts refusals only.
    boxes.shown.clear();
    click(form.SureButton);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(boxes.shown, std::vector<std::string>{refused});
    // OK of the address-limit and bandwidth windows: refused, left by Cancel.
    when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
      click(w->Sure_Button);
      EXPECT_TRUE(w->isVisible());
      click(w->Cancel_Button);
    });
    click(form.LimitVisitedButton);
    when_shown<TNetBreadthForm>([](TNetBreadthForm* w) {
      click(w->SureButton);
      EXPECT_TRUE(w->isVisible());
      click(w->CancelButton);
    });
    click(form.NetBreadthButton);
    // Three refusals with the same text: one from the main window's OK and one from each of the
    // two windows opened from it.
    EXPECT_EQ(boxes.shown, std::vector<std::string>(3, refused));
    EXPECT_EQ(store_bytes(), c.bytes);
    click(form.CancelButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(store_bytes(), c.bytes);
    EXPECT_EQ(boxes.shown.size(), 3u);  // said once only
  }
}

// The two windows made here stand in for the applet and the recorder and keep what they are sent.
// The form tells the applet its handle when it starts and tells the recorder when it ends, but
// only for a launch line of the right shape.
TEST_F(Windows, LaunchLineRegistersWithTheAppletAndTellsTheRecorder) {
  // Declared before the windows because their handlers keep references to these vectors.
  std::vector<plat::Msg> applet_got, recorder_got;
  const plat::Hwnd applet = plat::create_window("TVqlCfgForm", "applet", [&](const plat::Msg& m) {
    applet_got.push_back(m);
    return plat::LResult(0);
  });
  const plat::Hwnd recorder = plat::create_window("Kos_TKX5100_8Q", "recorder", [&](const plat::Msg& m) {
    recorder_got.push_back(m);
    return plat::LResult(0);
  });
  // No MessagePump runs in this test, so posted messages stay queued until this loop dispatches
  // them; it ends when none is left.
  auto pump = [] {
    plat::Msg m;
    while (plat::peek_message(m, 20)) plat::dispatch_message(m);
  };
  // Window handles travel on the command line as decimal text.
  const std::string a = std::to_string(applet), r = std::to_string(recorder);
  // Only four arguments with two numeric handles count. The others leave out the second argument,
  // add a fifth, or put a letter after the digits, and in those cases neither window may hear
  // anything.
  struct Case {
    std::vector<std::string> args;
    bool posts;
  } cases[] = {
      {{"accessdesk", "DEMO", a, r}, true},
      {{"accessdesk", a, r}, false},
      {{"accessdesk", "DEMO", a, r, "extra"}, false},
      {{"accessdesk", "DEMO", a + "x", r + "x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    applet_got.clear();
    recorder_got.clear();
    {
      // The form lives in this inner block so that it is destroyed before the last pump. The
      // recorder is checked only after that, so a second message sent on destruction would be
      // counted too.
      TAccessdeskForm form(c.args, lookup);
      form.show();
      pump();
      ASSERT_EQ(applet_got.size(), c.posts ? 1u : 0u);
      if (c.posts) {
        EXPECT_EQ(applet_got[0].message, 1149u);
        EXPECT_EQ(applet_got[0].wparam, 10u);
        // The applet gets the form's own handle, which is what it needs to reach the window later.
        EXPECT_EQ(plat::Hwnd(applet_got[0].lparam), form.hwnd());
      }
      click(form.CancelButton);
      pump();
    }
    pump();
    ASSERT_EQ(recorder_got.size(), c.posts ? 1u : 0u);
    if (c.posts) {
      EXPECT_EQ(recorder_got[0].message, 1425u);
      EXPECT_EQ(recorder_got[0].wparam, 2u);
      EXPECT_EQ(recorder_got[0].lparam, 10);
    }
  }
  plat::destroy_window(applet);
  plat::destroy_window(recorder);
}

// WM_CLOSE from another program (the applet closing its tools) while the
// user dialog is open: the dialog and the window close as by Cancel, nothing
// is written, and the recorder hears the end.
TEST_F(Windows, WmCloseEndsTheWindowAndItsOpenDialogWithoutSaving) {
  // Brings posted window messages into Qt's event loops, including the one the open dialog runs.
  // The close request has to arrive there while the click on the new user button has not yet
  // returned.
  plat::qt::MessagePump pump;
  std::vector<plat::Msg> recorder_got;
  const plat::Hwnd recorder = plat::create_window("Kos_TKX5100_8Q", "recorder", [&](const plat::Msg& m) {
    recorder_got.push_back(m);
    return plat::LResult(0);
  });
  {
    TAccessdeskForm form({"accessdesk", "DEMO", "0", std::to_string(recorder)}, lookup);
    form.show();
    click(form.PasswordProtectCheckBox);
    // Shows that the callback really ran; without it the later checks could pass with no dialog
    // ever opened.
    bool dialog_seen = false;
    when_shown<TUserForm>([&](TUserForm* d) {
      dialog_seen = true;
      type_into(d->UserNameEdit, "zed");
      // Posted, so that it is handled after this callback has returned and the dialog's own loop
      // is running again.
      plat::post_message(form.hwnd(), plat::WM_CLOSE, 0, 0);
    });
    click(form.NewUserButton);
    EXPECT_TRUE(dialog_seen);
    EXPECT_FALSE(form.UserForm->isVisible());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), int(QDialog::Rejected));
    // The recorder's message is also posted, so events are processed until it arrives or 20
    // seconds have gone by. The form still exists during this wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder_got.empty() && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_EQ(recorder_got.size(), 1u);
  EXPECT_EQ(recorder_got[0].message, 1425u);
  EXPECT_EQ(recorder_got[0].wparam, 2u);
  EXPECT_EQ(recorder_got[0].lparam, 10);
  // Neither the half-entered user nor the switch ticked before the dialog opened may reach the
  // registry.
  EXPECT_TRUE(users().value_names().empty());
  EXPECT_EQ(ReadServerFlag(kServerKey, "UsePassword"), 0u);
  plat::destroy_window(recorder);
}

// The first copy is the form in this process; the second is the built program, started as a
// process of its own. It must notice the first, bring it back and end with code 0.
TEST_F(Windows, ASecondCopyWakesTheFirstAndEnds) {
  plat::qt::MessagePump pump;
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  // Minimized first, so that being woken makes a difference the test can see.
  form.showMinimized();
  ASSERT_TRUE(form.isMinimized());
  const auto pid = plat::spawn_process({ACCESSDESK});
  ASSERT_TRUE(pid);
  const auto rc = plat::wait_for_exit(*pid, 60000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);
  // The first copy reacts in this process's event loop, which qWait runs. Up to 200 waits of 10 ms
  // give it about two seconds, and the loop ends as soon as the window is restored.
  for (int i = 0; i < 200 && form.isMinimized(); ++i) QTest::qWait(10);
  EXPECT_FALSE(form.isMinimized());
  EXPECT_TRUE(form.isVisible());
}

TEST_F(Windows, AddressListPagesItemsAndDuplicates) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  when_shown<TLimitVisitedForm>([this](TLimitVisitedForm* w) {
    EXPECT_EQ(w->Channel_CheckListBox->item(0)->text().toStdString(), "Camera_01");
    EXPECT_FALSE(w->FindMacAddrButton->isVisible());
    EXPECT_EQ(w->InputIPGroupBox->title().toStdString(), "Input IP Address:");
    // The list shows 32 cameras a page: page 2 starts at 33, and the last row of page 4 is 4 x 32
    // = 128. Numbers below ten are padded to two digits.
    click(w->pages_->button(2));
    EXPECT_EQ(w->Channel_CheckListBox->item(0)->text().toStdString(), "Camera_33");
    click(w->pages_->button(4));
    EXPECT_EQ(w->Channel_CheckListBox->item(31)->text().toStdString(), "Camera_128");
    click(w->pages_->button(1));
    type_ip(w->IPAddr_zkIP, "10.1.2.3");
    click(w->Append_Button);
    // The second press finds the address already in this channel's list: it is refused with a
    // message and the list keeps one entry. Duplicates are looked for within one channel only, as
    // the next channel shows.
    click(w->Append_Button);
    EXPECT_TRUE(boxes.has("Error: The IP Address existed!"));
    EXPECT_EQ(items(w->IPAddr_ListBox), (std::vector<std::string>{"10.1.2.3"}));
    click_channel(w, 1, false);  // channel 2 may have it too
    EXPECT_EQ(w->selected_channel(), 2);
    click(w->Append_Button);
    EXPECT_EQ(items(w->IPAddr_ListBox), (std::vector<std::string>{"10.1.2.3"}));
    boxes.shown.clear();
    w->IPAddr_zkIP->SetOctets({0, 0, 0, 0});
    click(w->Append_Button);  // 0.0.0.0 is not added, and nothing is said
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(w->IPAddr_ListBox->count(), 1);
    // The MAC mode has its own lists.
    click(w->MacAddrRadioButton);
    EXPECT_TRUE(w->FindMacAddrButton->isVisible());
    EXPECT_EQ(w->AllocVisitedIPListLabel->text().toStdString(), "Access Granted MAC list:");
    EXPECT_EQ(w->IPAddr_ListBox->count(), 0);
    // Typed in small letters first and in capitals after, the address counts as the same one. It
    // is listed in capitals, whichever way it was typed.
    type_mac(w->MacAddr_zkMAC, "0a-0b-0c-0d-0e-0f");
    click(w->Append_Button);
    type_mac(w->MacAddr_zkMAC, "0A-0B-0C-0D-0E-0F");
    click(w->Append_Button);
    EXPECT_TRUE(boxes.has("Error: The MAC existed!"));
    EXPECT_EQ(items(w->IPAddr_ListBox), (std::vector<std::string>{"0A-0B-0C-0D-0E-0F"}));
    // Leaves the window on page 3 before OK, so that finding page 1 on the next opening shows a
    // reset and not just an unchanged page.
    click(w->pages_->button(3));
    click(w->Sure_Button);
  });
  click(form.LimitVisitedButton);
  // This handle stays open and is read again at the end, after the cancelled deletion.
  auto ip1 = RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Ip, 1), false);
  ASSERT_TRUE(ip1);
  EXPECT_EQ(ip1->read_string("IpAddress0"), "10.1.2.3");
  EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Ip, 2), false)->read_dword("ChannelNum"), 1u);
  // A hardware address is stored as six raw bytes, not as the text shown in the list; an IP
  // address is stored as text.
  const auto mac = RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Mac, 1), false)->read_binary("NetCardAddress0");
  EXPECT_EQ(mac, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  // Opened again it shows page 1; Cancel writes nothing.
  when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
    EXPECT_EQ(w->pages_->page(), 1);
    EXPECT_EQ(w->Channel_CheckListBox->item(0)->text().toStdString(), "Camera_01");
    EXPECT_EQ(items(w->IPAddr_ListBox), (std::vector<std::string>{"10.1.2.3"}));
    // Takes the entry out of the window's working copy only. Escape drops that copy, so the stored
    // address must still be there.
    click(w->Delete_Button);
    EXPECT_EQ(w->IPAddr_ListBox->count(), 0);
    QTest::keyClick(w, Qt::Key_Escape);
  });
  click(form.LimitVisitedButton);
  EXPECT_EQ(ip1->read_string("IpAddress0"), "10.1.2.3");
}

// An address is stored as it was typed after a click anywhere in the first
// box of a field that shows zeros ("0", "00"): the first digit takes the
// zeros' place, it does not join them (10.1.2.3 is not 100.1.2.3, and a
// MAC box takes a digit without its "00" being selected first).
TEST_F(Windows, AddressesTypedAfterAClickAreStoredAsTyped) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  // A positive x is used as it is; -1 stands for the middle of the box, and -2 is counted from the
  // right, giving width - 2. The place matters because a click puts the cursor before, between or
  // after the zeros.
  const struct {
    const char* where;
    int x;  // the click in the first box: its left edge, middle, right edge
  } places[] = {{"left edge", 1}, {"middle", -1}, {"right edge", -2}};
  std::vector<std::string> ips, macs;
  when_shown<TLimitVisitedForm>([&](TLimitVisitedForm* w) {
    for (const bool mac : {false, true}) {
      click(mac ? static_cast<QWidget*>(w->MacAddrRadioButton) : w->IPAddrRadioButton);
      for (const auto& p : places) {
        SCOPED_TRACE(p.where);
        click(w->ClearAllButton);  // the field back to its zeros
        QLineEdit* first = mac ? w->MacAddr_zkMAC->box(1) : w->IPAddr_zkIP->box(1);
        // The case depends on the box showing its zeros, so this is asserted before the click.
        ASSERT_EQ(first->text().toStdString(), mac ? "00" : "0");
        const int x = p.x == -1 ? first->width() / 2 : p.x < 0 ? first->width() + p.x : p.x;
        QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(x, first->height() / 2));
        ASSERT_EQ(w->focusWidget(), first);
        // The focused widget is asked for again at each key, because the focus moves on to the
        // next box as the address is typed. Sending all keys to the first box would not fill the
        // others.
        for (const char c : std::string(mac ? "1a-2-3c-4d-5e-6f" : "10.1.2.3")) QTest::keyClick(w->focusWidget(), c);
        click(w->Append_Button);
        (mac ? macs : ips).push_back(items(w->IPAddr_ListBox).empty() ? "" : items(w->IPAddr_ListBox)[0]);
      }
    }
    click(w->Sure_Button);
  });
  click(form.LimitVisitedButton);
  EXPECT_EQ(ips, std::vector<std::string>(3, "10.1.2.3"));
  // The single digit 2 is padded to 02, and letters become capitals, whichever of the three places
  // was clicked.
  EXPECT_EQ(macs, std::vector<std::string>(3, "1A-02-3C-4D-5E-6F"));
  // The last of each, as the registry keeps it.
  const auto ip1 = RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Ip, 1), false);
  ASSERT_TRUE(ip1);
  EXPECT_EQ(ip1->read_string("IpAddress0"), "10.1.2.3");
  const auto mac1 = RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Mac, 1), false);
  ASSERT_TRUE(mac1);
  EXPECT_EQ(mac1->read_binary("NetCardAddress0"), (std::vector<uint8_t>{0x1A, 0x02, 0x3C, 0x4D, 0x5E, 0x6F}));
}

TEST_F(Windows, AllSameAndClearAll) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
    click(w->pages_->button(2));
    // Row 7 on page 2 is channel 33 + 7 = 40.
    click_channel(w, 7, true);  // channel 40, ticked
    EXPECT_EQ(w->selected_channel(), 40);
    type_ip(w->IPAddr_zkIP, "192.168.7.40");
    click(w->Append_Button);
    // Copies the selected channel's list and its tick to all the others. The loop sees the 32 rows
    // of this page; the registry checks after OK look at channels 1, 40 and 128, so they cover
    // other pages as well.
    click(w->AllSameButton);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(w->Channel_CheckListBox->item(r)->checkState(), Qt::Checked) << r;
    click(w->Sure_Button);
  });
  click(form.LimitVisitedButton);
  for (int n : {1, 40, 128}) {
    auto k = RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Ip, n), false);
    ASSERT_TRUE(k) << n;
    EXPECT_EQ(k->read_dword("LimitStatus"), 1u) << n;
    EXPECT_EQ(k->read_string("IpAddress0"), "192.168.7.40") << n;
  }
  when_shown<TLimitVisitedForm>([](TLimitVisitedForm* w) {
    // Pressed on page 1, it empties channels on the other pages too, as the registry checks below
    // show for 40 and 128.
    click(w->ClearAllButton);
    EXPECT_EQ(w->IPAddr_ListBox->count(), 0);
    EXPECT_EQ(w->Channel_CheckListBox->currentRow(), 0);
    EXPECT_EQ(w->Channel_CheckListBox->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->IPAddr_zkIP->IPAddrStr().toStdString(), "0.0.0.0");
    click(w->Sure_Button);
  });
  click(form.LimitVisitedButton);
  for (int n : {1, 40, 128}) {
    auto k = RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Ip, n), false);
    EXPECT_EQ(k->read_dword("LimitStatus"), 0u) << n;
    EXPECT_EQ(k->read_dword("ChannelNum"), 0u) << n;
    // The old entry must be gone as a value; setting the count to 0 would not be enough here.
    EXPECT_FALSE(k->value_type("IpAddress0")) << n;
  }
}

// The stored values come first, since the window reads them when it opens: camera 1 has a number
// that is not in the list of choices, camera 2 has one that is.
TEST_F(Windows, BandwidthRows) {
  auto k = *RegKey::open(RegRoot::LocalMachine, kNetBreadthKey, true);
  k.write_dword("NetBreadth1", 100);
  k.write_dword("NetBreadth2", 384);
  k.write_dword("PicQuantity2", 1);
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.show();
  when_shown<TNetBreadthForm>([](TNetBreadthForm* w) {
    EXPECT_FALSE(w->rows[0].limit->isChecked());  // 100 is no choice: no limit
    EXPECT_FALSE(w->rows[0].choice->isEnabled());
    EXPECT_EQ(w->rows[0].choice->currentText().toStdString(), "32");
    EXPECT_TRUE(w->rows[1].limit->isChecked());
    EXPECT_EQ(w->rows[1].choice->currentText().toStdString(), "384");
    EXPECT_TRUE(w->rows[1].quality->isChecked());
    // Clearing the limit greys the quality box but does not clear it, so the stored quality for
    // camera 2 must still be 1 after OK.
    click(w->rows[1].limit);  // cleared: its list and "Y" box go grey
    EXPECT_FALSE(w->rows[1].choice->isEnabled());
    EXPECT_FALSE(w->rows[1].quality->isEnabled());
    // Camera 97 on page 4 at 512; the page shown first keeps its rows.
    click(w->pages_->button(4));
    // Row 0 of page 4 is camera 3 x 32 + 1 = 97.
    EXPECT_EQ(w->rows[0].limit->text().toStdString(), "97");
    click(w->rows[0].limit);
    w->rows[0].choice->setFocus();
    // End moves to the last choice in the list, which the registry check below finds to be 512.
    QTest::keyClick(w->rows[0].choice, Qt::Key_End);
    click(w->pages_->button(1));
    EXPECT_FALSE(w->rows[1].limit->isChecked());
    click(w->SureButton);
  });
  click(form.NetBreadthButton);
  // OK writes what the rows show: the 100 that was no choice becomes 0. A camera that was never
  // touched, such as 128, also gets a stored 0 instead of staying without a value.
  EXPECT_EQ(k.read_dword("NetBreadth1"), 0u);
  EXPECT_EQ(k.read_dword("NetBreadth2"), 0u);
  EXPECT_EQ(k.read_dword("PicQuantity2"), 1u);
  EXPECT_EQ(k.read_dword("NetBreadth97"), 512u);
  EXPECT_EQ(k.read_dword("NetBreadth128"), 0u);
}

TEST_F(Windows, TheFinderFillsTheMacField) {
  NodeStatusResponder answering(true);
  // Points the look-up at the responder's own port, with a wait long enough for the answer to
  // come.
  NetworkLookup found(answering.port(), 5000);
  TAccessdeskForm form({"accessdesk"}, found);
  form.show();
  // The choice made in the main window decides the mode in which the address window opens, so its
  // find button can be used without switching there.
  click(form.MacLimitRadioButton);
  when_shown<TLimitVisitedForm>([&](TLimitVisitedForm* w) {
    // Registered from inside the outer callback because the finder opens over the address window;
    // the click on the find button below returns once the finder has closed.
    when_shown<TGetMacForm>([&](TGetMacForm* f) {
      EXPECT_FALSE(f->SureButton->isEnabled());
      EXPECT_FALSE(f->FindResultzkMAC->isEnabled());
      click(f->FindButton);  // 0.0.0.0: nothing is asked
      EXPECT_EQ(f->StatusBar1->currentMessage().toStdString(), "IP Address can't be empty!");
      EXPECT_EQ(answering.queries(), 0);
      type_ip(f->InputIpAddrzkIP, "127.0.0.1");
      click(f->FindButton);
      EXPECT_EQ(f->StatusBar1->currentMessage().toStdString(), "00-1C-42-9A-0B-7E -> 127.0.0.1");
      EXPECT_TRUE(f->SureButton->isEnabled());
      click(f->ChoiceHostNameRadioButton);
      // An earlier search has succeeded, so OK is enabled at this point. A search that cannot
      // start must disable it again, or the old result could be taken for the new input.
      click(f->FindButton);
      EXPECT_EQ(f->StatusBar1->currentMessage().toStdString(), "Host Name can't be empty!");
      EXPECT_FALSE(f->SureButton->isEnabled());
      type_into(f->InputHostNameEdit, "localhost");
      click(f->FindButton);
      EXPECT_EQ(f->StatusBar1->currentMessage().toStdString(), "00-1C-42-9A-0B-7E -> localhost");
      click(f->SureButton);
    });
    click(w->FindMacAddrButton);
    // The finder's OK puts the address into the entry field only; it joins the list when the
    // append button is pressed, as if typed.
    EXPECT_EQ(w->MacAddr_zkMAC->Joined().toStdString(), "00-1C-42-9A-0B-7E");
    click(w->Append_Button);
    EXPECT_EQ(items(w->IPAddr_ListBox), (std::vector<std::string>{"00-1C-42-9A-0B-7E"}));
    click(w->Cancel_Button);
  });
  click(form.LimitVisitedButton);
}

TEST_F(Windows, AFailedLookUpKeepsOkDisabled) {
  // Holds a port open without answering, so the look-up has to run into its time limit. The second
  // case uses a port where nothing listens, which can fail in another way but must look the same
  // to the user.
  NodeStatusResponder silent(false);
  struct Case {
    const char* what;
    uint16_t port;
  } cases[] = {{"no answer in time", silent.port()}, {"nobody listening", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkLookup failing(c.port, 200);
    // The finder is used on its own here, without the main window, since it needs only a look-up.
    TGetMacForm f(failing);
    f.show();
    type_ip(f.InputIpAddrzkIP, "127.0.0.1");
    click(f.FindButton);
    EXPECT_EQ(f.StatusBar1->currentMessage().toStdString(), "127.0.0.1 is MAC no find.");
    EXPECT_FALSE(f.SureButton->isEnabled());
    // After a failure the result field shows zeros, so no address is left there that could be
    // mistaken for an answer.
    EXPECT_EQ(f.FindResultzkMAC->Joined().toStdString(), "00-00-00-00-00-00");
    // By name, a name whose adapter does not answer is reported the same way.
    click(f.ChoiceHostNameRadioButton);
    type_into(f.InputHostNameEdit, "localhost");
    click(f.FindButton);
    EXPECT_EQ(f.StatusBar1->currentMessage().toStdString(), "localhost is MAC no find.");
    EXPECT_FALSE(f.SureButton->isEnabled());
  }
  // Shows that the silent case failed after a query was really sent, not because none was.
  EXPECT_GE(silent.queries(), 1);
}

}  // namespace
