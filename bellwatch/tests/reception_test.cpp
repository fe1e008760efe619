// Alarm records over loopback into the real main window: whole, split over
// reads, merged in one read, behind garbage, from two senders at once;
// records of odd channels and addresses listed but not forwarded; a sender of
// garbage closed; idle connections closed or making room for a new sender.
#include <fstream>

#include "fixture.h"
#include "platform/testing/children.h"

using namespace bwtest;

namespace {
struct BellwatchReception : Receiver {
  // Every place taken by a connection that delivered one record and stays
  // open; the records are taken in batches, so that the system's queue of
  // new connections never fills.
  void fill_with_delivered(std::vector<plat::net::Socket>& held, size_t limit) {
    for (size_t i = 0; i < limit; ++i) {
      held.push_back(sender());
      send_all(held.back(), record(alarm(1, "10.9." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250))));
      if (i % 64 == 63) {
        ASSERT_TRUE(pump_until([&] { return history_rows() == i + 1; }, 60, 0));
      }
    }
    ASSERT_TRUE(pump_until([&] { return history_rows() == limit; }, 60, 0));
  }
};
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

// Records whose channel is outside 1 to 64 or whose address is no dotted
// IPv4 address are listed, counted and sounded like any other; they are
// neither forwarded nor do they start the remote client, which need both.
TEST_F(BellwatchReception, RecordsWithoutASoundAddressOrChannelAreListedAndSoundedButNotForwarded) {
  std::ofstream(root.path() / "C" / "Windows" / "Alarm_Option.Ini")
      << "[ALARM]\r\nAuto_Link=1\r\nCAN_SEND=1\r\nSEND_WINS=Alarm Sink\r\n";
  std::vector<plat::Msg> forwarded;
  const plat::Hwnd sink = plat::create_window("Sink", "Alarm Sink", [&](const plat::Msg& m) {
    forwarded.push_back(m);
    return plat::LResult(1);
  });
  open();
  auto s = sender();
  struct Case {
    const char* what;
    AlarmFields f;
    const char* channel;
    const char* address;
  } odd[] = {
      {"channel 0", alarm(0), "0", "10.0.0.5"},
      {"channel 65", alarm(65), "65", "10.0.0.5"},
      {"channel 255", alarm(255), "255", "10.0.0.5"},
      {"address with letters", alarm(1, "10.0.0.x"), "1", "10.0.0.x"},
      {"address with three parts", alarm(1, "10.0.5"), "1", "10.0.5"},
      {"address part over 255", alarm(1, "10.0.0.256"), "1", "10.0.0.256"},
      {"address with a blank", alarm(1, "10.0.0.5 "), "1", "10.0.0.5 "},
      {"host name", alarm(2, "recorder-7"), "2", "recorder-7"},
      {"empty address", alarm(1, ""), "1", ""},
  };
  std::string all;
  for (auto& c : odd) all += record(c.f);
  // A record of another code is consumed too, and leaves no trace.
  AlarmFields other = alarm(4);
  other.code = 1;
  all += record(other);
  // A head whose seventh letter is wrong is skipped byte by byte.
  std::string wrong = record(alarm(4));
  wrong[6] = 'X';
  all += wrong;
  // A sound record behind them all, in the same read.
  all += record(alarm(9, "192.168.1.20"));
  send_all(s, all);
  const size_t want = std::size(odd) + 1;
  ASSERT_TRUE(pump_until([&] { return history_rows() == want; }));
  settle();
  ASSERT_EQ(history_rows(), want);
  QTableWidget* h = w->history_grid();
  for (size_t i = 0; i < std::size(odd); ++i) {
    SCOPED_TRACE(odd[i].what);
    EXPECT_EQ(cell(h, int(i), kColChannel), odd[i].channel);
    EXPECT_EQ(cell(h, int(i), kColIp), odd[i].address);
    EXPECT_EQ(cell(h, int(i), kColState), "Alarm");
  }
  EXPECT_EQ(cell(h, int(std::size(odd)), kColChannel), "9");
  EXPECT_EQ(rx().start_count(), want);
  EXPECT_TRUE(rx().pending_alarm());  // and so it sounds and blinks
  EXPECT_EQ(rx().bar(), BarColour::Red);
  // Only the sound record was forwarded and started the client.
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].wparam, 0x00010009u);
  EXPECT_EQ(forwarded[0].lparam, 0xC0A80114);
  EXPECT_EQ(vqltest::read_text(root.path() / "C" / "User_Pass.Dat"), "1:[00010009]\r\n2:[C0A80114]\r\n3:[]\r\n4:[]\r\n");
  EXPECT_EQ(rx().auto_links(), 1);
  // A stop of such a record takes its row off the current list.
  const size_t current_before = w->current_grid()->rowCount();
  AlarmFields stop = alarm(0);
  stop.started = false;
  send_all(s, record(stop));
  ASSERT_TRUE(pump_until([&] { return size_t(w->current_grid()->rowCount()) == current_before - 1; }));
  EXPECT_EQ(rx().end_count(), 1u);
  plat::destroy_window(sink);
}

