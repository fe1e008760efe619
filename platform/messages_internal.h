// Internals shared by the message sources: the per-thread queues and window
// table (messages_core.cpp), the runtime folder, handle allocation and the
// bus between processes (messages_bus.cpp). Not for use outside platform/.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"

namespace plat {
// Counts the calls of set_clock (kept in clock.cpp). A time taken from one
// clock means nothing on another, so the window timers re-base their
// deadlines when this changes.
uint64_t clock_generation();
}  // namespace plat

namespace plat::msgdetail {

// A message sent to a thread and waiting for its procedure to run there.
// done() is called exactly once: with the result on the owner thread, or with
// ok false when there is no such window or the thread ends first.
struct SentItem {
  Msg msg;
  std::function<void(bool ok, LResult result)> done;
};

struct Timer {
  Hwnd hwnd = 0;
  uint32_t id = 0;
  Millis interval{0};
  SteadyTime due{};
  uint64_t clock_gen = 0;  // clock_generation() when `due` was set
};

// A posted message. `waiting`, when set, is a notice's flag: true while the
// message is in the queue, cleared when the thread takes it out (or the
// thread ends and the queue is dropped).
struct Posted {
  Msg msg;
  std::shared_ptr<std::atomic<bool>> waiting;
};

// The queue of one thread. Everything below `mu` is guarded by it.
struct ThreadQueue {
  ThreadId id = 0;
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<Posted> posted;
  std::deque<SentItem> sent;
  std::vector<Timer> timers;
  // Requests to end, kept out of `posted` so that a full queue never refuses
  // or delays them (post_stop_message); one per window and message.
  std::vector<Msg> stops;
  bool quit = false;
  int quit_code = 0;
  // A timer fell due while posted messages were waiting and one of them was
  // taken first: the next look gives the timer its turn, so that a steady
  // stream of posts cannot hold a timer back for good.
  bool timer_turn = false;
  bool alive = true;
  // Bumped on every change that a waiting thread must look at.
  uint64_t changes = 0;
  std::shared_ptr<const std::function<void()>> hook;
};

// Posted messages a queue holds at most (as on Windows); posts beyond fail.
constexpr size_t kMaxPosted = 10000;

// Posts a notice of the socket layer to a window. Notices are not counted
// against kMaxPosted: their poster keeps at most one of each kind waiting per
// socket (see `waiting`, set here and cleared when the owner's thread takes
// the message), so they stay few, and a queue filled by other posts must not
// cost a socket its notices. False only when the window is gone or its
// thread ended (then `waiting` stays clear).
bool post_notice(const Msg& m, const std::shared_ptr<std::atomic<bool>>& waiting);

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> current_queue();

// Wakes a thread after something was queued for it: its waiters and its hook.
void wake(ThreadQueue& q);

// Waits on the calling thread's queue until done() (evaluated with q.mu held)
// or the deadline on plat::clock(), running the messages sent to this thread
// meanwhile. Returns done().
bool wait_running_sent(ThreadQueue& q, const std::function<bool()>& done,
                       std::optional<SteadyTime> deadline);

// Delivery into a local window's thread (used by the bus for messages that
// came from another process). False when the window is not in this process.
bool local_post(const Msg& m);
bool local_send(const Msg& m, std::function<void(bool, LResult)> done);

struct WindowInfo {
  Hwnd hwnd = 0;
  std::string class_name;
  std::string title;
};
// This process's windows, in handle order.
std::vector<WindowInfo> local_windows();

// ASCII case-insensitive equality (UTF-8 texts), the way find_window matches.
bool same_text(std::string_view a, std::string_view b);
// An empty pattern matches anything.
bool matches(const WindowInfo& w, std::string_view class_name, std::string_view title);

// ---- frames between processes -----------------------------------------------

// One seqpacket per frame; peers are on the same machine and build. A
// connection starts with kHello, which the accepting side answers kHelloOk.
constexpr uint32_t kFrameMagic = 0x4D42514Cu;  // "LQBM"
constexpr uint16_t kFrameVersion = 1;
enum FrameKind : uint16_t { kHello = 1, kHelloOk = 2, kPost = 3, kSend = 4, kReply = 5 };

struct Frame {
  uint32_t magic = kFrameMagic;
  uint16_t version = kFrameVersion;
  uint16_t kind = 0;
  uint32_t hwnd = 0;
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  uint64_t id = 0;  // matches a kReply to its kSend
  int64_t result = 0;
  uint32_t ok = 0;
  uint32_t pad = 0;
};
static_assert(sizeof(Frame) == 56);

// ---- messages_bus.cpp ----------------------------------------------------

// The private runtime folder: $VQL_RUNTIME_DIR, else "vql" in
// $XDG_RUNTIME_DIR (when that is a private folder of this user), else
// "run-<uid>" in $VQL_ROOT. Made 0700 and checked to be ours (a real folder,
// not a link); "" when it cannot be had, after saying why on stderr. Follows $VQL_RUNTIME_DIR when a test
// changes it: the bus moves to the new folder, with this process's windows,
// at the next registration or look-up beyond the process.
std::string runtime_dir();

// A handle never given out before in this boot; 0 when none can be had.
Hwnd allocate_handle();

// Rewrites this process's entry in the window directory (after a window was
// made, renamed or destroyed). Starts the bus on first use.
void publish_windows();

// How many peers may be connected to this process at once and how long a
// quiet one stays: one that has said nothing (not even hello) for silent_ms,
// or nothing more for idle_ms with no reply owed, is closed. max_incoming 0
// is a quarter of the soft descriptor limit (16 to 1024), taken when the bus
// starts. Tests narrow them; a bus started afterwards takes the cap.
struct BusLimits {
  size_t max_incoming = 0;
  int64_t silent_ms = 5000;
  int64_t idle_ms = 300000;
};
BusLimits bus_limits();
void set_bus_limits(const BusLimits& limits);

// Peers accepted in one pass before the cap is applied to them: a flood of
// connections can hold no more than the cap and this many descriptors.
inline constexpr size_t kAcceptBatch = 32;

// Other processes' windows.
bool remote_post(const Msg& m);
std::optional<LResult> remote_send(const Msg& m, uint32_t timeout_ms);
bool remote_is_window(Hwnd h);
std::optional<int> remote_window_process(Hwnd h);
std::optional<WindowInfo> remote_window(Hwnd h);
Hwnd remote_find(std::string_view class_name, std::string_view title);
std::vector<Hwnd> remote_find_all(std::string_view class_name, std::string_view title, bool first_only);

}  // namespace plat::msgdetail
