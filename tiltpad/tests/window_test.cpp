// The keypad's real window against a loopback PTZ server: login, the keys'
// command frames, the login reply's limits and masks, refusals, the
// diagnostic dialog both ways, the recent servers and positions kept in the
// registry, local mode, and the server text's address rule.
#include "keypad_fixture.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QScreen>

#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

using namespace keypadtest;

Bytes command(PtzCode code, int speed, int monitor, int camera, int preset, int aux, bool idle, bool pressed) {
  PtzCommandFrame f;
  f.code = code;
  f.speed = uint8_t(speed);
  f.monitor = uint16_t(monitor);
  f.camera = uint16_t(camera);
  f.preset = uint16_t(preset);
  f.aux = uint16_t(aux);
  f.idle_code = idle;
  f.pressed = pressed;
  return BuildCommandFrame(f);
}

void set_spin(QSpinBox* s, const QString& v) {
  s->setFocus();
  QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(s, v);
}

// Opens the keypad's pop-up menu with the right button and clicks an entry.
void click_menu(ui::TMainPTZForm& f, QAction* a) {
  // Through the window, as the system delivers a click: the right button
  // there makes the context-menu event.
  QTest::mouseClick(f.windowHandle(), Qt::RightButton, {}, f.ModePanel->geometry().center());
  ASSERT_TRUE(f.PopupMenu->isVisible());
  QTest::mouseClick(f.PopupMenu, Qt::LeftButton, {}, f.PopupMenu->actionGeometry(a).center());
}

TEST_F(KeypadTest, LoginThenKeysSendTheirFrames) {
  auto f = logged_in("op1");
  EXPECT_EQ(server.frames()[0], PtzLoginFrame(false, "op1"));
  EXPECT_EQ(f->ServerPanel->text(), "127.0.0.1");
  EXPECT_EQ(f->UserPanel->text(), "op1");
  // Nothing is enabled before the server accepts.
  EXPECT_FALSE(f->button(Left)->isEnabled());
  EXPECT_FALSE(f->Speed_Mousebar->isEnabled());
  EXPECT_FALSE(f->DiagnosticSubMenu->isEnabled());

  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->button(Left)->isEnabled(); }));
  EXPECT_EQ(f->ModePanel->text(), QString::fromUtf8("矩阵"));
  EXPECT_EQ(f->MonitorSpinEdit->maximum(), 300);
  EXPECT_EQ(f->Camera_SpinEdit->minimum(), 1);
  EXPECT_EQ(f->Camera_SpinEdit->value(), 1);  // clamped into the reply's range
  EXPECT_EQ(f->Speed_Mousebar->maximum(), 63);
  EXPECT_EQ(f->Speed_Mousebar->value(), 40);
  EXPECT_EQ(f->Speed_Mousebar->pageStep(), 7);
  EXPECT_TRUE(f->IdleCodeCheckBox->isChecked());  // mask A bit 7 ticks it
  EXPECT_TRUE(f->DiagnosticSubMenu->isEnabled());

  set_spin(f->MonitorSpinEdit, "300");
  ASSERT_EQ(f->MonitorSpinEdit->value(), 300);
  QTest::mousePress(f->button(Left), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return server.commands().size() == 1; }));
  QTest::mouseRelease(f->button(Left), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return server.commands().size() == 2; }));
  EXPECT_EQ(server.commands()[0], command(Left, 40, 300, 1, 0, 0, true, true));
  EXPECT_EQ(server.commands()[1], command(Left, 40, 300, 1, 0, 0, true, false));
  EXPECT_EQ(server.commands()[0][8], 0x01);
  EXPECT_EQ(server.commands()[0][9], 0x2C);
  EXPECT_EQ(f->focusWidget(), f->aFreshBitBtn);  // a moving key takes the focus to the reconnect button

  // Other buttons than the left one send nothing.
  QTest::mouseClick(f->button(ZoomIn), Qt::RightButton);
  // Preset and auxiliary keys 1 to 4 set their field first.
  QTest::mouseClick(f->button(Set3), Qt::LeftButton);
  QTest::mouseClick(f->button(Aux2), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return server.commands().size() == 6; }));
  EXPECT_EQ(server.commands()[2], command(Set3, 40, 300, 1, 3, 0, true, true));
  EXPECT_EQ(server.commands()[5], command(Aux2, 40, 300, 1, 3, 2, true, false));
  EXPECT_EQ(f->BefSetSpinEdit->value(), 3);
  EXPECT_EQ(f->AuxSpinEdit->value(), 2);

  // The IdleCode box: pressed with its state then, released with the new one.
  QTest::mouseClick(f->IdleCodeCheckBox, Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return server.commands().size() == 8; }));
  EXPECT_EQ(server.commands()[6], command(IdleCode, 40, 300, 1, 3, 2, true, true));
  EXPECT_EQ(server.commands()[7], command(IdleCode, 40, 300, 1, 3, 2, false, false));

  // A number typed beyond the field's maximum stays at the maximum.
  set_spin(f->AuxSpinEdit, "99");
  EXPECT_LE(f->AuxSpinEdit->value(), 8);
  EXPECT_LE(f->keypad().model().aux.value, 8);
}