// A peer sending records that cannot be forwarded as fast as it can does
// not fill standard error and the log: they are said once per interval, with
// their counts by reason and the last of them.
TEST_F(BellwatchReception, RecordsThatCannotBeForwardedAreSaidOncePerInterval) {
  std::ofstream(root.path() / "C" / "Windows" / "Alarm_Option.Ini")
      << "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=-\r\n";
  open();
  auto s = sender();
  for (int batch = 0; batch < 52; ++batch) {
    std::string some;
    for (int i = 0; i < 10; ++i) some += record(batch < 50 ? alarm(1, "10.0.0.x") : alarm(70));
    send_all(s, some);
    ASSERT_TRUE(pump_until([&] { return history_rows() == size_t(10 * (batch + 1)); }, 20, 0));
  }
  std::vector<std::string> said;
  ASSERT_TRUE(pump_until(
      [&] {
        said.clear();
        for (auto& l : rx().log())
          if (l.find("not forwarded") != std::string::npos) said.push_back(l);
        return !said.empty();
      },
      30, 50));
  settle();
  ASSERT_EQ(said.size(), 1u) << said.back();
  EXPECT_NE(said[0].find("records not forwarded and no client started in the last 10 s: 500 (address is not a "
                         "dotted IPv4 address), 20 (channel out of range); the last: channel 70, address "
                         "\"10.0.0.5\""),
            std::string::npos)
      << said[0];
}

// At the limit, connections on which no record was taken but that have sent
// bytes keep their place for the time a first record needs, whether they sent
// the first bytes of a record or a record of another code: a new sender is
// held meanwhile, unread and not reset, so that nothing it sent is lost. Once that time is over, the one
// quiet the longest makes room with a reset; the held sender's record is
// taken, its connection stays, and when it ends its sending the receiver
// ends the connection in order. A burst of senders each with its record has
// every record taken.
TEST_F(BellwatchReception, ConnectionsWithoutATakenRecordKeepTheirPlaceForAFirstRecordThenMakeRoom) {
  AlarmFields other = alarm(4);
  other.code = 1;
  const struct Case {
    const char* what;
    std::string sent;  // by each connection that fills the places
  } cases[] = {{"connections that sent the first bytes of a record", "egas"},
               {"connections that sent a record of another code", record(other)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    const size_t limit = rx().connection_limit();
    ASSERT_GE(limit, 64u);
    std::vector<plat::net::Socket> fill;
    for (size_t i = 0; i < limit; ++i) {
      fill.push_back(sender());
      if (!c.sent.empty()) send_all(fill.back(), c.sent);
    }
    ASSERT_TRUE(pump_until([&] { return rx().connections() == limit; }, 60, 0));
    settle();
    // Within the time for a first record: held, nothing read, nothing reset.
    auto early = sender();
    send_all(early, record(alarm(7, "10.0.0.7")));
    settle();
    auto silent = sender();
    settle();
    EXPECT_EQ(history_rows(), 0u);
    EXPECT_TRUE(open_still(early));
    EXPECT_TRUE(open_still(silent));
    EXPECT_TRUE(open_still(fill[0]));
    EXPECT_EQ(rx().connections(), limit);
    // Past it: the quiet ones give way, one for each newcomer, with a reset.
    vclock.advance(std::chrono::milliseconds(kFirstRecordGraceMs));
    ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }, 20, 0));
    EXPECT_EQ(rx().history()[0][kColIp], "10.0.0.7");
    EXPECT_TRUE(reset_by_receiver(fill[0]));
    EXPECT_TRUE(reset_by_receiver(fill[1]));
    EXPECT_TRUE(open_still(fill[2]));
    EXPECT_TRUE(open_still(early));
    EXPECT_TRUE(open_still(silent));
    EXPECT_EQ(rx().connections(), limit);
    send_all(early, record(alarm(9, "10.0.0.7")));
    ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }, 20, 0));
    // The sender ends its sending and reads: the end comes in order.
    ASSERT_TRUE(early.shutdown_send());
    EXPECT_EQ(ending(early), Ending::InOrder);
    // Forty senders at once, each with its record: every record is listed.
    std::vector<plat::net::Socket> many;
    for (int i = 0; i < 40; ++i) {
      many.push_back(sender());
      send_all(many.back(), record(alarm(1 + i % 64, "10.1.0." + std::to_string(i))));
    }
    ASSERT_TRUE(pump_until([&] { return history_rows() == 42; }, 30, 0));
    settle();
    EXPECT_EQ(history_rows(), 42u);
    EXPECT_LE(rx().connections(), limit);
    w.reset();
  }
}

