// Window handles and messages: in one thread, between threads (on virtual
// time), and between processes (with a real second process).
#include "platform/messages.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/messages_internal.h"
#include "platform/tests/helpers/msg_child.h"

namespace {

using namespace std::chrono_literals;
using plat::Hwnd;
using plat::Msg;

// Timeouts and timers under this fixture move only when a test advances vc, so elapsed time is
// exact. TearDown takes the pointer out again before vc is destroyed with the fixture; otherwise
// the platform would keep a clock that no longer exists.
struct MessagesOnVirtualTime : ::testing::Test {
  plat::VirtualClock vc{plat::WallTime{} + std::chrono::seconds(1'700'000'000)};
  void SetUp() override { plat::set_clock(&vc); }
  void TearDown() override { plat::set_clock(nullptr); }
};

// Takes every message waiting for the calling thread.
std::vector<Msg> drain() {
  std::vector<Msg> out;
  Msg m;
  while (plat::peek_message(m, 0)) out.push_back(m);
  return out;
}

TEST(WindowTable, RegisterFindRenameDestroy) {
  Hwnd a = plat::create_window("Kos_TKX5100_8Q", "Recorder", nullptr);
  Hwnd b = plat::create_window("TPlayFrm", "Playback", nullptr);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(plat::is_window(a));
  EXPECT_EQ(plat::window_class(a), "Kos_TKX5100_8Q");
  EXPECT_EQ(plat::window_title(b), "Playback");

  // Each row is one look-up with the handle it must give, 0 meaning no match. Upper and lower case
  // are treated alike. TPlayFrm with Recorder gives 0 although both exist, because class and title
  // have to belong to the same window.
  struct Case {
    const char* cls;
    const char* title;
    Hwnd want;
  };
  for (const Case& c : {Case{"kos_tkx5100_8q", "", a}, Case{"", "PLAYBACK", b},
                        Case{"TPlayFrm", "playback", b}, Case{"TPlayFrm", "Recorder", 0},
                        Case{"NoSuchClass", "", 0}}) {
    EXPECT_EQ(plat::find_window(c.cls, c.title), c.want) << c.cls << " / " << c.title;
  }

  ASSERT_TRUE(plat::set_window_title(b, "Playback - 4 channels"));
  // The old title is a prefix of the new one, so a result of 0 shows that the whole title is
  // compared and that the earlier one is forgotten.
  EXPECT_EQ(plat::find_window("", "Playback"), 0u);
  EXPECT_EQ(plat::find_window("", "playback - 4 CHANNELS"), b);

  // From here on a is a stale handle. Each call reports that in its own way: false from the posts
  // and the second destroy, nullopt from the send and the title, and 0 from the look-up. The send
  // has a timeout of 100 but no window to wait for.
  ASSERT_TRUE(plat::destroy_window(a));
  EXPECT_FALSE(plat::is_window(a));
  EXPECT_FALSE(plat::post_message(a, plat::WM_USER, 0, 0));
  EXPECT_EQ(plat::send_message(a, plat::WM_USER, 0, 0, 100), std::nullopt);
  EXPECT_EQ(plat::window_title(a), std::nullopt);
  EXPECT_EQ(plat::find_window("Kos_TKX5100_8Q", ""), 0u);
  EXPECT_FALSE(plat::destroy_window(a));
  EXPECT_FALSE(plat::is_window(0));
  plat::destroy_window(b);
}

TEST(WindowTable, HandlesNeverReusedAcrossRegistrationsAndProcesses) {
  // The set outlives all three rounds, so each new handle is compared with every earlier one:
  // 10,000 from here, 300 from the child and 100 more from here, 10,400 different values in all.
  std::set<Hwnd> seen;
  for (int i = 0; i < 10000; ++i) {
    Hwnd h = plat::create_window("Churn", "", nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(seen.insert(h).second) << "handle " << h << " given out twice";
    ASSERT_TRUE(plat::destroy_window(h));
  }
  // Another process draws from the same boot-wide counter.
  msgtest::Child child({VQL_MSG_PEER, "alloc", "300"});
  ASSERT_TRUE(child.started());
  int n = 0;
  while (auto l = child.line()) {
    Hwnd h = static_cast<Hwnd>(std::stoul(*l));
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " also given to the child";
    ++n;
  }
  // The reading loop would also end quietly if the child died early, so the count proves that all
  // 300 handles were really compared.
  EXPECT_EQ(n, 300);
  EXPECT_EQ(child.wait(), 0);
  // The child has moved the counter on in the meantime. This process must carry on beyond the
  // child's handles and not from the last value it saw itself.
  for (int i = 0; i < 100; ++i) {
    Hwnd h = plat::create_window("Churn", "", nullptr);
    EXPECT_TRUE(seen.insert(h).second);
    plat::destroy_window(h);
  }
}

TEST(MessageQueue, PostedInOrderThenQuitWithCode) {
  std::vector<Msg> got;
  Hwnd h = plat::create_window("Q", "", [&](const Msg& m) {
    got.push_back(m);
    return 0;
  });
  ASSERT_TRUE(plat::post_message(h, plat::WM_USER + 1, 1, -1));
  // The quit is requested between two posts on purpose. If it took its place in the queue like an
  // ordinary message, the loop would end after the first post and got would hold one entry, not
  // three.
  plat::post_quit_message(7);
  ASSERT_TRUE(plat::post_message(h, plat::WM_USER + 2, 2, -2));
  ASSERT_TRUE(plat::request_show(h, plat::kShowBringToFront));
  // The quit request waits until the posted messages are through.
  EXPECT_EQ(plat::run_message_loop(), 7);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, plat::WM_USER + 1u);
  // A negative lparam has to come through with its sign.
  EXPECT_EQ(got[0].lparam, -1);
  EXPECT_EQ(got[1].message, plat::WM_USER + 2u);
  EXPECT_EQ(got[2].message, plat::WM_PLAT_SHOW);
  EXPECT_EQ(got[2].wparam, plat::kShowBringToFront);
  // The loop has also used up the quit request, so nothing is left to end a later loop on this
  // thread.
  EXPECT_TRUE(drain().empty());
  plat::destroy_window(h);
}

TEST(MessageQueue, FullQueueRefusesPosts) {
  Hwnd h = plat::create_window("Full", "", nullptr);
  // The counter doubles as the wparam, which numbers the posts from 0 to 9999. The bound of 20,000
  // only ends the loop should the queue never refuse.
  int accepted = 0;
  while (accepted < 20000 && plat::post_message(h, plat::WM_USER, accepted, 0)) ++accepted;
  EXPECT_EQ(accepted, 10000);
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 10000u);
  EXPECT_EQ(msgs.back().wparam, 9999u);
  // A refusal is not lasting: once the queue has been emptied it accepts posts again.
  EXPECT_TRUE(plat::post_message(h, plat::WM_USER, 0, 0));
  drain();
  plat::destroy_window(h);
}

// A request to end reaches a window whose queue is full: posted from another
// thread (as the signal watcher does) it is neither refused nor left behind
// the 10,000 posts, a repeat merges with the one waiting, and a close is a
// stop too; the posts then follow in their order.
TEST(MessageQueue, AFullQueueStillTakesAStopFirst) {
  constexpr uint32_t kExit = plat::WM_USER + 0x320;
  Hwnd h = plat::create_window("FullStop", "", nullptr);
  ASSERT_NE(h, 0u);
  int accepted = 0;
  while (accepted < 20000 && plat::post_message(h, plat::WM_USER, accepted, 0)) ++accepted;
  ASSERT_EQ(accepted, 10000);
  bool exit_posted = false, again_posted = false, close_posted = false;
  // The flags are plain bools because they are read only after the join, which also guarantees
  // that all three posts are in before the queue is drained.
  std::thread watcher([&] {
    exit_posted = plat::post_stop_message(h, kExit, 15, 0);
    again_posted = plat::post_stop_message(h, kExit, 15, 0);
    close_posted = plat::post_message(h, plat::WM_CLOSE, 0, 0);
  });
  watcher.join();
  EXPECT_TRUE(exit_posted);
  EXPECT_TRUE(again_posted);
  EXPECT_TRUE(close_posted);
  EXPECT_FALSE(plat::post_message(h, plat::WM_USER, 0, 0)) << "other posts are still refused";
  auto msgs = drain();
  // 10,000 ordinary posts, one exit message for the two that merged, and one close make 10,002.
  ASSERT_EQ(msgs.size(), 10002u);
  EXPECT_EQ(msgs[0].message, kExit);
  EXPECT_EQ(msgs[0].wparam, 15u);
  EXPECT_EQ(msgs[1].message, plat::WM_CLOSE);
  // Two stops stand in front, so the post at index i carries wparam i - 2: index 2 holds 0 and
  // index 10,001 holds 9999.
  for (size_t i = 2; i < msgs.size(); ++i) {
    ASSERT_EQ(msgs[i].message, plat::WM_USER) << i;
    ASSERT_EQ(msgs[i].wparam, i - 2) << i;
  }
  plat::destroy_window(h);
  EXPECT_FALSE(plat::post_stop_message(h, kExit)) << "no window, nothing kept";
  EXPECT_FALSE(plat::post_stop_message(0, kExit));
}

TEST(MessageQueue, ThreadMessagesAndThreadEnd) {
  std::atomic<plat::ThreadId> tid{0};
  std::atomic<Hwnd> win{0};
  // The first latch tells this thread that win and tid are set. The second holds the other thread
  // back until both posts are in its queue; without it, the drain could run too early and miss
  // them.
  std::latch ready(1), go(1);
  std::vector<Msg> got;
  std::thread t([&] {
    win = plat::create_window("ThreadWin", "", nullptr);
    tid = plat::current_thread_id();
    ready.count_down();
    go.wait();
    got = drain();
  });
  ready.wait();
  EXPECT_NE(tid.load(), plat::current_thread_id());
  EXPECT_TRUE(plat::post_thread_message(tid, plat::WM_USER + 5, 5, 0));
  EXPECT_TRUE(plat::post_message(win, plat::WM_USER + 6, 6, 0));
  go.count_down();
  ASSERT_TRUE(plat::post_message(0, plat::WM_USER + 7, 7, 0));  // to this thread
  auto own = drain();
  // Exactly one message shows that the two posts meant for the other thread did not land in this
  // queue.
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].hwnd, 0u);
  EXPECT_EQ(own[0].wparam, 7u);
  // got is an ordinary vector written by the other thread, so it may be read only after the join.
  t.join();
  ASSERT_EQ(got.size(), 2u);
  // The message to the thread and the one to its window share one queue and keep the order in
  // which they were posted. The thread message carries no window handle.
  EXPECT_EQ(got[0].hwnd, 0u);
  EXPECT_EQ(got[0].message, plat::WM_USER + 5u);
  EXPECT_EQ(got[1].hwnd, win.load());
  // A thread that ended leaves no queue and no window behind.
  EXPECT_FALSE(plat::post_thread_message(tid, plat::WM_USER, 0, 0));
  // The thread never destroyed its window itself; its end did that.
  EXPECT_FALSE(plat::is_window(win));
  EXPECT_FALSE(plat::post_message(win, plat::WM_USER, 0, 0));
  EXPECT_FALSE(plat::post_thread_message(999999, plat::WM_USER, 0, 0));
}

