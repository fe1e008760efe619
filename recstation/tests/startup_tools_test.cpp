// The start-up scan against a scripted controller link, the record-drive
// check on drives of set types and sizes, and the crash-flag table.
#include <gtest/gtest.h>

#include <map>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/startup_tools.h"
#include "recstation/state/journal.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/resource_module.h"

namespace {

using Span = rec::CardControllerLink::CardSpan;

// Stands in for the capture-card driver: a test sets the answers in the fields, and the calls that
// act on the controller or query its version or status append a line to the log, so the order of
// calls can be compared. The two counts and IdentifyCard leave no line, which is why the expected
// logs don't show them.
struct ScriptedLink : rec::CardControllerLink {
  int32_t scan = 0;
  uint8_t chips = 1, processors = 1;
  std::string version = "VerP.1";
  int32_t status = 85;
  // Keyed by card number, with the span and raw identity bytes to report. A number that is absent
  // here answers Span::None and leaves the caller's identity string untouched.
  std::map<int, std::pair<Span, std::string>> cards;
  std::vector<std::string> log;

  int32_t ScanCardDevices() override { log.push_back("scan"); return scan; }
  uint8_t VideoChipCount() override { return chips; }
  uint8_t ProcessorCount() override { return processors; }
  std::string ReadControllerVersion(int d, int k) override {
    log.push_back("version " + std::to_string(d) + "," + std::to_string(k));
    return version;
  }
  int32_t SetRunMark(int d, uint8_t v) override {
    log.push_back("mark " + std::to_string(d) + "," + std::to_string(v));
    return 0;
  }
  int32_t SetRunState(int d, uint8_t v) override {
    log.push_back("state " + std::to_string(d) + "," + std::to_string(v));
    return 0;
  }
  int32_t ReadControllerStatus(int d) override {
    log.push_back("status " + std::to_string(d));
    return status;
  }
  bool ReleaseCardDevices() override { log.push_back("release"); return true; }
  Span IdentifyCard(int card, std::string& identity) override {
    auto it = cards.find(card);
    if (it == cards.end()) return Span::None;
    identity = it->second.second;
    return it->second.first;
  }
};

TEST(StartupScan, CardsControllerKindsAndRunMark) {
  ScriptedLink link;
  link.processors = 5;
  // The explicit length of 6 keeps all the bytes; card 5's identity holds a zero byte that would
  // otherwise end the string early. Bytes 3 and 4 give the model, high byte first (0x12, 0x34 make
  // 0x1234). In the last byte, 3 yields watchdog and alarm I/O, 2 alarm I/O alone.
  link.cards[1] = {Span::Four, std::string("KZC\x12\x34\x03", 6)};
  link.cards[5] = {Span::One, std::string("KZC\x00\x07\x02", 6)};
  rec::CardScanState s;
  ASSERT_TRUE(rec::StartupScan(link, s));
  EXPECT_EQ(s.CardCount, 5);
  EXPECT_EQ(s.ControllerKind, 2);
  EXPECT_EQ(link.log, (std::vector<std::string>{"scan", "version 1,0", "state 1,3"}));
  EXPECT_TRUE(s.cards[1].present);
  EXPECT_EQ(s.cards[1].model, 0x1234);
  EXPECT_TRUE(s.cards[1].watchdog_capable);
  EXPECT_TRUE(s.cards[1].alarm_io_capable);
  // Card 1 spans four numbers, so 2 to 4 count as present although the link knows nothing of them;
  // their identity and capability stay empty.
  for (int n = 2; n <= 4; ++n) {
    EXPECT_TRUE(s.cards[size_t(n)].present) << n;
    EXPECT_EQ(s.cards[size_t(n)].capability, 0) << n;
    EXPECT_EQ(s.cards[size_t(n)].identity, "") << n;
  }
  EXPECT_EQ(s.cards[5].model, 7);
  EXPECT_FALSE(s.cards[5].watchdog_capable);
  EXPECT_TRUE(s.cards[5].alarm_io_capable);

  // The link starts afresh with an empty log, but the scan state is reused, so the scan must
  // overwrite the count and kind left by the first part.
  link = ScriptedLink{};
  link.version = "Ver1.0";
  link.processors = 17;
  link.cards[16] = {Span::One, "KZC000"};
  ASSERT_TRUE(rec::StartupScan(link, s));
  EXPECT_EQ(s.CardCount, 16);
  EXPECT_EQ(s.ControllerKind, 1);
  // This version text selects kind 1, which is marked with 85 where kind 2 had its state set to 3.
  // The mark goes to device 1 although the only card is number 16.
  EXPECT_EQ(link.log.back(), "mark 1,85");
  link.log.clear();
  rec::ReleaseCardController(link, s);
  // The mark is cleared before the devices are released.
  EXPECT_EQ(link.log, (std::vector<std::string>{"mark 1,0", "release"}));

  // No video chip: no controller, no mark.
  link = ScriptedLink{};
  link.chips = 0;
  link.cards[1] = {Span::One, "KZC000"};
  ASSERT_TRUE(rec::StartupScan(link, s));
  EXPECT_EQ(s.ControllerKind, 0);
  EXPECT_EQ(link.log, std::vector<std::string>{"scan"});
}

TEST(StartupScan, DriverAbsentOrNoCard) {
  ScriptedLink link;
  link.scan = -1;
  rec::CardScanState s;
  // Starts as true so that the false below proves the scan wrote it: an absent driver is not
  // reported as a missing card.
  bool no_card = true;
  EXPECT_FALSE(rec::StartupScan(link, s, &no_card));
  EXPECT_FALSE(no_card);
  EXPECT_EQ(link.log, std::vector<std::string>{"scan"});

  link = ScriptedLink{};
  link.processors = 2;
  EXPECT_FALSE(rec::StartupScan(link, s, &no_card));
  EXPECT_TRUE(no_card);
  // The controller was already started when no card turned up, so the failed scan itself sets the
  // state back to 0 and then releases the devices.
  EXPECT_EQ(link.log, (std::vector<std::string>{"scan", "version 1,0", "state 1,3", "state 1,0", "release"}));
}

// Gives each test simulated drives with a set type and size. The overrides live outside the
// fixture, so they are cleared after each test or the next one would see them.
class DrivesTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::clear_drive_overrides(); }
  void fixed(char letter, uint64_t total_mb, uint64_t free_mb) {
    root_.make_drive(letter);
    plat::override_drive_type(letter, plat::DriveType::Fixed);
    plat::override_disk_space(letter, plat::DiskSpace{total_mb * 1048576, free_mb * 1048576});
  }
  vqltest::TempRoot root_;
};