// A connection its sender reset while it waited to be accepted holds no
// place: once taken in, it goes at once and the next newcomer has its room,
// with no waiting for the time a first record needs.
TEST_F(BellwatchReception, AConnectionResetBeforeItWasTakenInHoldsNoPlace) {
  open();
  const size_t limit = rx().connection_limit();
  // Each has begun a record: none may give way within the time for it.
  std::vector<plat::net::Socket> idle;
  for (size_t i = 0; i < limit; ++i) {
    idle.push_back(sender());
    send_all(idle.back(), "egas");
  }
  ASSERT_TRUE(pump_until([&] { return rx().connections() == limit; }, 60, 0));
  auto gone = sender();
  settle();
  gone.abort();
  auto next = sender();
  send_all(next, record(alarm(5, "10.0.0.5")));
  settle();
  EXPECT_EQ(history_rows(), 0u);
  // One place comes free: the reset one takes it and gives it up again.
  idle[0].close();
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }, 20, 0));
  EXPECT_EQ(rx().history()[0][kColIp], "10.0.0.5");
  EXPECT_TRUE(open_still(next));
  EXPECT_TRUE(open_still(idle[1]));
}

// A sender may keep its connection between alarms: after 130 s of quiet its
// next record is taken. More connections than the limit that say nothing
// meanwhile do not keep a new sender's alarm out, nor push out the sender
// that has spoken.
TEST_F(BellwatchReception, AQuietSenderKeepsItsConnectionAndIdleOnesCannotKeepANewSenderOut) {
  open();
  const size_t limit = rx().connection_limit();
  auto keeper = sender();
  send_all(keeper, record(alarm(3, "10.0.0.3")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }, 20, 0));
  // 130 s of quiet, the one-second timer running all along.
  for (int t = 0; t < 130; ++t) turn(1000);
  settle();
  EXPECT_EQ(rx().connections(), 1u);
  send_all(keeper, record(alarm(4, "10.0.0.3")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }, 20, 0));
  EXPECT_EQ(rx().history()[1][kColChannel], "4");

  std::vector<plat::net::Socket> idle;
  for (size_t i = 0; i < limit + 8; ++i) idle.push_back(sender());
  ASSERT_TRUE(pump_until([&] { return rx().connections() == limit; }, 60, 0));
  settle();
  EXPECT_EQ(rx().connections(), limit);
  for (int t = 0; t < 130; ++t) turn(1000);
  auto newcomer = sender();
  send_all(newcomer, record(alarm(7, "10.0.0.7")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 3; }, 20, 0));
  EXPECT_EQ(rx().history()[2][kColIp], "10.0.0.7");
  send_all(keeper, record(alarm(5, "10.0.0.3")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 4; }, 20, 0));
  EXPECT_EQ(rx().history()[3][kColChannel], "5");
  EXPECT_TRUE(open_still(newcomer));
  EXPECT_LE(rx().connections(), limit);
  for (auto& l : rx().log()) EXPECT_EQ(l.find("nothing received"), std::string::npos) << l;
}