TEST_F(KeypadTest, MasksSwitchTheirGroups) {
  auto f = logged_in();
  PtzLoginReply r = all_on_reply();
  r.mask_a = 0x01 | 0x04;  // camera and the direction keys only
  r.mask_b = 0x80;         // the preset group
  server.send(BuildLoginReply(r));
  ASSERT_TRUE(wait_for([&] { return f->button(Left)->isEnabled(); }));
  const std::pair<PtzCode, bool> want[] = {
      {Camera, true},   {Monitor, false}, {Middle, true},  {RBotton, true}, {FocusAdd, false}, {LightDec, false},
      {ZoomIn, false},  {Other, false},   {Vicon, false},  {AutoIris, false}, {AutoFocus, false},
      {AutoScan, false}, {AuxOn, false},  {Aux4, false},   {Set, true},     {Disp, true},      {Set4, true}};
  for (auto [code, on] : want) EXPECT_EQ(f->button(code)->isEnabled(), on) << int(code);
  EXPECT_FALSE(f->Speed_Mousebar->isEnabled());
  EXPECT_FALSE(f->IdleCodeCheckBox->isEnabled());
  EXPECT_FALSE(f->IdleCodeCheckBox->isChecked());
  EXPECT_TRUE(f->Camera_SpinEdit->isEnabled());
  EXPECT_FALSE(f->MonitorSpinEdit->isEnabled());
  EXPECT_TRUE(f->BefSetSpinEdit->isEnabled());
  EXPECT_FALSE(f->AuxSpinEdit->isEnabled());
  // A disabled key sends nothing.
  QTest::mouseClick(f->button(ZoomIn), Qt::LeftButton);
  QTest::mouseClick(f->button(Camera), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return server.commands().size() == 2; }));
  EXPECT_EQ(server.commands()[0][6], Camera);

  // A minimum above the maximum: the field holds the minimum alone.
  r.camera_min = 9;
  r.camera_max = 4;
  server.send(BuildLoginReply(r));
  ASSERT_TRUE(wait_for([&] { return f->Camera_SpinEdit->minimum() == 9; }));
  EXPECT_EQ(f->Camera_SpinEdit->maximum(), 9);
  EXPECT_EQ(f->Camera_SpinEdit->value(), 9);
}

TEST_F(KeypadTest, RefusalsDisableEveryControlAndSayWhy) {
  auto f = logged_in();
  const std::pair<int, const char*> cases[] = {{1, "该用户已经登录。"}, {2, "拒绝访问。"}, {3, "访问已挂起。"},
                                               {4, "终止。"},           {5, "服务器已关闭。"}, {9, "127.0.0.1"}};
  for (auto [status, text] : cases) {
    SCOPED_TRACE(status);
    server.send(all_on_reply());
    ASSERT_TRUE(wait_for([&] { return f->button(Top)->isEnabled(); }));
    PtzLoginReply r;
    r.status = uint8_t(status);
    server.send(BuildLoginReply(r));  // the 8-byte refusal
    ASSERT_TRUE(wait_for([&] { return !f->button(Top)->isEnabled(); }));
    EXPECT_EQ(f->ServerPanel->text(), QString::fromUtf8(text));
    for (PtzCode c : {ZoomIn, Monitor, Camera, Set1, AuxOn, AutoScan, Vicon, Other})
      EXPECT_FALSE(f->button(c)->isEnabled()) << int(c);
    EXPECT_FALSE(f->Speed_Mousebar->isEnabled());
    EXPECT_FALSE(f->IdleCodeCheckBox->isEnabled());
    // The reconnect button logs in again on a new connection.
    const int before = server.connections;
    QTest::mouseClick(f->aFreshBitBtn, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return server.connections == before + 1 && !server.frames().empty(); }));
    EXPECT_EQ(server.frames()[0], PtzLoginFrame(false, "op1"));
  }
}

