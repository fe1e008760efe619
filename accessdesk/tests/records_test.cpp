// The user records, channel masks, address lists and bandwidth table as they
// lie in the registry, the one-transaction save, and the adapter-status
// answers of the MAC look-up, over the real registry files of a private
// $VQL_ROOT.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "accessdesk/app/address_lists.h"
#include "accessdesk/app/user_admin.h"
#include "accessdesk/app/user_records.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "vidhost/vidlink/video_link.h"

using namespace accessdesk;
using plat::RegKey;
using plat::RegRoot;

namespace {

// Gives a test its own registry root, so values written by one test cannot reach another. The
// tests set up and check stored values through plat::RegKey or the store file itself, beside the
// classes under test, so an error shared by a class's load and save still shows.
struct Records : ::testing::Test {
  vqltest::TempRoot root;
  RegKey users() { return *RegKey::open(RegRoot::LocalMachine, kUsersKey, true); }
  // A value that is missing or cannot be read as binary comes back as an empty vector, which is
  // how the tests below recognise a deleted value.
  std::vector<uint8_t> value(const std::string& name) { return users().read_binary(name).value_or(std::vector<uint8_t>{}); }
  std::filesystem::path store() { return root.path() / "registry" / "HKEY_LOCAL_MACHINE.reg"; }
};

std::string key() { return vidlink::user_password_key(); }

// The stored field is the password, padded with zeros to 16 bytes, XORed with the key. Decoding
// has to undo the XOR before it looks for the end: a stored 0 may be a real character, and the
// padding is stored as key bytes.
TEST_F(Records, PasswordFieldCodec) {
  const std::string k = key();
  std::string with_key_char = "ab";
  // This character lands at index 2, where k[2] ^ k[2] gives a stored 0. A decoder that stopped at
  // stored zeros would return "ab" and lose the last two characters.
  with_key_char += k[2];  // a character equal to the key's at its position
  with_key_char += "z";
  struct Case {
    std::string password;
    std::vector<int> zero_bytes;  // positions stored as 0
  } cases[] = {
      {"", {}},
      {"0123456789abcdef", {}},
      {with_key_char, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const auto f = EncodeUserPassword(c.password);
    for (size_t i = 0; i < 16; ++i) {
      // Past the password's end p is 0, so the expected byte is the key's own.
      const uint8_t p = i < c.password.size() ? uint8_t(c.password[i]) : 0;
      EXPECT_EQ(f[i], uint8_t(p ^ uint8_t(k[i]))) << i;
    }
    for (int z : c.zero_bytes) EXPECT_EQ(f[size_t(z)], 0);
    EXPECT_EQ(DecodeUserPassword(f.data()), c.password);
  }
  // The empty password is the key itself; 16 characters leave no end byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(EncodeUserPassword("").data()), 16), k);
}

// Channel c, counted from 1, is bit (c - 1) % 16 of word (c - 1) / 16. Channel 17 gives 16 / 16 =
// word 1, bit 0; channel 128 gives 127 / 16 = word 7, bit 15, which is 0x8000.
TEST_F(Records, ChannelMasks) {
  struct Case {
    int channel;
    int word;
    uint16_t bit;
  } cases[] = {{1, 0, 0x0001}, {16, 0, 0x8000}, {17, 1, 0x0001}, {128, 7, 0x8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    ChannelFlags f;
    f.video[size_t(c.channel)] = 1;
    const ChannelMasks m = BuildChannelMasks(f);
    for (int k = 0; k < kMaskWords; ++k) EXPECT_EQ(m.video[size_t(k)], k == c.word ? c.bit : 0) << k;
    ChannelFlags back;
    // The word number passed here counts from 1, while the mask array counts from 0. The video
    // word is passed as the audio mask too, so one call shows that both sets of flags are filled.
    SpreadChannelMasks(back, c.word + 1, m.video[size_t(c.word)], m.video[size_t(c.word)]);
    EXPECT_EQ(back.video, f.video);
    EXPECT_EQ(back.audio[size_t(c.channel)], 1);
  }
}

TEST_F(Records, LoadingUsers) {
  auto u = users();
  // Builds a 36-byte record: the password field in bytes 0 to 15, a 32-bit number at 16, then
  // eight 16-bit channel masks from 20. The number at 16 is the time limit in milliseconds in a
  // user's own value, but the unlock right in the ":AUDIO" value.
  auto rec = [&](const std::string& pw, uint32_t at16, uint16_t mask0) {
    std::vector<uint8_t> r(36, 0);
    const auto f = vidlink::encode_password_field(pw, key());
    std::copy(f.begin(), f.end(), r.begin());
    vidlink::put_u32(r.data() + 16, at16);
    vidlink::put_u16(r.data() + 20, mask0);
    return r;
  };
  // Mask 5 is binary 101: channels 1 and 3, but not 2.
  auto r = rec("pw", 300000, 5);
  u.write_binary("Bob", r.data(), r.size());
  // Here the 1 is the unlock right, and mask 7 gives sound on channels 1 to 3.
  r = rec("", 1, 7);
  u.write_binary("BOB:audio", r.data(), r.size());  // another letter case
  // Twenty bytes hold the password field and the number at 16 but no masks.
  u.write_binary("Short", r.data(), 20);          // missing bytes read as zero
  std::vector<uint8_t> long_value(40, 1);
  u.write_binary("Long", long_value.data(), long_value.size());
  u.write_string("Text", "not a record");
  u.write_binary("amy", r.data(), r.size());
  UserAdmin a;
  a.Load();
  // Sorted as a list box sorts, letter case aside.
  EXPECT_EQ(a.users(), (std::vector<std::string>{"amy", "Bob", "Long", "Short", "Text"}));
  // Rows stand for stored values, not users: Bob, BOB:audio, Short and amy make four. They do not
  // follow the sorted order of users(), where amy comes first, so an index into one list must not
  // be used in the other.
  ASSERT_EQ(a.rows().size(), 4u);  // Long and Text have no row
  EXPECT_EQ(a.rows()[0][1], "pw");
  EXPECT_EQ(a.rows()[0][2], "5");  // 300000 ms: 5 minutes
  EXPECT_EQ(a.rows()[1][2], "1");  // the unlock right
  EXPECT_EQ(a.rows()[2][3], "0");
  UserFields f;
  // BeginEdit fills f and also loads the user's rights into a.channels, which the next checks
  // read.
  ASSERT_TRUE(a.BeginEdit("Bob", &f));
  EXPECT_TRUE(f.unlock);  // the audio row found without regard to case
  EXPECT_EQ(a.channels.audio[1], 1);
  EXPECT_EQ(a.channels.audio[2], 1);
  EXPECT_EQ(a.channels.audio[3], 1);
  EXPECT_EQ(a.channels.video[2], 0);
  // A value of the wrong size or type is still listed by name, but has no row to edit.
  EXPECT_FALSE(a.BeginEdit("Long", &f));  // nothing to edit
  // No switches stored: password protection off, no list in force.
  EXPECT_FALSE(a.flags.use_password);
  EXPECT_FALSE(a.flags.limit_ip);
  EXPECT_FALSE(a.flags.limit_mac);
}

TEST_F(Records, SavingUsers) {
  {
    UserAdmin a;
    a.Load();
    // AddUser takes the channel rights from a.channels, not from its argument, so they must be set
    // before the call. set_all covers video and audio alike, as the masks read back below show.
    a.channels.set_all();
    ASSERT_EQ(a.AddUser({"Ann", "pw", "", false}), AddResult::Added);  // empty time: no limit
    // Names are compared without regard to case. A name ending in ":AUDIO", in whatever case, is
    // reserved because it would be taken for the audio value of the user before the colon. A
    // single blank counts as a blank at the edge, not as an empty name.
    EXPECT_EQ(a.AddUser({"ann", "x", "0", false}), AddResult::Duplicate);
    EXPECT_EQ(a.AddUser({"Eve:Audio", "x", "0", false}), AddResult::ReservedName);
    EXPECT_EQ(a.AddUser({"", "x", "0", false}), AddResult::EmptyName);
    EXPECT_EQ(a.AddUser({" ", "x", "0", false}), AddResult::BlankAtEdge);
    EXPECT_EQ(a.AddUser({"Ann ", "x", "0", false}), AddResult::BlankAtEdge);
    a.channels.set_all();
    ASSERT_EQ(a.AddUser({"Cy", "c", "2", true}), AddResult::Added);
    // The switches are written by the same Save as the users.
    a.flags.use_password = true;
    ASSERT_TRUE(a.Save(nullptr));
  }
  const auto ann = value("Ann");
  ASSERT_EQ(ann.size(), 36u);
  EXPECT_EQ(vidlink::get_u32(ann.data() + 16), 0u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(vidlink::get_u16(ann.data() + 20 + 2 * k), 65535) << k;
  const auto ann_audio = value("Ann:AUDIO");
  ASSERT_EQ(ann_audio.size(), 36u);
  // The audio value carries no password: its field is the encoding of the empty one, which equals
  // the key.
  EXPECT_EQ(std::string(ann_audio.begin(), ann_audio.begin() + 16), key());
  EXPECT_EQ(vidlink::get_u32(ann_audio.data() + 16), 0u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(vidlink::get_u16(ann_audio.data() + 20 + 2 * k), 65535) << k;
  // Two minutes are stored as 2 * 60000 = 120000 milliseconds; the unlock right goes to the audio
  // value instead.
  EXPECT_EQ(vidlink::get_u32(value("Cy").data() + 16), 120000u);
  EXPECT_EQ(vidlink::get_u32(value("Cy:AUDIO").data() + 16), 1u);
  EXPECT_EQ(ReadServerFlag(kServerKey, "UsePassword"), 1u);
  // The store stays readable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A user whose audio value is missing gets one with no rights; a deleted
  // user loses both values.
  users().delete_value("Cy:AUDIO");
  {
    UserAdmin a;
    a.Load();
    ASSERT_TRUE(a.DeleteUser("Ann"));
    ASSERT_TRUE(a.Save(nullptr));
  }
  EXPECT_TRUE(value("Ann").empty());
  EXPECT_TRUE(value("Ann:AUDIO").empty());
  const auto cy_audio = value("Cy:AUDIO");
  ASSERT_EQ(cy_audio.size(), 36u);
  // Cy's video masks are still full, so zeros here show that the replacement audio value is not
  // copied from them.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(vidlink::get_u16(cy_audio.data() + 20 + 2 * k), 0) << k;
  EXPECT_EQ(vidlink::get_u32(cy_audio.data() + 16), 0u);
}

// A save that cannot be made leaves the store as it was and says so.
TEST_F(Records, ASaveIsAllOrNothing) {
  UserAdmin a;
  a.Load();
  a.channels.set_all();
  ASSERT_EQ(a.AddUser({"Ann", "pw", "1", false}), AddResult::Added);
  ASSERT_TRUE(a.Save(nullptr));
  // Keeps the store's exact bytes, so that it can be put back later without going through the
  // registry code.
  std::ifstream in(store(), std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  // Another writer left the store unreadable: nothing is written over it.
  {
    std::ofstream out(store(), std::ios::app | std::ios::binary);
    // A section header without its closing bracket makes the file unparsable while the earlier
    // records are still in it.
    out << "[broken\n";
  }
  std::ifstream in2(store(), std::ios::binary);
  const std::string broken((std::istreambuf_iterator<char>(in2)), {});
  // AddUser changes only the object's memory, so it succeeds although the store is broken; the
  // failure appears in Save.
  ASSERT_EQ(a.AddUser({"Bea", "pw", "0", false}), AddResult::Added);
  std::string why;
  EXPECT_FALSE(a.Save(&why));
  EXPECT_FALSE(why.empty());
  std::ifstream in3(store(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in3)), {}), broken);
  // Mended, the next save writes all of it.
  {
    std::ofstream out(store(), std::ios::trunc | std::ios::binary);
    out << before;
  }
  // The same object is saved again without adding Bea a second time: a failed Save must keep the
  // pending changes.
  ASSERT_TRUE(a.Save(&why)) << why;
  EXPECT_EQ(value("Bea").size(), 36u);
  EXPECT_EQ(value("Bea:AUDIO").size(), 36u);
}

// Names are stored in code page 936. Names an earlier version stored in
// UTF-8 stay as they are stored: shown readable where they are no code page
// 936 text, rewritten in place by a save, never doubled; a user deleted and
// added again is stored in code page 936.
TEST_F(Records, UserNamesAreStoredInCodePage936AndOldNamesKept) {
  // These nine bytes cannot be code page 936 text: taken in pairs, they leave the last byte, 8E,
  // as a lead byte with nothing after it. That is what lets the stored form be recognised as
  // UTF-8. With ":AUDIO" appended it still fails, since a colon is no valid second byte.
  const std::string wang_utf8 = "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E";  // 王小明 in UTF-8
  const std::string wang_936 = "\xCD\xF5\xD0\xA1\xC3\xF7";
  const std::string zhang_936 = "\xD5\xC5\xC8\xFD";                      // 张三
  uint8_t record[36] = {};
  const auto field = EncodeUserPassword("old");
  std::copy(field.begin(), field.end(), record);
  ASSERT_TRUE(users().write_binary(wang_utf8, record, 36));
  ASSERT_TRUE(users().write_binary(wang_utf8 + ":AUDIO", record, 36));
  // Sorts the names so that the comparisons do not depend on the order in which the registry lists
  // them.
  auto sorted_names = [&] {
    auto n = users().value_names();
    std::sort(n.begin(), n.end());
    return n;
  };
  const std::vector<std::string> old_names = sorted_names();
  {
    UserAdmin a;
    a.Load();
    EXPECT_EQ(a.users(), (std::vector<std::string>{"王小明"}));
    a.channels.set_all();
    ASSERT_EQ(a.AddUser({"张三", "pw", "0", false}), AddResult::Added);
    // The new name would be stored as different bytes, so duplicates have to be found by the shown
    // name and not by the stored one.
    EXPECT_EQ(a.AddUser({"王小明", "x", "0", false}), AddResult::Duplicate);
    UserFields f;
    ASSERT_TRUE(a.BeginEdit("王小明", &f));
    EXPECT_EQ(f.password, "old");
    f.password = "new";
    a.FinishEdit(f);
    ASSERT_TRUE(a.Save(nullptr));
  }
  // Exactly two names are added. A save that wrote the edited user under its code page 936 name
  // would leave four instead, and one that renamed it would lose the old pair.
  std::vector<std::string> want = old_names;
  want.push_back(zhang_936);
  want.push_back(zhang_936 + ":AUDIO");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted_names(), want);
  EXPECT_EQ(DecodeUserPassword(value(wang_utf8).data()), "new");
  EXPECT_EQ(DecodeUserPassword(value(zhang_936).data()), "pw");
  {
    UserAdmin a;
    a.Load();
    EXPECT_EQ(a.users(), (std::vector<std::string>{"张三", "王小明"}));
    // Deleting and adding again before one Save must remove both UTF-8 values and write both new
    // ones; the deletion must not be lost because the shown name is the same.
    ASSERT_TRUE(a.DeleteUser("王小明"));
    a.channels.set_all();
    ASSERT_EQ(a.AddUser({"王小明", "pw", "0", false}), AddResult::Added);
    ASSERT_TRUE(a.Save(nullptr));
  }
  want = {zhang_936, zhang_936 + ":AUDIO", wang_936, wang_936 + ":AUDIO"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted_names(), want);
  EXPECT_EQ(DecodeUserPassword(value(wang_936).data()), "pw");
  struct Case {
    // Covers both encodings with and without the suffix, whose letter case is kept. A lone FF is
    // valid in neither encoding and is shown as a question mark.
    std::string stored, shown;
  } cases[] = {{zhang_936, "张三"}, {wang_utf8, "王小明"}, {wang_936 + ":AUDIO", "王小明:AUDIO"},
               {wang_utf8 + ":audio", "王小明:audio"}, {"Bob", "Bob"}, {"\xFF", "?"}};
  for (const Case& c : cases) EXPECT_EQ(ShownUserName(c.stored), c.shown) << c.shown;
}

TEST_F(Records, ListRewriteWhenAListShrinks) {
  auto k = *RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Ip, 7), true);
  k.write_dword("LimitStatus", 1);
  k.write_dword("ChannelNum", 5);
  for (int i = 0; i < 5; ++i) k.write_string("IpAddress" + std::to_string(i), "10.0.0." + std::to_string(i + 1));
  AddressLists l;
  l.Load();
  EXPECT_EQ(l.ip[7].entries.size(), 5u);
  EXPECT_EQ(l.ip[7].flag, 1);
  l.ip[7].entries.resize(2);
  ASSERT_TRUE(l.Save(nullptr));
  EXPECT_EQ(k.read_dword("ChannelNum"), 2u);
  EXPECT_EQ(k.read_string("IpAddress0"), "10.0.0.1");
  EXPECT_EQ(k.read_string("IpAddress1"), "10.0.0.2");
  // Lowering ChannelNum is not enough: the values past the new count must be deleted as well.
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(k.value_type("IpAddress" + std::to_string(i))) << i;
  // Every channel's keys are written, in force or not.
  EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Mac, 128), false)->read_dword("ChannelNum"), 0u);
}