// At the limit, connections whose bytes begin no record go first, even
// within the time for a first record, a newcomer that sends such bytes among
// them; a sender that has just delivered a record does not give way. When none can
// give way, the newcomer is held. Closings and held connections are said
// once per interval, with their counts.
TEST_F(BellwatchReception, ConnectionsOfGarbageGoFirstAndClosingsAreSaidOncePerInterval) {
  open();
  const size_t limit = rx().connection_limit();
  auto keeper = sender();
  send_all(keeper, record(alarm(2, "10.0.0.2")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }, 20, 0));
  // Half the places: one byte each that begins no record ("x"), or begins
  // one that never comes ("egas").
  std::vector<plat::net::Socket> junk, partial, idle;
  for (size_t i = 0; i < limit / 2; ++i) {
    junk.push_back(sender());
    send_all(junk.back(), "x");
  }
  for (size_t i = 1 + limit / 2; i < limit; ++i) {
    partial.push_back(sender());
    send_all(partial.back(), "egas");
  }
  ASSERT_TRUE(pump_until([&] { return rx().connections() == limit; }, 60, 0));
  settle();
  // A newcomer with garbage takes a garbage place and is last in their line;
  // newcomers that begin a record take the garbage places, its own the last.
  auto bad = sender();
  send_all(bad, "xyz");
  ASSERT_TRUE(reset_by_receiver(junk[0]));
  for (size_t i = 1; i < junk.size(); ++i) {
    idle.push_back(sender());
    send_all(idle.back(), "egas");
    ASSERT_TRUE(reset_by_receiver(junk[i])) << i;
  }
  idle.push_back(sender());
  send_all(idle.back(), "egas");
  EXPECT_TRUE(reset_by_receiver(bad));
  // None can give way now (the ones that began a record are within their
  // time): a newcomer is held, not reset.
  auto held = sender();
  settle();
  EXPECT_TRUE(open_still(held));
  EXPECT_TRUE(open_still(keeper));
  EXPECT_TRUE(open_still(partial[0]));
  EXPECT_EQ(rx().connections(), limit);
  send_all(keeper, record(alarm(3, "10.0.0.2")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }, 20, 0));
  // Said once for the interval, with the counts.
  std::string closed, held_line;
  ASSERT_TRUE(pump_until(
      [&] {
        for (auto& l : rx().log()) {
          if (l.find("connections closed") != std::string::npos) closed = l;
          if (l.find("connections held") != std::string::npos) held_line = l;
        }
        return !closed.empty() && !held_line.empty();
      },
      30, 50));
  const std::string open_text = " (" + std::to_string(limit) + " of at most " + std::to_string(limit) + " open)";
  EXPECT_NE(closed.find("connections closed in the last 10 s: " + std::to_string(junk.size() + 1) +
                        " to make room for a new one" + open_text),
            std::string::npos)
      << closed;
  EXPECT_NE(held_line.find("new connections held in the last 10 s until one could give way: 1" + open_text),
            std::string::npos)
      << held_line;
  size_t lines = 0;
  for (auto& l : rx().log()) lines += l.find("connections closed") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 1u);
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
  // Said with the closings of its interval.
  EXPECT_TRUE(pump_until(
      [&] {
        for (auto& l : rx().log())
          if (l.find("1 after 40960 bytes without a record") != std::string::npos) return true;
        return false;
      },
      30, 50));
}