// The menu opens from a right click anywhere on the keypad: on its
// captions and fields, and on every control, disabled (before the server
// accepts) or enabled.
TEST_F(KeypadTest, TheMenuOpensFromARightClickAnywhereOnTheKeypad) {
  auto f = logged_in();
  QList<QWidget*> controls;
  for (QWidget* w : f->findChildren<QWidget*>())
    if (!w->isWindow() && w->window() == f.get() && w->isVisible() && !w->children().contains(f->PopupMenu))
      controls << w;
  ASSERT_GT(controls.size(), 50);
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "before the server accepts");
    if (accepted) {
      server.send(all_on_reply());
      ASSERT_TRUE(wait_for([&] { return f->button(Top)->isEnabled(); }));
    }
    EXPECT_EQ(f->button(Top)->isEnabled(), accepted);
    for (QWidget* w : controls) {
      const auto* b = qobject_cast<QAbstractButton*>(w);
      SCOPED_TRACE(QString("%1 %2").arg(w->metaObject()->className(), b ? b->text() : QString()).toStdString());
      // Through the window, as the system delivers a click.
      const QPoint at = w->mapTo(f.get(), w->rect().center());
      QTest::mouseClick(f->windowHandle(), Qt::RightButton, {}, at);
      EXPECT_TRUE(f->PopupMenu->isVisible());
      f->PopupMenu->hide();
    }
  }
  // A right click sends nothing.
  EXPECT_TRUE(server.commands().empty());
}

TEST_F(KeypadTest, DiagnosticDialogBothWays) {
  auto f = logged_in();
  // Texts that arrive while the dialog is hidden join its field all the same.
  server.send(PtzDiagFrame("early"));
  ASSERT_TRUE(wait_for([&] { return f->diag_form()->Memo->toPlainText() == "early"; }));
  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->DiagnosticSubMenu->isEnabled(); }));
  bool shown = false;
  when_modal([&](QWidget* w) {
    shown = w == f->diag_form();
    auto* d = f->diag_form();
    EXPECT_TRUE(d->Memo->toPlainText().isEmpty());  // emptied when it opens
    // Two frames in one write: the text ends at its frame's length.
    Bytes two = PtzDiagFrame(plat::utf8_to_cp936("状态 ok"));
    const Bytes empty = BuildServerEmptyFrame();
    two.insert(two.end(), empty.begin(), empty.end());
    server.send(two);
    EXPECT_TRUE(wait_for([&] { return d->Memo->toPlainText() == QString::fromUtf8("状态 ok"); }));
    QTest::keyClicks(d->TextComboBox->lineEdit(), "ping");
    QTest::mouseClick(d->SendButton, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return server.frames().size() == 2; }));
    // An empty text is not sent.
    d->TextComboBox->setEditText({});
    QTest::mouseClick(d->SendButton, Qt::LeftButton);
    QTest::keyClick(d, Qt::Key_Escape);
  });
  click_menu(*f, f->DiagnosticSubMenu);
  ASSERT_TRUE(wait_for([&] { return !f->diag_form()->isVisible(); }));
  EXPECT_TRUE(shown);
  wait_for([] { return false; }, 0);
  ASSERT_EQ(server.frames().size(), 2u);
  EXPECT_EQ(server.frames()[1], PtzDiagFrame("ping"));
  // Closed with Exit: the text list is kept, newest as number 1.
  click_menu(*f, f->ExitSubMenu);
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(reg_text(kSetupKey, "String 1"), "ping");
  EXPECT_EQ(reg_text(kSetupKey, "String 2"), "");
}

