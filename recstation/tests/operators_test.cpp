// Operator records, the password check, the rights of an operator, the
// login dialog's three strikes and the super password.
#include "recstation/app/operators.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "recstation/app/login.h"
#include "recstation/state/resource_module.h"

namespace {

// The record as the outside settings program writes it, written here from
// the record's description rather than from the recorder's code: rights
// big-endian; then per byte j of the 8-byte field: the key window's
// character XOR the password's character (j < L), the window's character
// itself (j = L), and anything at all after that (0xEE here).
std::vector<uint8_t> writer_record(uint32_t rights, const std::string& p) {
  const std::string key(rec::kOperatorKeyText);
  const size_t L = p.size();
  size_t s = 1;
  if (L > 0) {
    s = (static_cast<unsigned char>(p[L - 1]) + L + 1) % 24;
    if (s == 0) s = 1;
  }
  const std::string w = key.substr(s - 1, 8);
  std::vector<uint8_t> r = {uint8_t(rights >> 24), uint8_t(rights >> 16), uint8_t(rights >> 8), uint8_t(rights)};
  for (size_t j = 0; j < 8; ++j) {
    if (j < L)
      r.push_back(uint8_t(w[j] ^ p[j]));
    else if (j == L)
      r.push_back(uint8_t(w[j]));
    else
      r.push_back(0xEE);
  }
  return r;
}

class OperatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec::SetOperatorLog([this](const std::string& line) { log_.push_back(line); });
    plat::create_directories("C:\\Vql-Video");
  }
  void TearDown() override {
    rec::SetOperatorLog({});
    rec::resource_module().FreeResourceModule();
  }
  plat::RegKey key() { return *plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true); }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    key().write_binary(name, bytes.data(), bytes.size());
  }
  // Texts 2, 10, 15 and 16 of the resource module, for the message boxes.
  void load_texts() {
    rec::ResourceBundle b;
    b.add_text(2, "Login");
    b.add_text(15, "Wrong password");
    b.add_text(16, "Third wrong password");
    b.add(std::string("ABOUT"), rec::kAboutEntry, "about");
    const auto file = rec::ScrambleResourceFile(b.serialise());
    ASSERT_TRUE(file);
    ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat", *file));
    ASSERT_TRUE(rec::resource_module().load_file("C:\\Vql-Video\\Vql.Dat"));
  }

  vqltest::TempRoot root_;
  std::vector<std::string> log_;
};

TEST_F(OperatorsTest, PasswordTableAgainstRecordsOfTheWriter) {
  struct Case {
    const char* what;
    std::string password;
    std::vector<std::string> accepted;  // besides the password itself
    std::vector<std::string> refused;
  } cases[] = {
      {"empty", "", {}, {"a", " "}},
      {"one character", "x", {}, {"", "y", "xx"}},
      {"seven characters", "abcdefg", {}, {"abcdefh", "abcdef", "abcdefgg", "Abcdefg"}},
      {"eight characters", "abcdefgh", {}, {"abcdefgi", "bbcdefgh", "abcdefg"}},
      // The ninth character counts only through nothing (the tenth and the
      // length choose the window); the tenth chooses the window.
      {"ten characters", "abcdefghij", {"abcdefghXj"}, {"abcdefghiX", "abcdefghi", "Xbcdefghij"}},
      // (code of '^' + 1 + 1) mod 24 = 0: the window starts at character 1,
      // as for the empty password.
      {"window start 0", "^", {}, {"", "_"}},
      {"window start 0, longer", "abt", {}, {"abu", "ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("ALICE", writer_record(0x12345678, c.password));
    EXPECT_TRUE(rec::CheckOperatorPassword("ALICE", c.password));
    for (const auto& p : c.accepted) EXPECT_TRUE(rec::CheckOperatorPassword("ALICE", p)) << p;
    for (const auto& p : c.refused) EXPECT_FALSE(rec::CheckOperatorPassword("ALICE", p)) << p;
    EXPECT_FALSE(rec::CheckOperatorPassword("BOB", c.password));
    // The recorder's own writer agrees with the outside writer on every
    // byte the check compares.
    const auto mine = rec::MakeOperatorRecord(0x12345678, c.password).bytes();
    const auto theirs = writer_record(0x12345678, c.password);
    const size_t n = 4 + std::min<size_t>(c.password.size() + 1, 8);
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.begin() + long(n), mine.begin()));
  }
  EXPECT_EQ(rec::PasswordWindowStart("^"), 1u);
  EXPECT_EQ(rec::PasswordWindowStart(""), 1u);
  EXPECT_TRUE(log_.empty());
}