TEST_F(DrivesTest, ShareInUseOfTheUsableDrives) {
  fixed('C', 4000, 3000);
  root_.make_drive('D');
  plat::override_drive_type('D', plat::DriveType::CdRom);
  // Bit 0 stands for A:, so C: is bit 2 and D: bit 3. The mask is both input and result: unusable
  // drives lose their bit.
  int32_t mask = 1 << 2 | 1 << 3;
  uint64_t free = 7;
  // The 2000 MB reserve is taken off both sizes: 4000 - 2000 = 2000 MB usable, 3000 - 2000 = 1000
  // MB of it free, so 50 percent is in use.
  EXPECT_EQ(rec::CheckRecordDrives(mask, free), 50);
  EXPECT_EQ(mask, 1 << 2);
  EXPECT_EQ(free, 1000u);

  fixed('E', 1999, 1999);  // too small: dropped, and told to the caller
  mask = 1 << 4 | 1 << 2;
  std::vector<rec::SmallDrive> small;
  EXPECT_EQ(rec::CheckRecordDrives(mask, free, nullptr, &small), 50);
  EXPECT_EQ(mask, 1 << 2);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].letter, 'E');
  EXPECT_EQ(small[0].total_mb, 1999u);
  EXPECT_EQ(rec::SmallDriveLine(small[0]),
            "Drive E: is not recorded on: its 1999 MB in all are less than the 2000 MB reserve a recording drive "
            "keeps free");

  fixed('F', 9000, 2000);  // 2000 MB free or less: kept, adds nothing
  mask = 1 << 5;
  free = 7;
  // With no free space beyond the reserve the drive is left out of the sums, so the share is 0 and
  // not 100, and the stale 7 becomes 0.
  EXPECT_EQ(rec::CheckRecordDrives(mask, free), 0);
  EXPECT_EQ(mask, 1 << 5);
  EXPECT_EQ(free, 0u);

  // Every letter asked for: only the drives that exist and are fixed stay.
  mask = -1;
  rec::CheckRecordDrives(mask, free);
  // D: drops out as a CD-ROM and E: as too small, while F: stays although it is full.
  EXPECT_EQ(mask & 0x03FFFFFC, 1 << 2 | 1 << 5);  // C: to Z: only

  // Very large drives: no overflow in the percentage.
  fixed('G', 40'000'000'000ull, 10'000'002'000ull);
  mask = 1 << 6;
  // The exact share is just under 75 percent, because the reserve also comes off the total;
  // cutting off its decimals would give 74.
  EXPECT_EQ(rec::CheckRecordDrives(mask, free), 75);
  EXPECT_EQ(free, 10'000'000'000ull);
}