TEST(MessageQueue, WakeHookCalledForEveryQueuedMessage) {
  std::atomic<int> wakes{0};
  std::atomic<Hwnd> win{0};
  std::latch ready(1), done(1);
  std::thread t([&] {
    // The hook belongs to the thread that sets it, while the messages come from the test's thread.
    // The counter is atomic because both threads may touch it.
    plat::set_queue_wake_hook([&] { ++wakes; });
    win = plat::create_window("Hooked", "", nullptr);
    ready.count_down();
    done.wait();
    drain();
  });
  ready.wait();
  plat::post_message(win, plat::WM_USER, 0, 0);
  plat::post_message(win, plat::WM_USER, 1, 0);
  plat::set_timer(win, 1, 1000);
  // The count is read without any waiting, so the hook must have run before each call returned.
  // Two posts and the setting of the timer make three; the timer itself is not due for 1000 ms.
  EXPECT_EQ(wakes.load(), 3);
  done.count_down();
  t.join();
}

TEST(SendMessage, OwnThreadIsADirectCall) {
  std::thread::id ran_on;
  Hwnd h = plat::create_window("Direct", "", [&](const Msg& m) {
    ran_on = std::this_thread::get_id();
    return static_cast<plat::LResult>(m.wparam + m.lparam);
  });
  // The procedure adds wparam and lparam, 40 + 2 = 42. The empty queue checked below shows that
  // the send did not pass through it.
  EXPECT_EQ(plat::send_message(h, plat::WM_USER, 40, 2), 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(drain().empty());
  plat::destroy_window(h);
}

// Thread B owns a window and runs its loop; the sender runs on this thread.
struct LoopThread {
  std::atomic<Hwnd> win{0};
  std::thread thread;
  // The window has to be created inside the new thread, since its messages go to the thread that
  // made it. The constructor returns only once win is set, so callers can use it right away.
  explicit LoopThread(plat::WindowProc proc) {
    std::latch ready(1);
    thread = std::thread([&, p = std::move(proc)]() mutable {
      win = plat::create_window("Loop", "", std::move(p));
      ready.count_down();
      plat::run_message_loop();
    });
    ready.wait();
  }
  // The join ends only if the procedure turns WM_CLOSE into a quit, so every procedure given to
  // this type must pass that message to quit_on_close. Whatever the procedure captures must be
  // declared before the LoopThread, so that it is still alive while the thread finishes.
  ~LoopThread() {
    plat::post_message(win, plat::WM_CLOSE, 0, 0);
    thread.join();
  }
};

plat::LResult quit_on_close(const Msg& m) {
  if (m.message == plat::WM_CLOSE) plat::post_quit_message(0);
  return 0;
}

TEST(SendMessage, OtherThreadRunsItAndSenderStillServesItsOwnWindows) {
  const auto me = std::this_thread::get_id();
  std::atomic<int> mine_called{0};
  Hwnd mine = plat::create_window("Mine", "", [&](const Msg& m) {
    // This thread is blocked in send_message at that moment, yet the procedure of its window must
    // still run here and not on the thread that sends.
    EXPECT_EQ(std::this_thread::get_id(), me);
    ++mine_called;
    return static_cast<plat::LResult>(m.wparam * 10);
  });
  LoopThread b([&](const Msg& m) -> plat::LResult {
    if (m.message == plat::WM_USER + 1) {
      EXPECT_NE(std::this_thread::get_id(), me);
      // Sends back to the waiting sender: it must run while the sender waits.
      auto back = plat::send_message(mine, plat::WM_USER, m.wparam, 0, 5000);
      // Should the send back time out, -1 + 1 gives 0, so the outer check fails on a wrong value
      // and does not hang.
      return back.value_or(-1) + 1;
    }
    return quit_on_close(m);
  });
  // The 4 travels to b, back to mine as wparam, where it becomes 40, and b adds 1 to give 41.
  EXPECT_EQ(plat::send_message(b.win, plat::WM_USER + 1, 4, 0, 5000), 41);
  EXPECT_EQ(mine_called.load(), 1);
  plat::destroy_window(mine);
}

TEST_F(MessagesOnVirtualTime, SendTimesOutOnTheClockWhenTheOwnerDoesNotPump) {
  std::atomic<Hwnd> win{0};
  std::latch ready(1), release(1);
  std::atomic<int> ran{0};
  std::thread owner([&] {
    win = plat::create_window("Busy", "", [&](const Msg&) {
      ++ran;
      return 5;
    });
    ready.count_down();
    release.wait();  // busy elsewhere, not looking at its queue
    drain();
  });
  ready.wait();
  // Starts with a value so that the nullopt checked later can only have come from the send.
  std::optional<plat::LResult> result = 1;
  std::thread sender([&] { result = plat::send_message(win, plat::WM_USER, 0, 0, 1000); });
  // Time may move only once the sender is waiting on the clock; otherwise its deadline would be
  // counted from a later start. After 999 ms it must still be waiting, and the last millisecond
  // completes the 1000.
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(999ms);
  ASSERT_TRUE(vc.await_waiters(1));
  vc.advance(1ms);
  sender.join();
  EXPECT_EQ(result, std::nullopt);
  // The owner is let go only after the sender has given up, so its drain meets a request nobody
  // waits for any more.
  release.count_down();
  owner.join();
  EXPECT_EQ(ran.load(), 1);  // still delivered late, as on Windows; the answer is dropped
  // To a thread that has ended: fails at once.
  EXPECT_EQ(plat::send_message(win, plat::WM_USER, 0, 0, 1000), std::nullopt);
}

TEST_F(MessagesOnVirtualTime, CrossThreadPostsKeepEachSendersOrderBesideTimers) {
  // 3 senders with 400 posts each make 1200 messages, far below the limit of 10,000, so no post
  // may be refused even if the loop falls behind.
  constexpr int kSenders = 3, kEach = 400;
  std::vector<std::vector<int>> got(kSenders);
  std::atomic<int> timers{0};
  std::atomic<bool> marker{false};
  LoopThread b([&](const Msg& m) -> plat::LResult {
    // Only the loop thread writes to got, with lparam choosing the sender's list. The test reads
    // it after seeing the atomic marker, which was set after the last of these writes, so no lock
    // is needed.
    if (m.message == plat::WM_USER) got[m.lparam].push_back(static_cast<int>(m.wparam));
    if (m.message == plat::WM_USER + 9) marker = true;
    if (m.message == plat::WM_TIMER) ++timers;
    return quit_on_close(m);
  });
  ASSERT_TRUE(plat::set_timer(b.win, 1, 10));
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(plat::post_message(b.win, plat::WM_USER, i, s));
    });
  }
  for (int i = 0; i < 20; ++i) {
    vc.advance(10ms);
    std::this_thread::yield();
  }
  // Joining first makes certain that every sender's posts are queued before the marker is.
  for (auto& t : senders) t.join();
  // Posted after all the others, so it comes last.
  ASSERT_TRUE(plat::post_message(b.win, plat::WM_USER + 9, 0, 0));
  while (!marker.load()) std::this_thread::sleep_for(1ms);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(got[s].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[s][i], i) << "sender " << s;
  }
  // The clock moved 20 times by 10 ms and the period is 10 ms, so 20 ticks are the most that can
  // come. Fewer are fine, because the loop runs in real time and may lag behind the steps.
  EXPECT_LE(timers.load(), 20);
}