// The text field holds what a frame carries, 248 bytes of code page 936:
// typing stops there, and what the field shows is what Send sends.
TEST_F(KeypadTest, DiagnosticTextHoldsWhatAFrameCarries) {
  const auto repeat = [](const QString& c, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  const struct {
    const char* name;
    QString typed, kept;
  } cases[] = {
      {"250 letters", repeat("x", 250), repeat("x", 248)},
      {"125 Chinese characters", repeat(QString::fromUtf8("门"), 125), repeat(QString::fromUtf8("门"), 124)},
      {"a letter and 124 Chinese characters", "a" + repeat(QString::fromUtf8("门"), 124),
       "a" + repeat(QString::fromUtf8("门"), 123)},
      {"248 letters", repeat("y", 248), repeat("y", 248)},
  };
  auto f = logged_in();
  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->DiagnosticSubMenu->isEnabled(); }));
  std::vector<QString> shown;
  when_modal([&](QWidget*) {
    auto* d = f->diag_form();
    for (const auto& c : cases) {
      d->TextComboBox->setEditText({});
      vqltest::type_text(d->TextComboBox->lineEdit(), c.typed);
      shown.push_back(d->TextComboBox->currentText());
      const size_t before = server.frames().size();
      QTest::mouseClick(d->SendButton, Qt::LeftButton);
      EXPECT_TRUE(wait_for([&] { return server.frames().size() == before + 1; })) << c.name;
    }
    QTest::keyClick(d, Qt::Key_Escape);
  });
  click_menu(*f, f->DiagnosticSubMenu);
  ASSERT_TRUE(wait_for([&] { return !f->diag_form()->isVisible(); }));
  ASSERT_EQ(server.frames().size(), 1 + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(shown[i], cases[i].kept);
    EXPECT_EQ(server.frames()[1 + i], PtzDiagFrame(plat::utf8_to_cp936(cases[i].kept.toStdString())));
  }
}

TEST_F(KeypadTest, ChineseNamesAndTextsKeepWholeCharacters) {
  auto cp936 = [](const std::string& s) { return plat::utf8_to_cp936(s); };
  std::string fourteen;
  for (int i = 0; i < 14; ++i) fourteen += "门";
  // A text an older keypad kept in code page 936 is read as what it was.
  plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true)->write_string("String 1", cp936("旧的"));
  // The user field takes what the login frame carries, 30 bytes of code
  // page 936: of "1" and fifteen Chinese characters (31 bytes) the last
  // does not go in, and the frame carries the field's text whole.
  auto f = logged_in(QString::fromUtf8("1" + fourteen + "门"));
  EXPECT_EQ(f->login_form()->UserComboBox->currentText(), QString::fromUtf8("1" + fourteen));
  const std::string sent = "$KZC:\x01" + std::string(1, '\0') + char(8 + 29) + cp936("1" + fourteen);
  ASSERT_FALSE(server.frames().empty());
  EXPECT_EQ(server.frames()[0], Bytes(sent.begin(), sent.end()));
  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->DiagnosticSubMenu->isEnabled(); }));
  QStringList items;
  when_modal([&](QWidget*) {
    auto* d = f->diag_form();
    for (int i = 0; i < d->TextComboBox->count(); ++i) items << d->TextComboBox->itemText(i);
    d->TextComboBox->setEditText({});
    vqltest::type_text(d->TextComboBox->lineEdit(), QString::fromUtf8("状态"));
    QTest::mouseClick(d->SendButton, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return server.frames().size() == 2; }));
    QTest::keyClick(d, Qt::Key_Escape);
  });
  click_menu(*f, f->DiagnosticSubMenu);
  ASSERT_TRUE(wait_for([&] { return !f->diag_form()->isVisible(); }));
  EXPECT_EQ(items, QStringList{QString::fromUtf8("旧的")});
  click_menu(*f, f->ExitSubMenu);
  // Registry text values are UTF-8, newest first.
  EXPECT_EQ(reg_text(kSetupKey, "String 1"), "状态");
  EXPECT_EQ(reg_text(kSetupKey, "String 2"), "旧的");
}

