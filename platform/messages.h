// Window handles and window messages, within a process and across processes.
// A handle is a 32-bit number, never 0 and never reused within a boot, valid in
// every process (handles travel on command lines). Each window belongs to the
// thread that registered it; messages to it are queued on that thread, first in
// first out, and dispatched by that thread's message loop (the headless loop
// below, or the Qt adaptor in platform/qt).
//
// Processes meet in a private runtime folder of the user: "vql" in
// $XDG_RUNTIME_DIR when that is the user's own private folder, else
// "run-<uid>" in $VQL_ROOT; $VQL_RUNTIME_DIR names another one. A folder of
// that name that is not the user's own is refused, with a message saying why.
// Tests that register windows or take instance locks should point it at a
// folder of their own, so that test programs running side by side do not
// find each other's windows or locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

using Hwnd = uint32_t;
using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;

// Message numbers the platform itself defines (Win32 values).
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;
// Show requests to another program's window; the owner's procedure decides.
// wParam: one of the ShowRequest values.
constexpr uint32_t WM_PLAT_SHOW = 0x7F00;
enum ShowRequest : uint32_t { kShowHide = 0, kShowNormal = 1, kShowMinimized = 2, kShowBringToFront = 3 };

struct Msg {
  Hwnd hwnd = 0;  // 0 for a thread message
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
};

using WindowProc = std::function<LResult(const Msg&)>;

// Registers a window owned by the calling thread. class_name and title are
// what find_window matches (case-insensitive). 0 when the runtime folder
// cannot be used. A window goes with its thread, or with its process.
Hwnd create_window(std::string_view class_name, std::string_view title, WindowProc proc);
bool destroy_window(Hwnd h);
bool set_window_title(Hwnd h, std::string_view title);
std::optional<std::string> window_title(Hwnd h);
std::optional<std::string> window_class(Hwnd h);
// Either may be empty (matches any). Searches this process and every live
// process of the same user.
Hwnd find_window(std::string_view class_name, std::string_view title);
// Every window that matches, this process's first (EnumWindows with a test).
std::vector<Hwnd> find_windows(std::string_view class_name, std::string_view title);
bool is_window(Hwnd h);
// The process that owns a window (this one for its own windows); nullopt when
// the window is gone.
std::optional<int> window_process_id(Hwnd h);
// The host path of a running process's executable (GetModuleFileNameEx of
// its first module); nullopt when the process is gone or not ours to see.
std::optional<std::string> process_image_path(int pid);

// Queues the message on the owner's thread; false when no such window or its
// queue is full (10,000 messages). h 0 queues a thread message on the calling
// thread, as on Windows. WM_CLOSE is a stop (see post_stop_message): it is
// never refused for a full queue.
bool post_message(Hwnd h, uint32_t message, WParam w, LParam l);
// Posts a request to end (SIGTERM or SIGINT turned into a program's own exit
// message, a close): it never waits in the queue, which may be full. It is
// kept beside the queue, at most one of each message to a window waiting (a
// second is the same request and merges with it), and the owner's thread
// takes it before the posted messages at its next look. To a window of
// another process it travels as a post; a WM_CLOSE is a stop there as well.
// False only when there is no such window or its thread has ended.
bool post_stop_message(Hwnd h, uint32_t message, WParam w = 0, LParam l = 0);
// Posts a notice that says "there is something new to read", where the
// reader takes all that is new at once: while the notice posted before with
// the same `waiting` flag is still in the owner's queue (not yet taken out),
// nothing more is queued, so a fast source cannot fill a queue its reader
// empties slower. The flag is the poster's, one per source; it is set while
// the notice waits and cleared when the owner's thread takes it. Such notices
// are not counted against the queue's limit (there is one per flag at most).
// To a window of another process it is an ordinary post. True when queued or
// one was waiting still; false when there is no such window.
bool post_notice_message(Hwnd h, uint32_t message, WParam w, LParam l,
                         const std::shared_ptr<std::atomic<bool>>& waiting);
// Calls the window's procedure on its thread and waits up to timeout_ms for the
// result; to a window of the calling thread it is a direct call. A thread
// waiting in send_message still dispatches messages sent to it. nullopt on
// timeout or no such window. A timeout of 0xFFFFFFFF waits for ever (across
// processes, until the owner answers or dies). The timeout runs on
// plat::clock().
std::optional<LResult> send_message(Hwnd h, uint32_t message, WParam w, LParam l,
                                    uint32_t timeout_ms = 5000);
// Queues a thread message (hwnd 0) on a thread of this process.
using ThreadId = uint64_t;
ThreadId current_thread_id();
bool post_thread_message(ThreadId t, uint32_t message, WParam w, LParam l);
// Asks the owner to show, hide or bring its window to the front (WM_PLAT_SHOW).
bool request_show(Hwnd h, ShowRequest r);

// The calling thread's message loop (headless programs).
// get_message blocks until a message is there; false on WM_QUIT.
bool get_message(Msg& out);
// Takes a message if one is waiting, or waits at most timeout_ms.
bool peek_message(Msg& out, uint32_t timeout_ms = 0);
LResult dispatch_message(const Msg& m);
void post_quit_message(int code);
// Runs get/dispatch until WM_QUIT; returns the quit code.
int run_message_loop();
// Called whenever a message is queued for the thread (the Qt adaptor uses it
// to wake the Qt event loop). One hook per thread; an empty function removes
// it. It runs on the thread that queued the message (any thread, including the
// platform's own thread for messages from other processes), after the message
// is in the queue, with no lock of the platform held.
void set_queue_wake_hook(std::function<void()> hook);
// For an event loop other than the headless one (the Qt adaptor): milliseconds
// until the calling thread's next timer is due (0 when one is due now), or
// nullopt when it has none. peek_message then delivers the WM_TIMER. The wake
// hook is also called whenever the thread's timers are set or killed.
std::optional<uint32_t> next_timer_due_ms();

// Timers that fire on their owner's thread as WM_TIMER (wParam = id) to the
// window: enabling restarts the interval; missed ticks merge into one, never a
// burst; posts that keep coming hold a due tick back by one message at most.
// Uses plat::clock(). h 0 is a timer of the calling thread (WM_TIMER
// as a thread message). Intervals below 10 ms count as 10 ms.
bool set_timer(Hwnd h, uint32_t id, uint32_t interval_ms);
bool kill_timer(Hwnd h, uint32_t id);

// Multimedia-timer equivalent: a periodic callback on a timer thread.
class PeriodicTimer {
 public:
  PeriodicTimer();
  ~PeriodicTimer();  // stops and joins
  bool start(uint32_t period_ms, std::function<void()> fn);
  void set_period(uint32_t period_ms);
  void stop();
  bool running() const;

 private:
  struct State;
  State* s_;
};

// Single instance: an exclusive lock named like the mutex, held for the life
// of the process (never inherited by programs it starts). kHeld when another
// process, or an earlier call in this one, holds it; kUnavailable when the
// lock cannot be taken at all (no runtime folder, a link or a file with a
// second name in the lock file's place, no access), which says nothing about
// another copy and is said on standard error.
enum class InstanceLock { kTaken, kHeld, kUnavailable };
InstanceLock acquire_instance_lock(std::string_view mutex_name);

}  // namespace plat