// ---- between processes -------------------------------------------------------

std::vector<std::string> runtime_entries(const std::string& suffix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(msgtest::g_runtime.run().c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // The name must be longer than the suffix, which also keeps the unsigned subtraction from
      // wrapping around. A folder that cannot be opened gives an empty list.
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

// Waits (real time) for a message on this thread's queue.
std::optional<Msg> next_message(std::chrono::milliseconds limit = 20s) {
  Msg m;
  const auto end = std::chrono::steady_clock::now() + limit;
  // Waits in slices of at most 100 ms, so the limit can be overrun by about one slice. The limit
  // is measured on the steady clock and not on the platform's clock.
  while (std::chrono::steady_clock::now() < end) {
    if (plat::peek_message(m, 100)) return m;
  }
  return std::nullopt;
}

TEST(MessagesAcrossProcesses, FindPostInOrderSendAndKill) {
  msgtest::Child owner({VQL_MSG_PEER, "owner", "Kos_TKX5100_8Q", "Main"}, true);
  ASSERT_TRUE(owner.started());
  auto ready = owner.line();
  // The handle follows the six characters of "ready ", hence the substr(6) below.
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
  const Hwnd h = static_cast<Hwnd>(std::stoul(ready->substr(6)));

  EXPECT_EQ(plat::find_window("KOS_TKX5100_8Q", ""), h);
  EXPECT_EQ(plat::find_window("", "main"), h);
  EXPECT_TRUE(plat::is_window(h));
  EXPECT_EQ(plat::window_title(h), "Main");
  EXPECT_EQ(plat::window_class(h), "Kos_TKX5100_8Q");
  // Its process and that process's executable.
  EXPECT_EQ(plat::window_process_id(h), int(owner.pid()));
  // The path is made canonical so that a symbolic link on the way to the peer does not make two
  // names of one file differ.
  EXPECT_EQ(plat::process_image_path(owner.pid()), std::filesystem::canonical(VQL_MSG_PEER).string());

  Hwnd me = plat::create_window("TPlayFrm", "Playback", [](const Msg& m) -> plat::LResult {
    return m.message == plat::WM_USER + 5 ? static_cast<plat::LResult>(m.wparam * 3) : 0;
  });
  EXPECT_EQ(plat::window_process_id(me), int(::getpid()));
  // Every match, this process's windows first.
  Hwnd mine = plat::create_window("Kos_TKX5100_8Q", "Mine", [](const Msg&) -> plat::LResult { return 0; });
  // mine was created after the owner's window, yet it comes first.
  EXPECT_EQ(plat::find_windows("kos_tkx5100_8q", ""), (std::vector<Hwnd>{mine, h}));
  EXPECT_EQ(plat::find_windows("", "Main"), std::vector<Hwnd>{h});
  EXPECT_TRUE(plat::find_windows("nothing", "").empty());
  // Has to go now: the look-up after the owner is killed expects no window of this class at all.
  plat::destroy_window(mine);
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(plat::post_message(h, plat::WM_USER + 1, i, -i));
    want.push_back("msg " + std::to_string(plat::WM_USER + 1) + " " + std::to_string(i) + " " +
                   std::to_string(-i));
    // One different message in the middle must arrive between numbers 10 and 11, which makes 21
    // expected lines. Its lparam carries the handle me, on which the owner replies.
    if (i == 10) {
      ASSERT_TRUE(plat::post_message(h, 1325, 4, me));
      want.push_back("msg 1325 4 " + std::to_string(me));
    }
  }
  for (const auto& w : want) EXPECT_EQ(owner.line(), w);
  // The owner answered on the handle it was given.
  auto answer = next_message();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->hwnd, me);
  EXPECT_EQ(answer->message, 1325u);
  EXPECT_EQ(answer->wparam, 4u);
  EXPECT_EQ(answer->lparam, 1);

  EXPECT_EQ(plat::send_message(h, plat::WM_USER + 2, 20, 0, 10000), 41);
  EXPECT_EQ(owner.line(), "msg " + std::to_string(plat::WM_USER + 2) + " 20 0");

  // The owner sends back to us while we wait for its answer.
  EXPECT_EQ(plat::send_message(h, plat::WM_USER + 4, me, 0, 10000), 121);
  EXPECT_EQ(owner.line(), "msg " + std::to_string(plat::WM_USER + 4) + " " + std::to_string(me) + " 0");

  // A send the owner does not answer in time.
  EXPECT_EQ(plat::send_message(h, plat::WM_USER + 3, 0, 0, 300), std::nullopt);
  // Lets the owner out of the handler in which it missed the 300 ms.
  owner.say("go\n");
  EXPECT_EQ(owner.line(), "msg " + std::to_string(plat::WM_USER + 3) + " 0 0");
  // The late answer to the send that timed out must not be taken for the answer to this one. The
  // earlier send turned 20 into 41, and by the same rule 1 gives 3.
  EXPECT_EQ(plat::send_message(h, plat::WM_USER + 2, 1, 0, 10000), 3);

  owner.kill9();
  // Not reaped yet on purpose: a zombie must not count as alive.
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (plat::is_window(h) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(plat::is_window(h));
  EXPECT_FALSE(plat::post_message(h, plat::WM_USER, 0, 0));
  EXPECT_EQ(plat::send_message(h, plat::WM_USER, 0, 0, 1000), std::nullopt);
  EXPECT_EQ(plat::find_window("Kos_TKX5100_8Q", ""), 0u);
  EXPECT_FALSE(plat::window_process_id(h).has_value());
  // The process is reaped only here; 128 + 9 = 137 stands for its end by SIGKILL.
  EXPECT_EQ(owner.wait(), 128 + SIGKILL);
  // The dead process's directory entries were cleaned; only ours remain.
  EXPECT_EQ(runtime_entries(".win").size(), 1u);
  EXPECT_EQ(runtime_entries(".sock").size(), 1u);
  plat::destroy_window(me);
}

TEST(MessagesAcrossProcesses, WindowMadeAfterAFailedLookUpIsFound) {
  // This handle is looked up before anyone owns it, so that a remembered failure would show when a
  // new window appears afterwards.
  const Hwnd unknown = 0x7FFFFFF0;
  EXPECT_FALSE(plat::is_window(unknown));
  std::this_thread::sleep_for(150ms);  // the folder's time stamp is old now
  EXPECT_FALSE(plat::post_message(unknown, plat::WM_USER, 0, 0));
  msgtest::Child owner({VQL_MSG_PEER, "owner", "Later", "x"});
  auto ready = owner.line();
  ASSERT_TRUE(ready);
  const Hwnd h = static_cast<Hwnd>(std::stoul(ready->substr(6)));
  EXPECT_TRUE(plat::is_window(h));
  EXPECT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
  // 16 is WM_CLOSE in decimal.
  EXPECT_EQ(owner.line(), "msg 16 0 0");
  EXPECT_EQ(owner.wait(), 0);
}

TEST(MessagesAcrossProcesses, SendFailsAtOnceWhenTheOwnerDies) {
  msgtest::Child owner({VQL_MSG_PEER, "owner", "Doomed", "x"}, true);
  auto ready = owner.line();
  ASSERT_TRUE(ready);
  const Hwnd h = static_cast<Hwnd>(std::stoul(ready->substr(6)));
  std::optional<plat::LResult> result = 1;
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] { result = plat::send_message(h, plat::WM_USER + 3, 0, 0, 60000); });
  // The owner's line proves that it has taken the message, so the kill falls in the middle of the
  // send and not before it.
  EXPECT_EQ(owner.line(), "msg " + std::to_string(plat::WM_USER + 3) + " 0 0");  // now blocked
  owner.kill9();
  sender.join();
  EXPECT_EQ(result, std::nullopt);
  // Half of the send's own timeout of 60 s: a quicker end can only come from noticing that the
  // owner died.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(MessagesAcrossProcesses, PostFromAProgramThatEndsAtOnceArrives) {
  // A second instance posts WM_WAKE_INSTANCE to the running one and ends.
  Hwnd h = plat::create_window("Kos_TKX5100_8Q", "Running", nullptr);
  int pids[3];
  for (int i = 0; i < 3; ++i) {
    msgtest::Child c({VQL_MSG_PEER, "post", "kos_tkx5100_8q", "1280", std::to_string(i)});
    // Kept because the Child object is gone when the messages are read; each message carries its
    // sender's pid in lparam.
    pids[i] = c.pid();
    // Waiting for each program before the next one starts fixes the order 0, 1, 2, and means that
    // each sender has ended before its message is read.
    EXPECT_EQ(c.wait(), 0);
  }
  for (int i = 0; i < 3; ++i) {
    auto m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hwnd, h);
    EXPECT_EQ(m->message, 0x0500u);
    EXPECT_EQ(m->wparam, static_cast<plat::WParam>(i));
    EXPECT_EQ(m->lparam, pids[i]);
  }
  plat::destroy_window(h);
}