QString repeated(const char* c, int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += QString::fromUtf8(c);
  return s;
}

// The user name reaches the server whole, as the login box shows it: a
// character code page 936 cannot hold does not go into the box ("q😀" is
// not sent as "q?"), nor a character past the frame's 30 bytes (twenty
// Chinese characters are fifteen). A name that comes to the keypad's logic
// otherwise is not sent at all, and the server field says why.
TEST_F(KeypadTest, TheUserNameGoesOutWholeOrNotAtAll) {
  const struct {
    const char* name;
    QString typed, shown;
  } cases[] = {
      {"a character beyond the code page", QString::fromUtf8("q😀"), "q"},
      {"an accented capital the code page lacks", QString::fromUtf8("Émile"), "mile"},
      {"twenty Chinese characters", repeated("门", 20), repeated("门", 15)},
      {"thirty letters", repeated("x", 30), repeated("x", 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.peer.reset();
    server.got.clear();
    auto f = logged_in(c.typed);
    EXPECT_EQ(f->login_form()->UserComboBox->currentText(), c.shown);
    ASSERT_FALSE(server.frames().empty());
    EXPECT_EQ(server.frames()[0], PtzLoginFrame(false, plat::utf8_to_cp936(c.shown.toStdString())));
  }

  ui::TMainPTZForm f({});
  f.keypad().set_server_port(server.port);
  f.show();
  const int before = server.connections;
  for (const char* user : {"q😀", "一二三四五六七八九十一二三四五六"}) {
    SCOPED_TRACE(user);
    f.keypad().login().server = "127.0.0.1";
    f.keypad().login().user = user;
    f.keypad().ClientLinkServerCode();
    EXPECT_EQ(f.ServerPanel->text(), QString::fromUtf8("用户名无效。"));
    EXPECT_FALSE(f.DiagnosticSubMenu->isEnabled());
  }
  // The next name that fits logs in, on the first connection made.
  f.keypad().login().user = "op2";
  f.keypad().ClientLinkServerCode();
  ASSERT_TRUE(wait_for([&] { return server.connections > before && !server.frames().empty(); }));
  EXPECT_EQ(server.connections, before + 1);
  EXPECT_EQ(server.frames()[0], PtzLoginFrame(false, "op2"));
}

// Picks a line of a combo box's list as a hand does: the list dropped down
// (F4), the line reached with the arrow keys, taken with Return.
void pick(QComboBox* box, int row) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_F4);
  ASSERT_TRUE(box->view()->isVisible());
  QTest::keyClick(box->view(), Qt::Key_Home);
  for (int i = 0; i < row; ++i) QTest::keyClick(box->view(), Qt::Key_Down);
  QTest::keyClick(box->view(), Qt::Key_Return);
  ASSERT_FALSE(box->view()->isVisible());
}

