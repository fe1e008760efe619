// Alarm records over loopback into the real main window: whole, split over
// reads, merged in one read, behind garbage, from two senders at once; bad
// records dropped without stopping the scan; a sender of garbage closed.
#include "fixture.h"

using namespace bwtest;

namespace {
struct BellwatchReception : Receiver {};
}  // namespace

namespace {

TEST_F(BellwatchReception, RecordsWholeSplitMergedAndBehindGarbageAreListedOnce) {
  open();
  auto s = sender();
  // Whole.
  send_all(s, record(alarm(1)));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }));
  // Split over two reads: nothing before the second part.
  const std::string two = record(alarm(2));
  send_all(s, two.substr(0, 100));
  settle();
  EXPECT_EQ(history_rows(), 1u);
  send_all(s, two.substr(100));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }));
  // Five garbage bytes, then a record.
  send_all(s, "xyzzy" + record(alarm(3)));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 3; }));
  // 34 records in one send.
  std::string many;
  for (int i = 0; i < 34; ++i) many += record(alarm(1 + i % 16, "10.0.1." + std::to_string(i)));
  send_all(s, many);
  ASSERT_TRUE(pump_until([&] { return history_rows() == 37; }));
  settle();
  EXPECT_EQ(history_rows(), 37u);
  EXPECT_EQ(rx().start_count(), 37u);
  // What the window shows: the last record in the history's last row, and
  // the current list keyed by channel and address.
  QTableWidget* h = w->history_grid();
  ASSERT_EQ(h->rowCount(), 37);
  EXPECT_EQ(cell(h, 36, kColChannel), "2");
  EXPECT_EQ(cell(h, 36, kColIp), "10.0.1.33");
  EXPECT_EQ(cell(h, 36, kColState), "Alarm");
  EXPECT_EQ(cell(h, 36, kColDate), "2026-12-15");
  EXPECT_EQ(cell(h, 36, kColTime), "03:04:05");
  EXPECT_EQ(cell(h, 36, kColMode), "External");
  EXPECT_EQ(cell(h, 36, kColHost), "Recorder");
  EXPECT_EQ(w->current_grid()->rowCount(), 37);
}

TEST_F(BellwatchReception, TwoSendersAtOnceNeverMixTheirRecords) {
  open();
  auto a = sender();
  auto b = sender();
  const std::string ra = record(alarm(5, "10.0.0.1"));
  const std::string rb = record(alarm(6, "10.0.0.2"));
  // Each sends half a record, then the other's half arrives before the rest.
  send_all(a, ra.substr(0, 118));
  ASSERT_TRUE(pump_until([&] { return rx().connections() == 2; }));
  settle();
  send_all(b, rb.substr(0, 118));
  settle();
  send_all(a, ra.substr(118));
  settle();
  send_all(b, rb.substr(118));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }));
  EXPECT_EQ(rx().current()[0][kColIp], "10.0.0.1");
  EXPECT_EQ(rx().current()[1][kColIp], "10.0.0.2");
  // A partial record of a sender that leaves goes with it: the next sender's
  // record is whole on its own.
  send_all(a, ra.substr(0, 50));
  settle();
  a.close();
  ASSERT_TRUE(pump_until([&] { return rx().connections() == 1; }));
  auto c = sender();
  send_all(c, record(alarm(7, "10.0.0.3")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 3; }));
  EXPECT_EQ(rx().history()[2][kColChannel], "7");
}

TEST_F(BellwatchReception, BadRecordsAreDroppedAndTheScanGoesOn) {
  open();
  auto s = sender();
  struct Case {
    const char* what;
    AlarmFields f;
  } bad[] = {
      {"channel 0", alarm(0)},
      {"channel 65", alarm(65)},
      {"address with letters", alarm(1, "10.0.0.x")},
      {"address with three parts", alarm(1, "10.0.5")},
      {"address part over 255", alarm(1, "10.0.0.256")},
      {"address with a blank", alarm(1, "10.0.0.5 ")},
      {"empty address", alarm(1, "")},
  };
  std::string all;
  for (auto& c : bad) all += record(c.f);
  // A record of another code is consumed too, and leaves no trace.
  AlarmFields other = alarm(4);
  other.code = 1;
  all += record(other);
  // A head whose seventh letter is wrong is skipped byte by byte.
  std::string wrong = record(alarm(4));
  wrong[6] = 'X';
  all += wrong;
  // A good record behind them all, in the same read.
  all += record(alarm(9, "192.168.1.20"));
  send_all(s, all);
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }));
  settle();
  EXPECT_EQ(history_rows(), 1u);
  EXPECT_EQ(rx().history()[0][kColChannel], "9");
  EXPECT_EQ(rx().start_count(), 1u);
  EXPECT_EQ(rx().auto_links(), 1);  // for the good record only
  size_t dropped = 0;
  for (auto& l : rx().log()) dropped += l.find("record dropped") != std::string::npos ? 1 : 0;
  EXPECT_EQ(dropped, std::size(bad));
}

TEST_F(BellwatchReception, GarbageIsScannedInBoundedStepsAndItsSenderClosed) {
  open();
  auto s = sender();
  // More garbage than one scan skips, then a record: it still comes, on a
  // later turn of the loop, with nothing more sent.
  send_all(s, std::string(3 * kScanPasses, 'g') + record(alarm(11)));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }));
  // A sender of nothing but garbage is closed past the limit, and the
  // receiver goes on serving the others.
  auto good = sender();
  std::string junk(kGarbageLimit + kReceiveChunk, 'j');
  for (size_t i = 0; i < junk.size(); i += 7) junk[i] = 'e';
  send_all(s, junk);
  s.set_nonblocking(true);
  bool closed = false;
  ASSERT_TRUE(pump_until([&] {
    char b[256];
    const int n = s.recv(b, sizeof b);
    closed = closed || n == 0 || (n < 0 && s.last_error() != plat::net::WSAEWOULDBLOCK);
    return closed;
  }));
  send_all(good, record(alarm(12)));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }));
  bool noted = false;
  for (auto& l : rx().log()) noted = noted || l.find("without a record") != std::string::npos;
  EXPECT_TRUE(noted);
}

}  // namespace
