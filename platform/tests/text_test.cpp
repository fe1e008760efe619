// Code page 936 conversions and texts by number.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A program's string table, registered while static objects are made, as the
// tables compiled into every program are.
const plat::StringEntry kTable[] = {
    {1, "Recording"},
    {2, "摄像机 %d 没有信号"},
    {57, "Disk almost full.\nRecording continues."},
};
const plat::StringTableRegistration kTableRegistration(kTable, sizeof kTable / sizeof kTable[0]);

TEST(Cp936, ChineseSurvivesTheRoundTrip) {
  const std::string utf8 = "摄像机";
  const std::string cp936 = plat::utf8_to_cp936(utf8);
  EXPECT_EQ(cp936, "\xC9\xE3\xCF\xF1\xBB\xFA");
  EXPECT_EQ(cp936.size(), 6u);
  EXPECT_EQ(plat::cp936_to_utf8(cp936), utf8);
}

TEST(Cp936, ConversionsAndUnconvertibleInput) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    bool to_cp936;
  };
  const Case cases[] = {
      {"ascii", "C:\\Vql-Video\\VqlSystem.ini", "C:\\Vql-Video\\VqlSystem.ini", true},
      {"empty", "", "", true},
      {"mixed", "Cam 1 摄像机-录像.avi", "Cam 1 \xC9\xE3\xCF\xF1\xBB\xFA-\xC2\xBC\xCF\xF1.avi", true},
      {"embedded NUL kept", std::string("a\0摄", 5), std::string("a\0\xC9\xE3", 4), true},
      {"no GBK form", "a\xF0\x9F\x98\x80" "b", "a?b", true},
      {"malformed UTF-8", "a\xFF\xC0" "b", "a??b", true},
      {"UTF-8 cut short", "ab\xE6\x91", "ab?", true},
      {"back to UTF-8", "\xC2\xBC\xCF\xF1 OK", "录像 OK", false},
      {"unmapped pair", "a\xA2\xA0" "b", "a?b", false},
      {"bad trail byte", "\x81\x30" "x", "?0x", false},
      {"lead byte at end", "ab\xC9", "ab?", false},
      {"0xFF", "\xFF" "a", "?a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.to_cp936 ? plat::utf8_to_cp936(c.from) : plat::cp936_to_utf8(c.from), c.to);
  }
  // Longer than any first guess at the output size.
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "摄像机";
  EXPECT_EQ(plat::utf8_to_cp936(long_text).size(), 30000u);
  EXPECT_EQ(plat::cp936_to_utf8(plat::utf8_to_cp936(long_text)), long_text);
}

TEST(Cp936, WholeConversionOrNone) {
  // A password or name converts whole or not at all: "x🚪", "x😀" and "x?"
  // must never meet as the same bytes.
  struct Case {
    const char* name;
    std::string from;
    std::optional<std::string> to;
  };
  const Case cases[] = {
      {"ascii", "Open8Chr", "Open8Chr"},
      {"empty", "", ""},
      {"question mark typed", "x?", "x?"},
      {"Chinese", "密码", "\xC3\xDC\xC2\xEB"},
      {"Latin in the code page", "\xC3\xA9", "\xA8\xA6"},  // é
      {"door beyond the code page", "x\xF0\x9F\x9A\xAA", std::nullopt},
      {"face beyond the code page", "x\xF0\x9F\x98\x80", std::nullopt},
      {"one of many characters", "密码\xF0\x9F\x98\x80", std::nullopt},
      {"malformed UTF-8", "a\xFF" "b", std::nullopt},
      {"UTF-8 cut short", "ab\xE6\x91", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::utf8_to_cp936_whole(c.from), c.to);
    // Whatever converts whole comes back as itself.
    if (c.to) EXPECT_EQ(plat::cp936_to_utf8(*c.to), c.from);
  }
}

