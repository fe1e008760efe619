// The keypad's real window against a server that sends much, or without end,
// and a resolver that keeps it waiting: a 5 MB burst before the login's
// answer, a diagnostic flood through 30 seconds (virtual time) during which
// the window's loop keeps its pace, the keypad stays in use and what it keeps
// stays bounded, and look-ups that wait while the keypad goes on.
#include <sys/resource.h>
#include <unistd.h>

#include <QTextBlock>
#include <QTextDocument>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "keypad_fixture.h"
#include "platform/clock.h"
#include "platform/testing/slowdown.h"

namespace {

using namespace keypadtest;

Bytes diag_frame(size_t number) {
  char head[32];
  std::snprintf(head, sizeof head, "line %08zu ", number);
  std::string text(head);
  text.resize(kMaxDiagText, '.');
  return PtzDiagFrame(text);
}

// Resident memory of this process, in bytes.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// Sends everything it is given from its own thread and collects what comes
// back, until stopped (or a bound of real time, so that a keypad that stops
// reading cannot keep a test forever).
struct Flood {
  plat::net::Socket sock;
  std::atomic<bool> stop{false}, ran_out{false};
  std::atomic<size_t> frames_sent{0};
  std::mutex mu;
  Bytes got;
  std::thread thread;

  explicit Flood(plat::net::Socket s) : sock(std::move(s)) {
    sock.set_nonblocking(true);
    thread = std::thread([this] { run(); });
  }
  ~Flood() {
    stop = true;
    thread.join();
  }
  void run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60 * vqltest::kSlowdown);
    Bytes out;
    size_t at = 0, next = 1;
    while (!stop) {
      if (std::chrono::steady_clock::now() > until) {
        ran_out = true;
        return;
      }
      if (at == out.size()) {
        out.clear();
        at = 0;
        for (int i = 0; i < 64; ++i) {
          const Bytes f = diag_frame(next++);
          out.insert(out.end(), f.begin(), f.end());
        }
        frames_sent += 64;
      }
      const int n = sock.send(out.data() + at, int(out.size() - at));
      if (n > 0) at += size_t(n);
      uint8_t b[256];
      const int r = sock.recv(b, sizeof b);
      if (r > 0) {
        std::lock_guard lk(mu);
        got.insert(got.end(), b, b + r);
      }
      if (n <= 0 && r <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Command frames the keypad sent.
  size_t commands() {
    std::lock_guard lk(mu);
    size_t n = 0;
    for (size_t i = 0; i + 18 <= got.size(); ++i)
      if (std::memcmp(&got[i], "$KZC:\x02", 6) == 0) ++n;
    return n;
  }
};

struct KeypadLoad : KeypadTest {};

TEST_F(KeypadLoad, AFiveMegabyteBurstThenTheLoginsAnswerStillArrives) {
  auto f = logged_in();
  // 5 MB of diagnostic texts, then the answer to the login.
  Bytes burst;
  for (size_t n = 1; burst.size() < (5u << 20); ++n) {
    const Bytes d = diag_frame(n);
    burst.insert(burst.end(), d.begin(), d.end());
  }
  const Bytes reply = BuildLoginReply(all_on_reply());
  burst.insert(burst.end(), reply.begin(), reply.end());
  server.peer->set_nonblocking(true);
  size_t sent = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        while (sent < burst.size()) {
          const int n = server.peer->send(burst.data() + sent, int(burst.size() - sent));
          if (n <= 0) break;
          sent += size_t(n);
        }
        return sent == burst.size() && f->button(Left)->isEnabled();
      },
      120 * vqltest::kSlowdown));
  EXPECT_EQ(f->ModePanel->text(), QString::fromUtf8("矩阵"));
  EXPECT_EQ(f->keypad().diag().lines.size(), kMaxDiagLines);
  EXPECT_TRUE(f->keypad().connected());
}