TEST_F(Records, MacListsKeepTheirBytes) {
  auto k = *RegKey::open(RegRoot::LocalMachine, ListKeyPath(ListMode::Mac, 3), true);
  const uint8_t macs[3][6] = {{0, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, {1, 2, 3, 4, 5, 6}};
  k.write_dword("LimitStatus", 1);
  k.write_dword("ChannelNum", 3);
  for (int i = 0; i < 3; ++i) k.write_binary("NetCardAddress" + std::to_string(i), macs[i], 6);
  // Its index also lies past the count of 3.
  k.write_binary("NetCardAddress9", macs[0], 5);  // not six bytes: passed over
  AddressLists l;
  l.Load();
  EXPECT_EQ(l.mac[3].entries,
            (std::vector<std::string>{"00-1B-2C-3D-4E-5F", "AA-BB-CC-DD-EE-FF", "01-02-03-04-05-06"}));
  ASSERT_TRUE(l.Save(nullptr));
  EXPECT_EQ(k.read_dword("ChannelNum"), 3u);
  // Loading turned the bytes into text and saving turned the text back, so this checks that
  // leading zeros and high bytes survive both ways.
  for (int i = 0; i < 3; ++i) {
    const auto v = k.read_binary("NetCardAddress" + std::to_string(i));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, std::vector<uint8_t>(macs[i], macs[i] + 6)) << i;
  }
  // A valid address has six groups of one or two hexadecimal digits with single hyphens between
  // them, and nothing may follow the last group.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"00-1B-2C-3D-4E-5F", true}, {"0-1b-2-3-4-5", true}, {"00-1B-2C-3D-4E", false},
               {"00-1B-2C-3D-4E-5F-", false}, {"00-1B-2C-3D-4E-5G", false}, {"000-1B-2C-3D-4E-5F", false}};
  for (const Case& c : cases) EXPECT_EQ(ParseMac(c.text).has_value(), c.ok) << c.text;
}