TEST_F(OperatorsTest, EmptyPasswordComparesOnlyTheEndMark) {
  auto r = writer_record(0, "");
  r[4] = uint8_t(rec::kOperatorKeyText[0]);
  for (size_t i = 5; i < 12; ++i) r[i] = uint8_t(i * 17);
  put("EVE", r);
  EXPECT_TRUE(rec::CheckOperatorPassword("EVE", ""));
  r[4] ^= 1;
  put("EVE", r);
  EXPECT_FALSE(rec::CheckOperatorPassword("EVE", ""));
}

TEST_F(OperatorsTest, MissingKeyRefusesEverythingAndKeepsTheDesignTimeList) {
  EXPECT_FALSE(rec::ListOperators());
  EXPECT_FALSE(rec::CheckOperatorPassword("SUPER", ""));
  EXPECT_EQ(rec::OperatorRights("ALICE", true), 0u);
  rec::LoginForm form([](const std::string&, const std::string&, unsigned) { return 1; });
  form.RefreshOperators();
  EXPECT_EQ(form.Operators(), (std::vector<std::string>{"SUPER", "OPERATOR"}));
  put("ZED", writer_record(1, "z"));
  put("ALICE", writer_record(1, "a"));
  form.RefreshOperators();
  EXPECT_EQ(form.Operators(), (std::vector<std::string>{"ZED", "ALICE"}));
}

TEST_F(OperatorsTest, MalformedRecordsAreRefusedWithALogLineAndNoPassword) {
  const auto good = writer_record(0x7FF, "secret");
  struct Case {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"short", [&] { put("MAL", std::vector<uint8_t>(good.begin(), good.begin() + 11)); }},
      {"long", [&] { auto v = good; v.push_back(0); put("MAL", v); }},
      {"not binary", [&] { key().write_dword("MAL", 0x7FF); }},
      {"text", [&] { key().write_string("MAL", "secret"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    key().delete_value("MAL");
    c.write();
    bool ok = true;
    EXPECT_NO_THROW(ok = rec::CheckOperatorPassword("MAL", "secret"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(rec::OperatorRights("MAL", false), 0u);
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_[0].find("MAL"), std::string::npos);
    for (const auto& l : log_) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  }
}

TEST_F(OperatorsTest, RightsOfSuperOperatorAndOthers) {
  put("OPERATOR", writer_record(0xFFF, "x"));
  put("SUPER", writer_record(0, "s"));
  put("CLERK", writer_record(0x00000A05, "c"));
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    EXPECT_EQ(rec::OperatorRights("SUPER", allow), 0xFFFFFFFFu);
    EXPECT_EQ(rec::OperatorRights("super", allow), 0xFFFFFFFFu);
    EXPECT_EQ(rec::OperatorRights("Operator", allow), allow ? uint32_t(rec::RightExit) : 0u);
    EXPECT_EQ(rec::OperatorRights("CLERK", allow), 0x00000A05u);
    EXPECT_EQ(rec::OperatorRights("NOBODY", allow), 0u);
  }
  // "super" has every right but its password is still checked against the
  // value named after it (registry names ignore case).
  EXPECT_TRUE(rec::CheckOperatorPassword("super", "s"));
  EXPECT_FALSE(rec::CheckOperatorPassword("super", ""));
  EXPECT_FALSE(rec::CheckOperatorPassword("SUPER", "x"));
}

TEST_F(OperatorsTest, ThreeStrikesThroughTheMessageBox) {
  load_texts();
  put("ALICE", writer_record(rec::RightRecord, "pw"));
  std::vector<std::string> boxes;
  rec::LoginForm form([&](const std::string& text, const std::string& caption, unsigned flags) {
    boxes.push_back(text + "|" + caption + "|" + std::to_string(flags));
    return 1;
  });
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    boxes.clear();
    form.Showing();
    EXPECT_EQ(form.Ok("ALICE", "no"), 0);
    EXPECT_EQ(form.Ok("ALICE", "nope"), 0);
    // Set only by a third refusal, cleared only by an acceptance.
    EXPECT_EQ(form.LoginFailed(), showing == 2);
    EXPECT_EQ(form.Ok("ALICE", "never"), rec::kModalCancel);
    EXPECT_TRUE(form.LoginFailed());
    EXPECT_EQ(boxes, (std::vector<std::string>{"Wrong password|Login|48", "Wrong password|Login|48",
                                               "Third wrong password|Login|48"}));
  }
  form.Showing();
  EXPECT_EQ(form.Ok("ALICE", "pw"), rec::kModalOk);
  EXPECT_EQ(form.Accepted(), "ALICE");
  EXPECT_FALSE(form.LoginFailed());
}

TEST_F(OperatorsTest, TypedPasswordsAreCheckedInCodePage936) {
  const std::string typed = "\xE5\xAF\x86\xE7\xA0\x81";  // two Chinese characters, UTF-8
  const std::string stored = plat::utf8_to_cp936(typed);
  ASSERT_EQ(stored.size(), 4u);
  put("LI", writer_record(0, stored));
  rec::LoginForm form([](const std::string&, const std::string&, unsigned) { return 1; });
  form.Showing();
  EXPECT_EQ(form.Ok("LI", typed), rec::kModalOk);
  EXPECT_FALSE(rec::CheckOperatorPassword("LI", typed));  // the UTF-8 bytes are not the password
}

// "x🚪" and "x😀" are both "x?" in code page 936, "a😀" and "a🚪" both
// "a?": neither such a password nor such a name ever matches a record, and
// a refused name is said on the operator log.
TEST_F(OperatorsTest, TextsTheCodePageCannotHoldWholeNeverMatch) {
  const std::string door = "\xF0\x9F\x9A\xAA", face = "\xF0\x9F\x98\x80";
  struct Case {
    std::string typed;
    std::optional<std::string> password;
  };
  const Case typed[] = {{"x?", "x?"}, {"x" + door, std::nullopt}, {"x" + face, std::nullopt},
                        {"密码", plat::utf8_to_cp936("密码")}, {"a\xFF", std::nullopt}};
  for (const Case& c : typed) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(rec::TypedPassword(c.typed), c.password);
  }
  put("a" + face, writer_record(rec::RightRecord, "pw"));
  put("a" + door, writer_record(rec::RightRecord, "pw"));
  put("李四", writer_record(rec::RightRecord, "pw"));
  EXPECT_FALSE(rec::CheckOperatorPassword("a" + face, "pw"));
  EXPECT_FALSE(rec::CheckOperatorPassword("a" + door, "pw"));
  EXPECT_EQ(rec::OperatorRights("a" + face, true), 0u);
  EXPECT_TRUE(rec::CheckOperatorPassword("李四", "pw"));
  EXPECT_EQ(rec::OperatorRights("李四", true), uint32_t(rec::RightRecord));
  EXPECT_EQ(log_.size(), 3u);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0], "the operator name \"a" + face +
                         "\" has a character code page 936 cannot hold; the operator is refused");
}