TEST_F(KeypadLoad, ADiagnosticFloodLeavesTheLoopItsPaceTheKeysTheirUseAndMemoryBounded) {
  plat::VirtualClock clock;
  plat::set_clock(&clock);
  struct ClockBack {
    ~ClockBack() { plat::set_clock(nullptr); }
  } clock_back;
  auto f = logged_in();
  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->button(Top)->isEnabled(); }));
  // The heartbeat: a window of this thread with a one-second timer.
  int beats = 0;
  const plat::Hwnd heart = plat::create_window("Heart", "", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == plat::WM_TIMER) ++beats;
    return 0;
  });
  ASSERT_TRUE(plat::set_timer(heart, 1, 1000));
  Flood flood(std::move(*server.peer));
  server.peer.reset();
  ASSERT_TRUE(wait_for([&] { return !f->keypad().diag().lines.empty(); }));
  size_t resident_at_5 = 0;
  for (int second = 1; second <= 30; ++second) {
    clock.advance(std::chrono::seconds(1));
    plat::post_message(heart, plat::WM_USER, 0, 0);  // wakes the loop for the tick
    ASSERT_TRUE(wait_for([&] { return beats == second; }, 20 * vqltest::kSlowdown)) << "second " << second;
    ASSERT_FALSE(flood.ran_out) << "the keypad held the loop until the server stopped";
    ASSERT_LE(f->keypad().diag().lines.size(), kMaxDiagLines);
    ASSERT_LE(f->diag_form()->Memo->document()->blockCount(), int(kMaxDiagLines));
    if (second == 5) resident_at_5 = resident_bytes();
    if (second == 10) {
      // The keys work through the flood.
      QTest::mousePress(f->button(Top), Qt::LeftButton);
      QTest::mouseRelease(f->button(Top), Qt::LeftButton);
      ASSERT_TRUE(wait_for([&] { return flood.commands() >= 2; }, 20 * vqltest::kSlowdown));
    }
  }
  // More came than is kept, and the newest is shown.
  ASSERT_TRUE(wait_for([&] { return f->keypad().diag().lines.size() == kMaxDiagLines; }, 20 * vqltest::kSlowdown));
  const std::string last = f->keypad().diag().lines.back();
  EXPECT_EQ(last.rfind("line ", 0), 0u);
  EXPECT_EQ(f->diag_form()->Memo->document()->lastBlock().text().toStdString(), last);
  EXPECT_GE(flood.frames_sent.load(), 2 * kMaxDiagLines);
  // What is kept is bounded, so the process does not grow with the flood
  // (the sanitizers' builds hold freed memory back for a while).
  if (vqltest::kSlowdown == 1) {
    EXPECT_LT(resident_bytes(), resident_at_5 + (64u << 20));
  }
  plat::destroy_window(heart);
  f->close();
}

// A resolver that answers one look-up each time the test lets it.
struct HeldNames : NameService {
  std::mutex mu;
  std::condition_variable cv;
  int permits = 0, asked = 0;
  std::optional<std::string> resolve_ipv4(const std::string&) override { return wait("127.0.0.1"); }
  std::optional<std::string> reverse_lookup(const std::string&) override { return wait("ptz-server.site"); }
  std::optional<std::string> wait(const std::string& answer) {
    std::unique_lock lk(mu);
    ++asked;
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return permits > 0; });
    if (permits > 0) --permits;
    return answer;
  }
  void let_one_go() {
    std::lock_guard lk(mu);
    ++permits;
    cv.notify_all();
  }
  int asked_so_far() {
    std::lock_guard lk(mu);
    return asked;
  }
};

TEST_F(KeypadLoad, NameLookUpsWaitOffTheWindowThread) {
  HeldNames names;
  auto f = std::make_unique<ui::TMainPTZForm>(std::vector<std::string>{});
  f->keypad().set_name_service(names);
  f->keypad().set_server_port(server.port);
  f->show();
  answer_login(*f, "ptz-server", "op3");
  f->start();
  // The look-up waits; the keypad's loop goes on and says it is connecting.
  ASSERT_TRUE(wait_for([&] { return names.asked_so_far() == 1; }));
  EXPECT_EQ(f->ServerPanel->text(), QString::fromUtf8("正在连接……"));
  bool served = false;
  QTimer::singleShot(0, [&] { served = true; });
  ASSERT_TRUE(wait_for([&] { return served; }));
  EXPECT_EQ(server.connections, 0);
  names.let_one_go();
  // The answer connects; the login goes out while the reverse look-up of
  // the server's address is still held.
  ASSERT_TRUE(wait_for([&] { return !server.frames().empty(); }));
  EXPECT_EQ(server.frames()[0], PtzLoginFrame(false, "op3"));
  ASSERT_TRUE(wait_for([&] { return names.asked_so_far() == 2; }));
  EXPECT_EQ(f->ServerPanel->text(), "ptz-server");
  server.send(all_on_reply());
  ASSERT_TRUE(wait_for([&] { return f->button(Left)->isEnabled(); }));
  names.let_one_go();
  ASSERT_TRUE(wait_for([&] { return f->ServerPanel->text() == "ptz-server.site"; }));
  EXPECT_EQ(names.asked_so_far(), 2);
  f->close();
  f.reset();
}

}  // namespace