// A diagnostic text goes out whole, or Send says why it sent nothing: a
// typed character code page 936 cannot hold does not go into the field; a
// kept text an older keypad took at 256 characters is offered as what a
// frame carries, cut at a whole character; a kept text with a character
// beyond the code page is refused with a message, never sent as "a?b".
TEST_F(KeypadTest, DiagnosticTextsGoOutWholeOrSendSaysWhy) {
  {
    auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true);
    k->write_string("String 1", "a😀b");
    k->write_string("String 2", repeated("x", 256).toStdString());
    k->write_string("String 3", repeated("门", 256).toStdString());
    k->write_dword(kTextCodePage, kUtf8CodePage);
  }
  std::vector<std::string> boxes;
  plat::set_message_box_answerer([&](std::string_view text, std::string_view caption, unsigned) {
    boxes.push_back(std::string(caption) + ": " + std::string(text));
    return plat::IDOK;
  });
  auto f = logged_in();
  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->DiagnosticSubMenu->isEnabled(); }));
  const struct {
    const char* name;
    bool kept;      // picked from the list, or typed
    QString text;   // the line picked, or the text typed
    QString shown;  // what the field shows
    std::optional<std::string> sent;  // the frame's text (UTF-8), nothing when refused
    std::vector<std::string> said = {};
  } cases[] = {
      {"256 kept Chinese characters", true, repeated("门", 124), repeated("门", 124), repeated("门", 124).toStdString()},
      {"256 kept letters", true, repeated("x", 248), repeated("x", 248), repeated("x", 248).toStdString()},
      {"a kept text beyond the code page", true, QString::fromUtf8("a😀b"), QString::fromUtf8("a😀b"), std::nullopt,
       {"诊断: 未发送：含有代码页936以外的字符。"}},
      {"a typed character beyond the code page", false, QString::fromUtf8("a😀b"), "ab", "ab"},
  };
  std::vector<QString> shown;
  std::vector<size_t> frames;
  std::vector<std::vector<std::string>> said;
  QStringList items;
  when_modal([&](QWidget*) {
    auto* d = f->diag_form();
    for (int i = 0; i < d->TextComboBox->count(); ++i) items << d->TextComboBox->itemText(i);
    for (const auto& c : cases) {
      boxes.clear();
      if (c.kept) {
        // The list keeps the newest last: a text sent moves to its end.
        const int row = d->TextComboBox->findText(c.text);
        EXPECT_GE(row, 0) << c.name;
        pick(d->TextComboBox, row);
      } else {
        d->TextComboBox->setEditText({});
        vqltest::type_text(d->TextComboBox->lineEdit(), c.text);
      }
      shown.push_back(d->TextComboBox->currentText());
      const size_t before = server.frames().size();
      QTest::mouseClick(d->SendButton, Qt::LeftButton);
      if (c.sent) {
        EXPECT_TRUE(wait_for([&] { return server.frames().size() == before + 1; })) << c.name;
      }
      frames.push_back(server.frames().size());
      said.push_back(boxes);
    }
    QTest::keyClick(d, Qt::Key_Escape);
  });
  click_menu(*f, f->DiagnosticSubMenu);
  ASSERT_TRUE(wait_for([&] { return !f->diag_form()->isVisible(); }));
  plat::set_message_box_answerer(nullptr);
  EXPECT_EQ(items, (QStringList{repeated("门", 124), repeated("x", 248), QString::fromUtf8("a😀b")}));
  ASSERT_EQ(shown.size(), std::size(cases));
  size_t sent = 1;  // the login
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown[i], c.shown);
    EXPECT_EQ(said[i], c.said);
    if (c.sent) ++sent;
    EXPECT_EQ(frames[i], sent);
    if (c.sent && frames[i] == sent) {
      EXPECT_EQ(server.frames()[sent - 1], PtzDiagFrame(plat::utf8_to_cp936(*c.sent)));
    }
  }
}