TEST_F(Records, BandwidthTable) {
  auto k = *RegKey::open(RegRoot::LocalMachine, kNetBreadthKey, true);
  // This 100 loads as 0, the same as a channel with no stored limit, while 384 is kept. Saving
  // then writes the 0 over the 100.
  k.write_dword("NetBreadth1", 100);
  k.write_dword("NetBreadth2", 384);
  k.write_dword("PicQuantity2", 1);
  k.write_string("NetBreadth3", "64");  // another type: passed over
  BandwidthTable t;
  t.Load();
  EXPECT_EQ(t.limits[1], 0u);
  EXPECT_EQ(t.limits[2], 384u);
  EXPECT_TRUE(t.quality[2]);
  EXPECT_EQ(t.limits[3], 0u);
  t.limits[128] = 512;
  ASSERT_TRUE(t.Save(nullptr));
  EXPECT_EQ(k.read_dword("NetBreadth1"), 0u);
  EXPECT_EQ(k.read_dword("NetBreadth128"), 512u);
  EXPECT_EQ(k.read_dword("PicQuantity2"), 1u);
  // No such value existed before, so Save writes the table's defaults too and not only what was
  // changed.
  EXPECT_EQ(k.read_dword("PicQuantity1"), 0u);
}

// A node-status answer as a Windows computer sends it, and broken copies.
std::vector<uint8_t> captured_answer() {
  // Offsets matter to the broken copies below: the query id is at 0, the answer count at 6, the
  // name from 12, the record type at 46, the data length at 54 and the name count at 56.
  const uint8_t head[] = {0x12, 0x34, 0x84, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20};
  std::vector<uint8_t> a(head, head + sizeof head);
  const char* name = "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  a.insert(a.end(), name, name + 32);
  const uint8_t tail[] = {0x00, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x02};
  a.insert(a.end(), tail, tail + sizeof tail);
  // The name is padded to 15 characters and the sixteenth byte is an explicit zero, so 16 bytes
  // are copied by length and not up to a terminator. Two flag bytes follow, which makes 18 per
  // name.
  const char* n1 = "DESK-7         \x00";
  const char* n2 = "WORKGROUP      \x00";
  a.insert(a.end(), n1, n1 + 16);
  a.push_back(0x04), a.push_back(0x00);
  a.insert(a.end(), n2, n2 + 16);
  a.push_back(0x84), a.push_back(0x00);
  const uint8_t mac[] = {0x00, 0x1C, 0x42, 0x9A, 0x0B, 0x7E};
  a.insert(a.end(), mac, mac + 6);
  // The data is then 1 + 2 * 18 + 6 + 23 = 66 bytes, the 0x42 in its length field.
  a.resize(a.size() + 23, 0);  // the statistics that follow
  return a;
}