// Connections that have said nothing give way to a sender at once, the
// newest of them first; once held for kIdleHoldMs they go first, the longest
// held first. A sender's record is taken with no wait for the time a first
// record has.
TEST_F(BellwatchReception, SilentConnectionsGiveWayToASenderAtOnceTheNewestFirst) {
  open();
  const size_t limit = rx().connection_limit();
  std::vector<plat::net::Socket> idle;
  for (size_t i = 0; i < limit; ++i) idle.push_back(sender());
  ASSERT_TRUE(pump_until([&] { return rx().connections() == limit; }, 60, 0));
  settle();
  const auto began = vclock.monotonic();
  auto first = sender();
  send_all(first, record(alarm(1, "10.0.0.1")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }, 20, 0));
  EXPECT_LT(vclock.monotonic() - began, std::chrono::milliseconds(kIdleHoldMs));
  EXPECT_TRUE(reset_by_receiver(idle.back()));
  EXPECT_TRUE(open_still(idle.front()));
  vclock.advance(std::chrono::milliseconds(kIdleHoldMs));
  auto second = sender();
  send_all(second, record(alarm(2, "10.0.0.2")));
  ASSERT_TRUE(pump_until([&] { return history_rows() == 2; }, 20, 0));
  EXPECT_TRUE(reset_by_receiver(idle.front()));
  EXPECT_TRUE(open_still(idle[1]));
  EXPECT_TRUE(open_still(first));
  EXPECT_TRUE(open_still(second));
  EXPECT_EQ(rx().connections(), limit);
}

// A peer whose connections each delivered a record and never end holds
// every place only for the time a first record has: then the one whose record
// was taken the longest ago gives way with a reset, and a careful sender held
// meanwhile has its record taken within that time and a tick of the timer;
// its connection ends in order once it ends its sending.
TEST_F(BellwatchReception, ConnectionsThatDeliveredHoldEveryPlaceOnlyForTheGrace) {
  open();
  const size_t limit = rx().connection_limit();
  std::vector<plat::net::Socket> held;
  ASSERT_NO_FATAL_FAILURE(fill_with_delivered(held, limit));
  ASSERT_EQ(rx().connections(), limit);
  const auto began = vclock.monotonic();
  auto careful = sender();
  send_all(careful, record(alarm(2, "10.0.0.2")));
  ASSERT_TRUE(careful.shutdown_send());
  // Held while the others are within their time.
  for (int t = 0; t < 80; ++t) turn(100);
  EXPECT_EQ(history_rows(), limit);
  EXPECT_TRUE(open_still(held[0]));
  ASSERT_TRUE(pump_until([&] { return history_rows() == limit + 1; }, 60, 100));
  EXPECT_LE(vclock.monotonic() - began, std::chrono::milliseconds(kFirstRecordGraceMs + 2 * kTimer1Interval));
  EXPECT_EQ(rx().history().back()[kColIp], "10.0.0.2");
  EXPECT_EQ(ending(careful), Ending::InOrder);
  EXPECT_TRUE(reset_by_receiver(held[0]));
  EXPECT_TRUE(open_still(held.back()));
}

// The same peer beside a storm of new connections that send nothing: once
// the delivered ones are past their time, each newcomer takes the place of
// one of them, not of a newcomer before it, so a sender among the storm
// keeps its place and has its record taken.
TEST_F(BellwatchReception, DeliveredConnectionsPastTheirGraceGiveWayBeforeAStormOfNewOnes) {
  open();
  const size_t limit = rx().connection_limit();
  std::vector<plat::net::Socket> held;
  ASSERT_NO_FATAL_FAILURE(fill_with_delivered(held, limit));
  vclock.advance(std::chrono::milliseconds(kFirstRecordGraceMs));
  auto careful = sender();
  std::vector<plat::net::Socket> storm;
  for (int i = 0; i < 8; ++i) storm.push_back(sender());
  // The sender and the eight after it each took the place of a delivered one.
  for (size_t i = 0; i <= storm.size(); ++i) EXPECT_TRUE(reset_by_receiver(held[i])) << i;
  EXPECT_TRUE(open_still(careful));
  send_all(careful, record(alarm(2, "10.0.0.2")));
  ASSERT_TRUE(careful.shutdown_send());
  ASSERT_TRUE(pump_until([&] { return history_rows() == limit + 1; }, 20, 0));
  EXPECT_EQ(rx().history().back()[kColIp], "10.0.0.2");
  EXPECT_EQ(ending(careful), Ending::InOrder);
  for (auto& s : storm) EXPECT_TRUE(open_still(s));
  EXPECT_TRUE(open_still(held.back()));
}

}  // namespace