TEST(Cp936, ConvertsOnManyThreadsAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      const std::string utf8 = "通道" + std::to_string(t) + " 摄像机 \xF0\x9F\x98\x80";
      const std::string expected = "通道" + std::to_string(t) + " 摄像机 ?";
      for (int i = 0; i < 2000; ++i)
        if (plat::cp936_to_utf8(plat::utf8_to_cp936(utf8)) != expected) wrong.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(StringTable, TextsByNumber) {
  EXPECT_EQ(plat::text(1), "Recording");
  EXPECT_EQ(plat::text(2), "摄像机 %d 没有信号");
  EXPECT_EQ(plat::text(57), "Disk almost full.\nRecording continues.");
  EXPECT_TRUE(plat::has_text(57));
  EXPECT_EQ(plat::text(3), "");
  EXPECT_FALSE(plat::has_text(3));

  // A later table wins on equal numbers and leaves the others alone; its
  // texts are kept even when the table itself is gone.
  const plat::StringEntry earlier[] = {{9000, "Recording"}, {9001, "Stopped"}};
  plat::StringTableRegistration first(earlier, 2);
  {
    std::vector<std::string> owned = {"Recording (new)", "Added"};
    const plat::StringEntry later[] = {{9000, owned[0].c_str()}, {9002, owned[1].c_str()}};
    plat::StringTableRegistration reg(later, 2);
  }
  EXPECT_EQ(plat::text(9000), "Recording (new)");
  EXPECT_EQ(plat::text(9001), "Stopped");
  EXPECT_EQ(plat::text(9002), "Added");
  EXPECT_EQ(plat::text(1), "Recording");
}

TEST(StringTable, LookupsWhileTablesRegister) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) EXPECT_EQ(plat::text(57), "Disk almost full.\nRecording continues.");
  });
  for (int i = 0; i < 1000; ++i) {
    const plat::StringEntry e[] = {{20000 + i, "x"}};
    plat::StringTableRegistration reg(e, 1);
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(plat::text(20999), "x");
}

}  // namespace

namespace {

// A field cut to its length keeps whole characters: "大门 2" is 6 bytes in
// code page 936 (two characters of two bytes, a space, a digit) and 8 in
// UTF-8.
TEST(TextFields, CutAtAWholeCharacter) {
  const std::string gate = plat::utf8_to_cp936("大门 2");
  ASSERT_EQ(gate.size(), 6u);
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string kept;
  };
  const Case cp936[] = {
      {"fits", gate, 6, gate},
      {"room to spare", gate, 30, gate},
      {"cut after the digit's space", gate, 5, gate.substr(0, 5)},
      {"cut through the second character", gate, 3, gate.substr(0, 2)},
      {"cut through the first character", gate, 1, ""},
      {"nothing", gate, 0, ""},
      {"a lone lead byte at the end stays", "ab\xC9", 3, "ab\xC9"},
      {"0x80 is one byte", "\x80\xC9\xE3", 2, "\x80"},
      {"ASCII", "Camera 12", 6, "Camera"},
  };
  for (const auto& c : cp936) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::cut_cp936(c.text, c.max), c.kept);
  }
  const Case utf8[] = {
      {"fits", "大门 2", 8, "大门 2"},
      {"cut through the second character", "大门 2", 5, "大"},
      {"cut after the second character", "大门 2", 6, "大门"},
      {"nothing", "大门", 2, ""},
      {"two-byte letters", "Émile", 1, ""},
  };
  for (const auto& c : utf8) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::cut_utf8(c.text, c.max), c.kept);
  }
  // A field of 30 bytes filled to its last whole character: 15 characters
  // fit, a 16th does not, and one byte more than 29 is never half of one.
  std::string title;
  for (int i = 0; i < 16; ++i) title += "门";
  EXPECT_EQ(plat::cp936_to_utf8(plat::cp936_field(title, 30)), title.substr(0, 45));
  EXPECT_EQ(plat::cp936_to_utf8(plat::cp936_field("1" + title, 30)), "1" + title.substr(0, 42));
  // Counted in characters: a Chinese character is one, as a letter is.
  const Case characters[] = {
      {"fits", "大门 2", 4, "大门 2"},
      {"two of four", "大门 2", 2, "大门"},
      {"letters and marks", "Émile", 2, "Ém"},
      {"a four-byte character is one", "x\U0001F6AAy", 2, "x\U0001F6AA"},
      {"a malformed byte is one", "a\xFF" "b", 2, "a\xFF"},
      {"nothing", "大门", 0, ""},
  };
  for (const auto& c : characters) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::first_characters(c.text, c.max), c.kept);
  }
  // Counted in bytes of code page 936, kept in UTF-8: "A录像机一" is 9 bytes
  // there (13 in UTF-8); a character code page 936 cannot hold is one byte.
  const Case for_cp936[] = {
      {"fits", "A录像机一", 9, "A录像机一"},
      {"cut through the last character", "A录像机一", 8, "A录像机"},
      {"seven of eight Chinese characters in 15 bytes", "录像机一二三四五", 15, "录像机一二三四"},
      {"a letter beside them fills the 15th", "A录像机一二三四五", 15, "A录像机一二三四"},
      {"outside code page 936", "\U0001F6AA\U0001F6AAab", 3, "\U0001F6AA\U0001F6AAa"},
      {"ASCII", "RECORDER-ROOM-12345", 15, "RECORDER-ROOM-1"},
      {"nothing", "录", 1, ""},
  };
  for (const auto& c : for_cp936) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::cut_utf8_for_cp936(c.text, c.max), c.kept);
  }
}

}  // namespace