TEST_F(Records, AdapterStatusAnswers) {
  const auto good = captured_answer();
  // The first 57 bytes run through the name count; 36 bytes of names, 6 of address and 23 of
  // statistics make the other 65. The address therefore starts at 57 + 36 = 93.
  ASSERT_EQ(good.size(), 57u + 65u);
  auto parse = [](const std::vector<uint8_t>& b, uint16_t id = 0x1234) {
    return plat::net::netbios_parse_node_status(b.data(), b.size(), id);
  };
  const auto mac = parse(good);
  ASSERT_TRUE(mac);
  EXPECT_EQ(FormatMac(mac->data()), "00-1C-42-9A-0B-7E");
  // The changes rely on these sizes. A cut at 95 leaves two bytes of the address; a length of
  // 0x0100 claims 256 bytes where 66 follow; nine names would need 9 * 18 = 162; and a length of
  // 0x28, or 40, falls short of the 1 + 36 + 6 = 43 that reach the address's end.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"another query's answer", [](auto& b) { b[1] = 0x35; }},
      {"a question, not an answer", [](auto& b) { b[2] = 0x04; }},
      {"no answer record", [](auto& b) { b[7] = 0; }},
      {"cut in the name", [](auto& b) { b.resize(30); }},
      {"cut before the address", [](auto& b) { b.resize(95); }},
      {"data longer than the datagram", [](auto& b) { b[54] = 0x01, b[55] = 0x00; }},
      {"more names than the data holds", [](auto& b) { b[56] = 9; }},
      {"data shorter than the address needs", [](auto& b) { b[55] = 0x28; }},
      {"all-zero address", [](auto& b) { std::fill(b.begin() + 93, b.begin() + 99, 0); }},
      {"another record type", [](auto& b) { b[47] = 0x20; }},
  };
  for (const Case& c : cases) {
    // Starts from a fresh copy, so that a refusal is due to this case's change alone.
    std::vector<uint8_t> b = good;
    c.change(b);
    EXPECT_FALSE(parse(b)) << c.what;
  }
}

}  // namespace
