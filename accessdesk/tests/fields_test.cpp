// The address entry fields on the offscreen platform, typed into with QTest:
// what each key does to the boxes, the caret and the focus, and what pasted
// text may become.
#include <QClipboard>

#include "accessdesk/tests/desk_fixture.h"

using namespace desktest;

namespace {

struct Fields : ::testing::Test {
  QApplication& app = vqltest::qt_app();
  QWidget window;
  TzkIP* ip = nullptr;
  TzkMAC* mac = nullptr;
  int changes = 0;
  void SetUp() override {
    ip = new TzkIP(&window);
    ip->move(10, 10);
    mac = new TzkMAC(&window);
    mac->move(10, 40);
    QObject::connect(ip, &TzkIP::changed, [this] { ++changes; });
    window.resize(200, 80);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QWidget* focus() const { return QApplication::focusWidget(); }
};

TEST_F(Fields, OctetBoxKeys) {
  struct Case {
    const char* what;
    int box;               // the box typed into (5: the prefix box)
    bool mask;             // DisplayMask
    std::function<void(QLineEdit*)> keys;
    const char* text;      // the box's text afterwards
    int focus_box;         // the box with the focus afterwards (5: prefix)
    int caret;             // the caret in it (-1: not checked)
  } cases[] = {
      {"300 beeps and shows 255", 1, false, [](QLineEdit* e) { QTest::keyClicks(e, "300"); }, "255", 1, 0},
      {"three digits move on", 1, false, [](QLineEdit* e) { QTest::keyClicks(e, "192"); }, "192", 2, -1},
      {"three digits in box 4 stay without a prefix", 4, false, [](QLineEdit* e) { QTest::keyClicks(e, "254"); },
       "254", 4, -1},
      {"three digits in box 4 go to the prefix", 4, true, [](QLineEdit* e) { QTest::keyClicks(e, "254"); }, "254", 5,
       -1},
      {"a dot moves on", 2, false, [](QLineEdit* e) { QTest::keyClicks(e, "7."); }, "7", 3, -1},
      {"a dot in box 4 stays there", 4, false, [](QLineEdit* e) { QTest::keyClicks(e, "7."); }, "7", 4, -1},
      {"a dot in box 4 goes to a shown prefix", 4, true, [](QLineEdit* e) { QTest::keyClicks(e, "7/"); }, "7", 5, -1},
      {"letters are swallowed", 3, false, [](QLineEdit* e) { QTest::keyClicks(e, "1a-b2"); }, "12", 3, -1},
      {"backspace at the start goes back", 2, false,
       [](QLineEdit* e) {
         e->setCursorPosition(0);
         QTest::keyClick(e, Qt::Key_Backspace);
       },
       "0", 1, 1},
      {"left at the start goes back to the end", 3, false,
       [](QLineEdit* e) {
         e->setCursorPosition(0);
         QTest::keyClick(e, Qt::Key_Left);
       },
       "0", 2, 1},
      {"right at the end goes on to the start", 1, false,
       [](QLineEdit* e) {
         e->setCursorPosition(1);
         QTest::keyClick(e, Qt::Key_Right);
       },
       "0", 2, 0},
      {"a prefix of 40 becomes 32", 5, true, [](QLineEdit* e) { QTest::keyClicks(e, "40"); }, "32", 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ip->SetOctets({0, 0, 0, 0});
    ip->SetMask(24);
    ip->SetDisplayMask(c.mask);
    QLineEdit* e = c.box == 5 ? ip->prefix_box() : ip->box(c.box);
    e->setFocus();
    e->selectAll();
    c.keys(e);
    EXPECT_EQ(e->text().toStdString(), c.text);
    QLineEdit* f = c.focus_box == 5 ? ip->prefix_box() : ip->box(c.focus_box);
    EXPECT_EQ(focus(), f);
    if (c.caret >= 0) {
      EXPECT_EQ(f->cursorPosition(), c.caret);
    }
  }
  ip->SetDisplayMask(false);
}

// Whole addresses typed key by key into whichever box has the focus: after a
// third digit moves on, the "." typed next stays in the box it moved to.
TEST_F(Fields, WholeAddressesTypedKeyByKey) {
  struct Case {
    const char* keys;
    bool mask;
    const char* shown;  // IPAddrStr
    int prefix;
  } cases[] = {
      {"192.168.1.20", false, "192.168.1.20", 24},
      {"10.0.255.7", false, "10.0.255.7", 24},
      {"255.255.255.255", false, "255.255.255.255", 24},
      {"1.22.133.4", false, "1.22.133.4", 24},
      {"192.168.100.254/16", true, "192.168.100.254", 16},
      {"10.1.2.3/8", true, "10.1.2.3", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ip->SetOctets({0, 0, 0, 0});
    ip->SetMask(24);
    ip->SetDisplayMask(c.mask);
    ip->box(1)->setFocus();
    ip->box(1)->selectAll();
    for (const char* k = c.keys; *k; ++k) QTest::keyClick(focus(), *k);
    EXPECT_EQ(ip->IPAddrStr().toStdString(), c.shown);
    EXPECT_EQ(ip->Mask(), c.prefix);
  }
  ip->SetDisplayMask(false);
  // A "." after the caret was moved by other means does move on.
  ip->SetOctets({0, 0, 0, 0});
  ip->box(1)->setFocus();
  ip->box(1)->selectAll();
  QTest::keyClicks(focus(), "192");
  ASSERT_EQ(focus(), ip->box(2));
  QTest::mouseClick(ip->box(3), Qt::LeftButton);
  ASSERT_EQ(focus(), ip->box(3));
  QTest::mouseClick(ip->box(2), Qt::LeftButton);
  QTest::keyClick(focus(), '.');
  EXPECT_EQ(focus(), ip->box(3));
}

// Whole network-card addresses typed key by key into whichever box has the
// focus: after a second digit moves on, the "-" typed next stays in the box
// it moved to; a "-" after a single digit moves on.
TEST_F(Fields, WholeMacAddressesTypedKeyByKey) {
  struct Case {
    const char* keys;
    const char* shown;  // Joined
  } cases[] = {
      {"00-1a-2b-3c-4d-5e", "00-1A-2B-3C-4D-5E"}, {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E"},
      {"001a2b3c4d5e", "00-1A-2B-3C-4D-5E"},      {"0-1a-b-3c-4d-5e", "00-1A-0B-3C-4D-5E"},
      {"ff-ff-ff-ff-ff-ff-", "FF-FF-FF-FF-FF-FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    for (int i = 1; i <= 6; ++i) mac->SetMAC(i, "00");
    mac->box(1)->setFocus();
    mac->box(1)->selectAll();
    for (const char* k = c.keys; *k; ++k) QTest::keyClick(focus(), *k);
    mac->box(1)->setFocus();  // the last box left: a single digit gets its 0
    EXPECT_EQ(mac->Joined().toStdString(), c.shown);
  }
  // A "-" after the caret was moved by other means does move on.
  for (int i = 1; i <= 6; ++i) mac->SetMAC(i, "00");
  mac->box(1)->setFocus();
  mac->box(1)->selectAll();
  QTest::keyClicks(focus(), "12");
  ASSERT_EQ(focus(), mac->box(2));
  QTest::mouseClick(mac->box(3), Qt::LeftButton);
  QTest::mouseClick(mac->box(2), Qt::LeftButton);
  QTest::keyClick(focus(), '-');
  EXPECT_EQ(focus(), mac->box(3));
}

TEST_F(Fields, ReadingTheFieldAndPastedText) {
  type_ip(ip, "10.200.30.4");
  EXPECT_EQ(ip->octets(), (std::array<int, 4>{10, 200, 30, 4}));
  EXPECT_EQ(ip->IPAddrStr().toStdString(), "10.200.30.4");
  EXPECT_GT(changes, 0);
  // A cleared box reads 0, and shows it once left.
  ip->box(3)->setFocus();
  ip->box(3)->selectAll();
  QTest::keyClick(ip->box(3), Qt::Key_Delete);
  EXPECT_EQ(ip->box(3)->text().toStdString(), "");
  EXPECT_EQ(ip->IP(3), 0);
  ip->box(4)->setFocus();
  EXPECT_EQ(ip->box(3)->text().toStdString(), "0");
  // Pasted numbers obey the same limit; pasted text that is no number is refused.
  struct Paste {
    const char* text;
    const char* shown;
  } pastes[] = {{"999", "255"}, {"256", "255"}, {"1.2.3.4", "7"}, {"-5", "7"}, {"12", "12"}};
  for (const Paste& p : pastes) {
    SCOPED_TRACE(p.text);
    ip->SetIP(2, 7);
    QApplication::clipboard()->setText(p.text);
    ip->box(2)->setFocus();
    ip->box(2)->selectAll();
    QTest::keyClick(ip->box(2), Qt::Key_V, Qt::ControlModifier);
    if (QApplication::clipboard()->text() != p.text) ADD_FAILURE() << "clipboard";
    EXPECT_EQ(ip->box(2)->text().toStdString(), p.shown);
    EXPECT_LE(ip->IP(2), 255);
  }
  QApplication::clipboard()->setText("77");
  ip->SetDisplayMask(true);
  ip->prefix_box()->setFocus();
  ip->prefix_box()->selectAll();
  QTest::keyClick(ip->prefix_box(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(ip->Mask(), 32);
  EXPECT_EQ(ip->prefix_box()->text().toStdString(), "32");
}

TEST_F(Fields, MacBoxKeys) {
  struct Case {
    const char* what;
    int box;
    std::function<void(QLineEdit*)> keys;
    const char* text;
    int focus_box;
  } cases[] = {
      {"a becomes A", 1, [](QLineEdit* e) { QTest::keyClicks(e, "a"); }, "A", 1},
      {"two digits move on", 2, [](QLineEdit* e) { QTest::keyClicks(e, "3f"); }, "3F", 3},
      {"other letters are swallowed", 3, [](QLineEdit* e) { QTest::keyClicks(e, "gz."); }, "00", 3},
      // The box left with one digit gets its 0.
      {"a hyphen moves on", 4, [](QLineEdit* e) { QTest::keyClicks(e, "c-"); }, "0C", 5},
      {"two digits in box 6 stay", 6, [](QLineEdit* e) { QTest::keyClicks(e, "9e"); }, "9E", 6},
      {"backspace at the start goes back", 3,
       [](QLineEdit* e) {
         e->setCursorPosition(0);
         QTest::keyClick(e, Qt::Key_Backspace);
       },
       "00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 1; i <= 6; ++i) mac->SetMAC(i, "00");
    QLineEdit* e = mac->box(c.box);
    e->setFocus();
    e->selectAll();
    c.keys(e);
    EXPECT_EQ(e->text().toStdString(), c.text);
    EXPECT_EQ(focus(), mac->box(c.focus_box));
  }
  // Leaving a box that holds one digit puts a 0 before it.
  mac->box(1)->setFocus();
  mac->box(1)->selectAll();
  QTest::keyClicks(mac->box(1), "7");
  mac->box(5)->setFocus();
  EXPECT_EQ(mac->MAC(1).toStdString(), "07");
  // Written text: its first two characters.
  mac->SetMAC(2, "abcdef");
  EXPECT_EQ(mac->MAC(2).toStdString(), "AB");
  // Pasted letters become capitals; other text is refused.
  QApplication::clipboard()->setText("e4");
  mac->box(3)->setFocus();
  mac->box(3)->selectAll();
  QTest::keyClick(mac->box(3), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(mac->MAC(3).toStdString(), "E4");
  QApplication::clipboard()->setText("zz");
  mac->box(6)->setFocus();
  mac->box(6)->selectAll();
  QTest::keyClick(mac->box(6), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(mac->MAC(6).toStdString(), "00");
}

}  // namespace
