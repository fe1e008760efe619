// The driver's two text forms as tables: the traffic field's text for the
// bytes written, and the Send field's text turned into bytes; the history of
// sent texts.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "serialdrv/driver.h"

namespace {

using namespace serialdrv;
using Bytes = std::vector<uint8_t>;

TEST(SerialTraffic, FormatterTable) {
  const std::pair<Bytes, const char*> cases[] = {
      {{0x02, 0x41, 0x42, 0x43}, "02 \"ABC\" "},
      {{0x41}, "41 "},
      {{0x41, 0x02}, "41 02 "},
      {{0xFF, 0x00, 0x7F}, "FF 00 7F "},
      {{'a', 'b', 0x0D, 'c'}, "\"ab\" 0D 63 "},
      {{' ', '~'}, "\" ~\" "},
      {{0x1F, 0x20, 0x7E, 0x7F}, "1F \" ~\" 7F "},
      {{}, ""},
  };
  for (auto& [bytes, want] : cases) EXPECT_EQ(FormatTraffic(bytes.data(), bytes.size()), want) << want;
}

TEST(SerialSendField, ParserTable) {
  struct Case {
    std::string text;
    std::optional<Bytes> want;
  };
  const Case cases[] = {
      {"A0 \"ABC\"", Bytes{0xA0, 'A', 'B', 'C'}},
      {"02 41", Bytes{0x02, 0x41}},
      {"a0", Bytes{0xA0}},
      {"1", Bytes{0x01}},
      {"123", Bytes{0x23}},            // of more than two digits the last two count
      {"  ff   1 ", Bytes{0xFF, 0x01}},
      {"ff\"x\"", Bytes{0xFF, 'x'}},   // a number ends at an opening quote
      {"\"a b\"", Bytes{'a', ' ', 'b'}},
      {"\"open", Bytes{'o', 'p', 'e', 'n'}},
      {"\"\"", Bytes{}},
      {"", Bytes{}},
      {"0g", std::nullopt},            // no hexadecimal digit: nothing is sent
      {"12 z", std::nullopt},
      {"-1", std::nullopt},
      {"\"" + std::string(255, 'x') + "\"", Bytes(255, 'x')},
      {"\"" + std::string(256, 'x') + "\"", std::nullopt},  // beyond the send buffer
      {std::string(256 * 3, ' ') + "01", Bytes{0x01}},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ParseSendField(c.text, &why), c.want) << c.text;
    if (!c.want) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(SerialDialogModel, HistoryKeepsEightNewestFirst) {
  vqltest::TempRoot root;
  {
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, true);
    k->write_string("String 1", "ABCdef");
    k->write_string("String 3", "01 02");
  }
  Driver d;
  EXPECT_EQ(d.Proc(DRV_LOAD, 0, 0), 1);
  EXPECT_EQ(d.Proc(DRV_USER_DIAG, 0, 0), 1);
  ASSERT_TRUE(d.diag().created);
  EXPECT_EQ(d.diag().items, (std::vector<std::string>{"ABCdef", "", "01 02", "", "", "", "", ""}));
  // A text already listed, or the start of a listed one, is not added.
  EXPECT_TRUE(d.SendField("abc"));
  EXPECT_TRUE(d.SendField("01 02"));
  EXPECT_EQ(d.diag().items.size(), 8u);
  EXPECT_EQ(d.diag().items[0], "ABCdef");
  // A new text goes first; the list keeps eight.
  EXPECT_TRUE(d.SendField("7F"));
  EXPECT_EQ(d.diag().items[0], "7F");
  EXPECT_EQ(d.diag().items.size(), 8u);
  EXPECT_EQ(d.diag().history[0], "7F");
  EXPECT_EQ(d.diag().history[1], "ABCdef");
  EXPECT_EQ(d.diag().history.size(), 8u);
  // Refused text: not remembered.
  EXPECT_FALSE(d.SendField("xyz"));
  EXPECT_EQ(d.diag().items[0], "7F");
  // Closing writes the history; the port was never open.
  EXPECT_EQ(d.Proc(DRV_CLOSE, 0, 0), 1);
  auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, false);
  EXPECT_EQ(k->read_string("String 1"), "7F");
  EXPECT_EQ(k->read_string("String 2"), "ABCdef");
  EXPECT_EQ(k->read_string("String 4"), "01 02");
  EXPECT_EQ(k->read_string("String 8"), "");
}

}  // namespace