// A peer that posts and closes before reading our answer to its hello leaves
// the socket with a pending reset; what it sent before closing still counts.
TEST(MessagesAcrossProcesses, APostFollowedByCloseWithTheHelloAnswerUnreadArrives) {
  using plat::msgdetail::Frame;
  Hwnd h = plat::create_window("Kos_TKX5100_8Q", "Running", nullptr);
  const auto socks = runtime_entries(".sock");
  // The list is not filtered by process, so the one socket found must be this process's own.
  ASSERT_EQ(socks.size(), 1u);
  const std::string path = msgtest::g_runtime.run() + "/" + socks[0];
  // Whether the reader meets the reset before the post depends on timing, so the exchange is
  // repeated.
  for (int round = 0; round < 20; ++round) {
    // A SOCK_SEQPACKET socket keeps message boundaries, so each send below arrives as exactly one
    // Frame.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Frame hello;
    hello.kind = plat::msgdetail::kHello;
    ASSERT_EQ(::send(fd, &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
    pollfd p{fd, POLLIN, 0};
    // This thread is blocked here, so the hello must be answered without its help. Closing with
    // that answer unread is what causes the reset on the other side.
    ASSERT_EQ(::poll(&p, 1, 20000), 1);  // the answer is there; it stays unread
    Frame post;
    post.kind = plat::msgdetail::kPost;
    post.hwnd = h;
    post.message = plat::WM_USER + 7;
    post.wparam = static_cast<uint64_t>(round);
    ASSERT_EQ(::send(fd, &post, sizeof post, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof post));
    ::close(fd);
    auto m = next_message();
    ASSERT_TRUE(m) << "round " << round;
    EXPECT_EQ(m->message, plat::WM_USER + 7);
    EXPECT_EQ(m->wparam, static_cast<plat::WParam>(round));
  }
  plat::destroy_window(h);
}

TEST(MessagesAcrossProcesses, PeerClosingNormallyLeavesNothing) {
  // Tab, backslash and newline would damage a text entry that stored them raw, and the last bytes
  // are two characters in UTF-8. The title must come back byte for byte.
  const std::string title = "Tab\there, back\\slash, new\nline \xe5\xbd\x95\xe5\x83\x8f";
  msgtest::Child owner({VQL_MSG_PEER, "owner", "Closer", title});
  auto ready = owner.line();
  ASSERT_TRUE(ready);
  const Hwnd h = static_cast<Hwnd>(std::stoul(ready->substr(6)));
  EXPECT_EQ(plat::window_title(h), title);
  EXPECT_EQ(plat::find_window("closer", title), h);
  ASSERT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
  EXPECT_EQ(owner.line(), "msg 16 0 0");
  EXPECT_EQ(owner.wait(), 0);
  EXPECT_FALSE(plat::is_window(h));
  // The dash after the number matters: without it, pid 12 would also match entries of pid 123.
  for (const auto& n : runtime_entries(".win")) EXPECT_EQ(n.find("p" + std::to_string(owner.pid()) + "-"), std::string::npos);
}

TEST(MessagesAcrossProcesses, RuntimeFolderFollowsTheEnvironment) {
  Hwnd before = plat::create_window("Mover", "Made before", nullptr);
  const std::string second = msgtest::g_runtime.base + "/run2";
  ::setenv("VQL_RUNTIME_DIR", second.c_str(), 1);
  // This registration notices the new folder and takes the older window along, which is why the
  // child below finds before.
  Hwnd after = plat::create_window("Mover", "Made after", nullptr);
  EXPECT_GT(after, before);
  {
    // A program of the new folder sees both windows.
    msgtest::Child c({VQL_MSG_PEER, "find", "Mover", "made before"});
    EXPECT_EQ(c.line(), std::to_string(before) + " Made before");
    msgtest::Child d({VQL_MSG_PEER, "alloc", "1"});
    auto l = d.line();
    ASSERT_TRUE(l);
    // Handles must keep rising in the new folder; a counter starting afresh there could give out
    // values already in use.
    EXPECT_GT(std::stoul(*l), after);
  }
  // Back again: the move happens with the next registration.
  ::setenv("VQL_RUNTIME_DIR", msgtest::g_runtime.run().c_str(), 1);
  Hwnd third = plat::create_window("Mover", "Third", nullptr);
  EXPECT_GT(third, after);
  msgtest::Child c({VQL_MSG_PEER, "find", "-", "made after"});
  EXPECT_EQ(c.line(), std::to_string(after) + " Made after");
  for (Hwnd h : {before, after, third}) plat::destroy_window(h);
}

TEST(MessagesAcrossProcesses, EntriesOfAKilledProgramAreSweptByTheNextOne) {
  msgtest::Child victim({VQL_MSG_PEER, "owner", "Victim", "x"});
  ASSERT_TRUE(victim.line());
  const std::string prefix = "p" + std::to_string(victim.pid()) + "-";
  // A running owner has one .win and one .sock entry, so 2 is expected. Each comparison adds 0 or
  // 1, and rfind with position 0 tests only the start of the name.
  auto count = [&] {
    int n = 0;
    for (const auto& e : runtime_entries(".win")) n += e.rfind(prefix, 0) == 0;
    for (const auto& e : runtime_entries(".sock")) n += e.rfind(prefix, 0) == 0;
    return n;
  };
  EXPECT_EQ(count(), 2);
  victim.kill9();
  victim.wait();
  // SIGKILL leaves the victim no chance to tidy up, and neither its death nor reaping it removes
  // the entries. The next program does that when it starts.
  EXPECT_EQ(count(), 2);
  msgtest::Child next({VQL_MSG_PEER, "alloc", "1"});
  EXPECT_EQ(next.wait(), 0);
  EXPECT_EQ(count(), 0);
}

// The socket of this process in the runtime folder.
std::string own_socket() {
  // Names start with p, the pid and a dash. The socket is there once this process has a window, so
  // callers create one first and check that the result is not empty.
  const std::string prefix = "p" + std::to_string(::getpid()) + "-";
  for (const auto& n : runtime_entries(".sock")) {
    if (n.rfind(prefix, 0) == 0) return msgtest::g_runtime.run() + "/" + n;
  }
  return {};
}

TEST(MessagesAcrossProcesses, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another user id";
  Hwnd h = plat::create_window("Guarded", "", nullptr);
  const std::string sock = own_socket();
  ASSERT_FALSE(sock.empty());
  // Let the other user reach the socket at all, so that the check under test
  // is the credential check and not the folder's permissions.
  ASSERT_EQ(::chmod(msgtest::g_runtime.base.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(msgtest::g_runtime.run().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);
  int foreign_rc, same_rc;
  {
    msgtest::Child c({VQL_MSG_PEER, "foreign", sock, std::to_string(h), "65534"});
    foreign_rc = c.wait();
  }
  {
    // The control run: same steps, same user. Its result of 1 shows that the refusal above was due
    // to the user id and not to a fault in the set-up.
    msgtest::Child c({VQL_MSG_PEER, "foreign", sock, std::to_string(h), "same"});
    same_rc = c.wait();
  }
  ::chmod(sock.c_str(), 0600);
  ::chmod(msgtest::g_runtime.run().c_str(), 0700);
  ::chmod(msgtest::g_runtime.base.c_str(), 0700);
  EXPECT_EQ(foreign_rc, 0) << "1 accepted, 2 no answer, 3 could not connect, 4 setuid failed";
  EXPECT_EQ(same_rc, 1);
  // Only the same-user peer's post arrived.
  auto m = next_message(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, plat::WM_USER + 77u);
  Msg extra;
  // A further 200 ms without a message shows that the other user's post was not merely late.
  EXPECT_FALSE(plat::peek_message(extra, 200));
  plat::destroy_window(h);
}


// A local program that opens connections and says nothing cannot use up the
// descriptors of a process: beyond the cap the quietest connection makes
// room, a silent one is closed after the silence limit, and a real peer still
// gets its message through.
TEST(MessagesAcrossProcesses, SilentAndSurplusPeersAreClosedAndARealPeerGetsThrough) {
  using plat::msgdetail::BusLimits;
  Hwnd h = plat::create_window("Kos_TKX5100_8Q", "Flooded", nullptr);
  const std::string sock = own_socket();
  ASSERT_FALSE(sock.empty());
  // The cap is 8, while the silence limit is far too long to matter yet, so whatever closes in the
  // first part is closed by the cap.
  plat::msgdetail::set_bus_limits(BusLimits{8, 600000, 600000});
  auto open_silent = [&] {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // EAGAIN means that the queue of waiting connections is full for the moment, so it is tried
      // again for up to 20 s. Any other error gives up with -1.
      if (errno != EAGAIN || std::chrono::steady_clock::now() > end) {
        ::close(fd);
        return -1;
      }
      std::this_thread::sleep_for(1ms);
    }
    return fd;
  };
  auto closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    // POLLHUP and POLLERR are reported without being asked for. Data waiting to be read does not
    // count as closed.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
  };
  auto wait_closed = [&](const std::vector<int>& fds, size_t want) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    size_t n = 0;
    while (std::chrono::steady_clock::now() < end) {
      n = size_t(std::count_if(fds.begin(), fds.end(), closed));
      // Stops as soon as enough are closed and returns the last count either way, so a failing
      // check prints how far it got.
      if (n >= want) break;
      std::this_thread::sleep_for(10ms);
    }
    return n;
  };
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    const int fd = open_silent();
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  // The cap of 8: the 32 oldest made room for the newer ones.
  EXPECT_EQ(wait_closed(fds, 32), 32u);
  std::this_thread::sleep_for(100ms);
  // The wait above ends at 32 or more, so the count is taken again after a pause to catch
  // connections closed beyond that: 40 opened less 8 kept is 32.
  EXPECT_EQ(size_t(std::count_if(fds.begin(), fds.end(), closed)), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(closed(fds[size_t(i)])) << "the oldest go first: " << i;

  // A real peer still reaches the window.
  msgtest::Child c({VQL_MSG_PEER, "post", "kos_tkx5100_8q", "1280", "7"});
  EXPECT_EQ(c.wait(), 0);
  auto m = next_message();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->hwnd, h);
  EXPECT_EQ(m->wparam, 7u);

  // Silent ones are closed after the silence limit.
  plat::msgdetail::set_bus_limits(BusLimits{8, 200, 600000});
  // Now the remaining ones must go as well. The test still holds its own ends open, so every
  // closing seen here came from the other side.
  EXPECT_EQ(wait_closed(fds, 40), 40u);
  for (int fd : fds) ::close(fd);
  // The limits hold for the whole process, so the defaults are put back for the tests that follow.
  plat::msgdetail::set_bus_limits(BusLimits{});
  plat::destroy_window(h);
}


// Local programs connecting as fast as they can never run the process out of
// descriptors: with its soft limit a little above what it holds, the cap and
// one batch of waiting peers, every file the process opens meanwhile opens.
TEST(MessagesAcrossProcesses, AFloodOfConnectionsLeavesTheProcessItsDescriptors) {
  using plat::msgdetail::BusLimits;
  Hwnd h = plat::create_window("Kos_TKX5100_8Q", "Flooded", nullptr);
  const std::string sock = own_socket();
  ASSERT_FALSE(sock.empty());
  constexpr size_t kCap = 8;
  plat::msgdetail::set_bus_limits(BusLimits{kCap, 600000, 600000});
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the copy below includes the ending zero byte.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);

  // Four children connect 300 times each and report on a pipe when done.
  // They are made before the limit is lowered, and raise their own again.
  constexpr int kChildren = 4;
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<pid_t> kids;
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  for (int k = 0; k < kChildren; ++k) {
    // Other threads may hold locks at the moment of the fork, and those would stay locked in the
    // child. It therefore keeps to plain system calls and leaves through _exit.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child keeps all its 300 sockets open, so it takes up to 2048 descriptors, or the hard
      // limit if that is lower.
      rlimit mine{old.rlim_max < 2048 ? old.rlim_max : 2048, old.rlim_max};
      ::setrlimit(RLIMIT_NOFILE, &mine);
      ::close(go[1]);
      ::close(done[0]);
      char c;
      // The read returns 0 once every write end of the pipe is closed. Each child must close its
      // own copy of go[1] first, or all of them would wait for ever.
      if (::read(go[0], &c, 1) < 0) ::_exit(2);  // waits for the parent's close
      int made = 0;
      for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        // A full queue of waiting connections gives EAGAIN. The child tries again every 100
        // microseconds, and gives up with exit code 3 after more than 20,000 tries or on another
        // error.
        for (int tries = 0; ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0; ++tries) {
          if (errno != EAGAIN || tries > 20000) ::_exit(3);
          ::usleep(100);
        }
        ++made;
      }
      // After reporting, the child pauses without closing anything, so its ends stay open until
      // the parent kills it.
      const char r = made == 300 ? 'y' : 'n';
      [[maybe_unused]] auto n = ::write(done[1], &r, 1);
      ::pause();
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  ::close(go[0]);
  ::close(done[1]);

  // The process's soft limit: what it holds now, the cap, a batch, and a
  // margin for this test's own file and the platform's threads.
  size_t held = 0;
  // The count includes the descriptor that the directory iterator itself has open while it lists
  // the folder.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++held;
  rlimit low{held + kCap + plat::msgdetail::kAcceptBatch + 16, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ::close(go[1]);  // the children start

  int reported = 0, finished = 0, opens = 0, failed = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (reported < kChildren && std::chrono::steady_clock::now() < end) {
    // The probe: opening a file as often as possible while connections pour in. One failure means
    // that they used up the descriptors at some moment.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ++opens;
    if (fd < 0) ++failed; else ::close(fd);
    pollfd p{done[0], POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char r;
      // Each child writes one byte. A read of 0 means that all of them are gone without reporting,
      // so waiting longer is pointless.
      if (::read(done[0], &r, 1) == 1) ++reported, finished += r == 'y';
      else break;
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  // The children sit in pause and would never end by themselves; they are killed first and then
  // reaped.
  for (pid_t pid : kids) ::kill(pid, SIGKILL);
  for (pid_t pid : kids) ::waitpid(pid, nullptr, 0);
  ::close(done[0]);
  plat::msgdetail::set_bus_limits(BusLimits{});
  plat::destroy_window(h);
  // Checked last, when the old limit is back and the children are gone, so a failure here leaves
  // nothing behind for later tests.
  EXPECT_EQ(finished, kChildren) << "every child made its 300 connections";
  EXPECT_EQ(failed, 0) << "of " << opens << " opens while the connections came";
}

}  // namespace
