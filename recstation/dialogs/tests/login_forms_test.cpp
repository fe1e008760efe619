// The login and super-password dialogs as an operator types into them: a
// password, or an operator's name, that code page 936 cannot hold whole
// never logs on (such an operator is not offered), so "x?" never stands for
// "x🚪" or "x😀", nor "a?" for "a😀" and "a🚪"; texts the code page holds
// (Chinese too) still do.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/qt/testing/typing.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "recstation/app/operators.h"
#include "recstation/dialogs/login_forms.h"
#include "recstation/dialogs/tests/dialog_fixture.h"

namespace {

const std::string kDoor = "\xF0\x9F\x9A\xAA";  // 🚪, beyond code page 936
const std::string kFace = "\xF0\x9F\x98\x80";  // 😀, beyond code page 936

// Typed as a user does, a character beyond the basic plane as an input
// method hands it over.
void type(QLineEdit* edit, const std::string& text) {
  edit->setFocus();
  vqltest::type_text(edit, QString::fromStdString(text));
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

class LoginFormsTest : public rectest::DialogFixture {
 protected:
  // An operator's record as the settings program keeps it: the password's
  // code page 936 bytes, a character it has no code for kept as '?'.
  void put_operator(const std::string& name, const std::string& password) {
    auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
    ASSERT_TRUE(ops);
    const auto b = rec::MakeOperatorRecord(rec::RightRecord, plat::utf8_to_cp936(password)).bytes();
    ASSERT_TRUE(ops->write_binary(name, b.data(), b.size()));
  }
};

TEST_F(LoginFormsTest, OnlyNamesAndPasswordsTheCodePageHoldsWholeLogOn) {
  put_operator("X", "x" + kDoor);  // kept as "x?"
  put_operator("a" + kFace, "pw");
  put_operator("a" + kDoor, "pw");
  put_operator("Émile", "pw");
  put_operator("张三", "密码");
  // The operators whose names the code page cannot hold never log on: the
  // list does not offer them, so no try goes to them.
  {
    rec::ui::LoginDialog d;
    QStringList listed;
    for (int i = 0; i < d.operator_box()->count(); ++i) listed << d.operator_box()->itemText(i);
    EXPECT_EQ(listed, (QStringList{"X", QString::fromUtf8("张三")}));
  }
  struct Case {
    std::string name, typed;
    bool accepted;
  };
  const Case cases[] = {
      {"X", "x" + kDoor, false}, {"X", "x" + kFace, false}, {"X", "x?", true}, {"张三", "密码", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.typed);
    boxes.clear();
    rec::ui::LoginDialog d;
    d.show();
    const int row = d.operator_box()->findText(QString::fromStdString(c.name));
    ASSERT_GE(row, 0);
    d.operator_box()->setFocus();
    QTest::keyClick(d.operator_box(), Qt::Key_Home);
    for (int i = 0; i < row; ++i) QTest::keyClick(d.operator_box(), Qt::Key_Down);
    ASSERT_EQ(d.operator_box()->currentText(), QString::fromStdString(c.name));
    type(d.password_edit(), c.typed);
    ASSERT_EQ(d.password_edit()->text(), QString::fromStdString(c.typed));
    click(d.ok_button());
    if (c.accepted) {
      EXPECT_FALSE(d.isVisible());
      EXPECT_EQ(d.result(), rec::kModalOk);
      EXPECT_EQ(d.form().Accepted(), c.name);
      EXPECT_TRUE(boxes.empty());
    } else {
      // The wrong-password box, the dialog still open for another try.
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.form().Accepted(), "");
      EXPECT_EQ(boxes, (std::vector<std::string>{rec::TextByNumber(15)}));
      EXPECT_EQ(d.password_edit()->text(), "");
      click(d.cancel_button());
      EXPECT_EQ(d.result(), rec::kModalCancel);
    }
  }
  // Neither name beyond the code page has rights, so neither is ever the
  // operator a journal line names ("a?" for both).
  EXPECT_EQ(rec::OperatorRights("a" + kFace, true), 0u);
  EXPECT_EQ(rec::OperatorRights("a" + kDoor, true), 0u);
  EXPECT_EQ(rec::OperatorRights("张三", true), uint32_t(rec::RightRecord));
}

TEST_F(LoginFormsTest, TheSuperPasswordEntryTakesOnlyWhatTheCodePageHoldsWhole) {
  struct Case {
    std::string kept;  // as the setting holds it (code page 936 bytes of the UTF-8 text)
    std::string typed;
    bool unlocks;
  };
  const Case cases[] = {
      {"x?", "x" + kDoor, false}, {"x?", "x" + kFace, false}, {"x?", "x?", true},
      {"密码", "密码", true},     {"密码", "密" + kFace, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept + " / " + c.typed);
    ASSERT_TRUE(rec::SetSuperPassword(plat::utf8_to_cp936(c.kept), rec::PasswordHashCost::Cheapest()));
    rec::ui::PasswordDialog d;
    d.show();
    type(d.entry(), c.typed);
    ASSERT_EQ(d.entry()->text(), QString::fromStdString(c.typed));
    click(d.ok_button());
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), c.unlocks ? rec::kModalOk : rec::kModalNo);
  }
}

}  // namespace