TEST_F(KeypadTest, RecentServersAndPositionsOutliveTheKeypad) {
  {
    auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true);
    k->write_dword("xmodeplant", 0);
    k->write_dword("ymodeplant", 0);
    k->write_dword("mon", 7);
    k->write_dword("cam", 9);
  }
  ui::TMainPTZForm f({});
  f.show();
  answer_login(f, "127.0.0.1", "op1");
  f.start();
  // A stored 0 means the default place, 982, 158; on this screen (800
  // pixels wide) the keypad would lie outside, so it comes onto the screen
  // at its right edge while it keeps the default as its place.
  EXPECT_EQ(QPoint(f.keypad().model().expanded_x, f.keypad().model().expanded_y), QPoint(982, 158));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_LT(screen.width(), 982 + 137);
  EXPECT_EQ(f.pos(), QPoint(screen.right() + 1 - 137, 158));
  EXPECT_EQ(f.size(), QSize(137, 552));
  EXPECT_EQ(f.MonitorSpinEdit->value(), 7);
  EXPECT_EQ(f.Camera_SpinEdit->value(), 9);
  // Twelve servers chosen through the menu, each connect refused by loopback.
  for (int n = 2; n <= 12; ++n) {
    answer_login(f, QString("127.0.0.%1").arg(n), "op1");
    click_menu(f, f.ServerSubMenu);
    ASSERT_TRUE(wait_for([&] { return f.ServerPanel->text() == QString::fromUtf8("连接失败。"); }));
  }
  // Dragging the title picture moves the keypad.
  QTest::mousePress(f.Image1, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(f.Image1, QPoint(30, 40));
  QTest::mouseRelease(f.Image1, Qt::LeftButton, {}, QPoint(30, 40));
  const QPoint moved = f.pos();
  EXPECT_EQ(moved, QPoint(screen.right() + 1 - 137 + 20, 158 + 30));
  f.close();
  EXPECT_EQ(reg_int(kSetupKey, "xmodeplant"), uint32_t(moved.x()));
  EXPECT_EQ(reg_int(kSetupKey, "ymodeplant"), uint32_t(moved.y()));
  EXPECT_EQ(reg_text(kRecentKey, "Server1"), "c:\\127.0.0.12");
  EXPECT_EQ(reg_text(kRecentKey, "Server10"), "c:\\127.0.0.3");

  // The next start offers the ten in order, the one used last selected.
  ui::TMainPTZForm g({});
  g.show();
  QStringList items;
  QString current;
  when_modal([&](QWidget*) {
    auto* d = g.login_form();
    for (int i = 0; i < d->ServerComboBox->count(); ++i) items << d->ServerComboBox->itemText(i);
    current = d->ServerComboBox->currentText();
    // Dropping the list down clears what was typed.
    QTest::keyClicks(d->UserComboBox->lineEdit(), "typed");
    EXPECT_EQ(d->UserComboBox->currentText(), "typed");
    QTest::keyClick(d->UserComboBox, Qt::Key_F4);
    EXPECT_EQ(d->UserComboBox->currentText(), "");
    d->UserComboBox->hidePopup();
    QTest::keyClick(d, Qt::Key_Escape);
  });
  g.start();
  QStringList want;
  for (int n = 3; n <= 12; ++n) want << QString("127.0.0.%1").arg(n);
  EXPECT_EQ(items, want);
  EXPECT_EQ(current, "127.0.0.12");
  EXPECT_EQ(g.pos(), moved);
  // Cancelled: no connection, the keypad stays up disconnected.
  EXPECT_FALSE(g.keypad().connected());
  EXPECT_TRUE(g.isVisible());
  g.close();
}

// A recent server is read in the code page its writer used: an older
// keypad's code page 936 (no code page beside it) also where its bytes are
// well-formed UTF-8, this keypad's UTF-8 as it stands; either comes back the
// same after this keypad wrote it again.
TEST_F(KeypadTest, RecentServersAreReadAsTheirWriterWroteThem) {
  const auto cp936 = [](const char* s) { return plat::utf8_to_cp936(s); };
  const struct {
    const char* name;
    std::string stored;
    bool utf8_marked;
    const char* shown;
  } cases[] = {
      {"older keypad, code page 936 that is also UTF-8", cp936("谁"), false, "谁"},
      {"older keypad, code page 936", cp936("旧的服务器"), false, "旧的服务器"},
      {"older keypad, ASCII", "host-1", false, "host-1"},
      {"this keypad, UTF-8 that is also code page 936", "\xCB\xAD", true, "\xCB\xAD"},
      {"this keypad, UTF-8", "状态门", true, "状态门"},
  };
  const auto offered = [&] {
    ui::TMainPTZForm f({});
    f.show();
    QStringList items;
    when_modal([&](QWidget*) {
      auto* d = f.login_form();
      for (int i = 0; i < d->ServerComboBox->count(); ++i) items << d->ServerComboBox->itemText(i);
      QTest::keyClick(d, Qt::Key_Escape);
    });
    f.start();
    f.close();
    return items;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::RegKey::delete_key(plat::RegRoot::Users, kRecentKey);
    auto k = plat::RegKey::open(plat::RegRoot::Users, kRecentKey, true);
    ASSERT_TRUE(k);
    k->write_string("Server1", "c:\\" + c.stored);
    if (c.utf8_marked) k->write_dword(kTextCodePage, kUtf8CodePage);
    EXPECT_EQ(offered(), QStringList{QString::fromUtf8(c.shown)});
    // Written back by this keypad in UTF-8, and read so the next time.
    EXPECT_EQ(reg_text(kRecentKey, "Server1"), std::string("c:\\") + c.shown);
    EXPECT_EQ(reg_int(kRecentKey, kTextCodePage), kUtf8CodePage);
    EXPECT_EQ(offered(), QStringList{QString::fromUtf8(c.shown)});
  }
}