TEST_F(DrivesTest, ADriveWhoseSpaceCannotBeReadStays) {
  plat::override_drive_type('H', plat::DriveType::Fixed);  // no folder: no size
  int32_t mask = 1 << 7;
  uint64_t free = 0;
  // Unlike a drive known to be too small, one of unknown size keeps its bit and merely adds
  // nothing to the sums.
  EXPECT_EQ(rec::CheckRecordDrives(mask, free), 0);
  EXPECT_EQ(mask, 1 << 7);
}

TEST(CrashFlag, JournalsTheLastRunsEnd) {
  vqltest::TempRoot root;
  plat::create_directory("C:\\Vql-Video");
  plat::create_directory(rec::JournalDir());
  rec::ResourceBundle b;
  b.add("ABOUT", rec::kAboutEntry, "a");
  b.add_text(139, "mark 85");
  b.add_text(140, "mark other");
  b.add_text(141, "mark unreadable");
  // The texts must be on disk before the module loads, since the journal lines checked below are
  // taken from them.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat", *rec::ScrambleResourceFile(b.serialise())));
  ASSERT_TRUE(rec::resource_module().LoadResourceModule());
  rec::Journal journal(rec::LoadJournalIndex());
  auto journal_text = [] { return plat::read_file(rec::OperateJournalPath(1), 64u << 20).value_or(""); };
  auto flag = [] {
    return plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, false)->read_dword("ExceptExit");
  };

  ScriptedLink link;
  // Passing false reports a start, which sets the flag; true reports a close, which clears it. The
  // result is true when a start finds the flag still set.
  EXPECT_FALSE(rec::UpdateCrashFlag(false, link, 3, journal));  // first run: no flag yet
  EXPECT_EQ(flag(), 1u);
  EXPECT_EQ(journal_text(), "");
  rec::UpdateCrashFlag(true, link, 3, journal);
  EXPECT_EQ(flag(), 0u);
  // This start sets the flag again and no close follows, so the first case of the loop below
  // already counts as an abnormal end.
  EXPECT_FALSE(rec::UpdateCrashFlag(false, link, 3, journal));  // closed normally
  EXPECT_EQ(journal_text(), "");
  EXPECT_TRUE(link.log.empty()) << "the status is read only after an abnormal end";

  struct Case {
    int32_t status;
    const char* text;
  };
  // Status 85 selects text 139, other values from 0 up text 140, and a negative one text 141.
  for (const Case& c : {Case{85, "mark 85"}, Case{3, "mark other"}, Case{0, "mark other"},
                        Case{-2, "mark unreadable"}}) {
    link.status = c.status;
    link.log.clear();
    // The flag is still set from the last start: that run did not close.
    EXPECT_TRUE(rec::UpdateCrashFlag(false, link, 3, journal));
    EXPECT_EQ(link.log, std::vector<std::string>{"status 3"}) << "read from the watchdog card's chip";
    const std::string j = journal_text();
    EXPECT_NE(j.find("[UNLOGIN   ]" + std::string(c.text) + "\r\n"), std::string::npos) << c.status;
    // The journal grows from case to case, and statuses 3 and 0 give the same text, so the search
    // above could match an older line. What follows the last bracket belongs to the newest entry.
    EXPECT_EQ(j.substr(j.rfind("]") + 1), std::string(c.text) + "\r\n");
  }
  rec::resource_module().FreeResourceModule();
}

}  // namespace