TEST_F(OperatorsTest, SuperPasswordIsAHashedSettingInAnOwnerOnlyFile) {
  // None set: nothing unlocks.
  EXPECT_FALSE(rec::SuperPasswordSet());
  EXPECT_FALSE(rec::CheckSuperPassword(""));
  EXPECT_EQ(rec::SuperPasswordFormOk(""), rec::kModalNo);
  EXPECT_EQ(rec::SuperPasswordFormOk("anything"), rec::kModalNo);

  ASSERT_TRUE(rec::SetSuperPassword("Open8Chr", rec::PasswordHashCost::Cheapest()));
  EXPECT_TRUE(rec::SuperPasswordSet());
  const auto text = plat::read_file(rec::kSuperPasswordFile, 64u << 20);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("Open8Chr"), std::string::npos);
  EXPECT_EQ(text->rfind("$argon2", 0), 0u) << *text;
  struct stat st {};
  ASSERT_EQ(::stat(plat::host_path(rec::kSuperPasswordFile)->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(rec::SuperPasswordFormOk("Open8Chr"), rec::kModalOk);
  EXPECT_EQ(rec::SuperPasswordFormOk("Open8ChrMore"), rec::kModalOk);  // the entry takes 8 characters
  EXPECT_EQ(rec::SuperPasswordFormOk("open8chr"), rec::kModalNo);
  EXPECT_EQ(rec::SuperPasswordFormOk("Open8Ch"), rec::kModalNo);

  // Replaced, the file stays owner-only; an empty password removes it.
  ASSERT_TRUE(rec::SetSuperPassword("other", rec::PasswordHashCost::Cheapest()));
  ASSERT_EQ(::stat(plat::host_path(rec::kSuperPasswordFile)->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(rec::SuperPasswordFormOk("Open8Chr"), rec::kModalNo);
  EXPECT_EQ(rec::SuperPasswordFormOk("other"), rec::kModalOk);
  ASSERT_TRUE(rec::SetSuperPassword(""));
  EXPECT_FALSE(rec::SuperPasswordSet());
  EXPECT_EQ(rec::SuperPasswordFormOk("other"), rec::kModalNo);
}

}  // namespace