TEST_F(KeypadTest, BrowseChoosesAComputerAndConnects) {
  ui::TMainPTZForm f({});
  f.keypad().set_server_port(server.port);
  f.show();
  when_modal([&](QWidget*) {
    auto* d = f.login_form();
    QTest::keyClicks(d->UserComboBox->lineEdit(), "op2");
    when_modal([](QWidget* chooser) {
      EXPECT_EQ(chooser->windowTitle(), "Select a Computer");
      auto* edit = chooser->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      QTest::keyClicks(edit, "127.0.0.1");
      QTest::keyClick(chooser, Qt::Key_Return);
    });
    QTest::mouseClick(d->BrowseButton, Qt::LeftButton);
  });
  f.start();
  ASSERT_TRUE(wait_for([&] { return !server.frames().empty(); }));
  EXPECT_EQ(server.frames()[0], PtzLoginFrame(false, "op2"));
  EXPECT_EQ(f.keypad().login().servers, std::vector<std::string>{"127.0.0.1"});
  f.close();
  EXPECT_EQ(reg_text(kRecentKey, "Server1"), "c:\\127.0.0.1");
}

TEST_F(KeypadTest, ServerTextIsAnAddressOnlyWhenValid) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"192.168.1.254", true}, {"0.0.0.0", true},  {"255.255.255.255", true},
      {"300.1.1.1", false}, {"1.2.3.256", false},   {"1.2.3", false},   {"1.2.3.4.5", false},
      {"1.2.3.x", false},   {"1..3.4", false},      {"0001.2.3.4", false}, {"host", false}, {"", false}};
  for (auto [t, want] : cases) EXPECT_EQ(IsIPv4Address(t), want) << t;
  EXPECT_TRUE(IsBadDottedNumber("300.1.1.1"));
  EXPECT_FALSE(IsBadDottedNumber("host.example"));

  // Through the window: parts above 255 name no host; nothing connects.
  ui::TMainPTZForm f({});
  f.keypad().set_server_port(server.port);
  f.show();
  answer_login(f, "300.0.0.1", "op1");
  f.start();
  EXPECT_EQ(f.ServerPanel->text(), QString::fromUtf8("连接失败。"));
  EXPECT_FALSE(f.keypad().connect_by_address());
  wait_for([] { return false; }, 0);
  EXPECT_EQ(server.connections, 0);
  f.close();
}

TEST_F(KeypadTest, LocalModeCollapsesAndLogsInAsLocal) {
  const std::string name = plat::net::computer_name();
  const auto address = plat::net::resolve_ipv4(name);
  if (!address || address->rfind("127.", 0) != 0) GTEST_SKIP() << "the computer's name is not on loopback";
  PtzServer local(*address);
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  ui::TMainPTZForm f({lower});
  f.keypad().set_server_port(local.port);
  f.show();
  f.start();  // no login dialog in local mode
  EXPECT_TRUE(f.keypad().local_mode());
  EXPECT_EQ(f.size(), QSize(34, 34));
  EXPECT_FALSE(f.ServerSubMenu->isEnabled());
  // The icon expands and connects as "Local" with the local flag.
  QTest::mouseClick(f.PTZButtonImage, Qt::LeftButton);
  EXPECT_EQ(f.size(), QSize(137, 552));
  ASSERT_TRUE(wait_for([&] {
    local.poll();
    return !local.frames().empty();
  }));
  EXPECT_EQ(local.frames()[0], PtzLoginFrame(true, "Local"));
  local.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f.button(Top)->isEnabled(); }));
  // Collapsing closes the connection.
  QTest::mouseClick(f.PTZButtonImage, Qt::LeftButton);
  EXPECT_EQ(f.size(), QSize(34, 34));
  EXPECT_FALSE(f.keypad().connected());
  f.close();

  // Two arguments are no local mode: the login dialog asks.
  ui::TMainPTZForm g({name, "x"});
  g.show();
  bool asked = false;
  when_modal([&](QWidget* w) {
    asked = w == g.login_form();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  g.start();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(g.keypad().local_mode());
  g.close();
}

}  // namespace
