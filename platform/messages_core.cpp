// Windows and messages inside one process: the window table, one queue per
// thread, the headless message loop and the window timers.
//
// Every thread that touches messages gets a queue on first use. A queue holds
// posted messages (first in, first out), messages sent to the thread by other
// threads (run before posted ones, whenever the thread looks at its queue or
// waits in send_message), the requests to end (taken before the posted
// messages, never refused for a full queue), the quit request and the
// thread's timers. A timer
// produces WM_TIMER when nothing else is waiting, or after one more posted
// message when posts keep it waiting, and at most once per look, so ticks
// that were missed merge into one.
//
// Lock order: the window table's mutex and a queue's mutex are never held
// together; plat::clock() may be read while a queue's mutex is held.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <map>

#include "platform/messages.h"
#include "platform/messages_internal.h"
#include "platform/text.h"

namespace plat {
namespace msgdetail {
namespace {

struct Window {
  std::string class_name;
  std::string title;
  std::shared_ptr<const WindowProc> proc;
  std::shared_ptr<ThreadQueue> owner;
};

struct Table {
  std::mutex mu;
  std::map<Hwnd, Window> windows;
  std::map<ThreadId, std::weak_ptr<ThreadQueue>> threads;
  ThreadId next_thread = 1;
};

// Never destroyed: threads may still use it while the process exits.
Table& table() {
  static Table* t = new Table;
  return *t;
}

// Ends a thread's queue: messages still sent to it fail, its windows and
// timers go.
void end_thread(const std::shared_ptr<ThreadQueue>& q) {
  std::deque<SentItem> sent;
  {
    std::lock_guard lk(q->mu);
    q->alive = false;
    sent.swap(q->sent);
    for (auto& p : q->posted)
      if (p.waiting) p.waiting->store(false);
    q->posted.clear();
    q->stops.clear();
    q->timers.clear();
    q->hook.reset();
    ++q->changes;
  }
  for (auto& s : sent) s.done(false, 0);
  bool had_windows = false;
  {
    Table& t = table();
    std::lock_guard lk(t.mu);
    t.threads.erase(q->id);
    for (auto it = t.windows.begin(); it != t.windows.end();) {
      if (it->second.owner == q) {
        it = t.windows.erase(it);
        had_windows = true;
      } else {
        ++it;
      }
    }
  }
  if (had_windows) publish_windows();
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) end_thread(q);
  }
};
thread_local QueueHolder t_queue;

struct Found {
  std::shared_ptr<const WindowProc> proc;
  std::shared_ptr<ThreadQueue> owner;
};

std::optional<Found> find_local(Hwnd h) {
  Table& t = table();
  std::lock_guard lk(t.mu);
  auto it = t.windows.find(h);
  if (it == t.windows.end()) return std::nullopt;
  return Found{it->second.proc, it->second.owner};
}

LResult call_proc(const std::shared_ptr<const WindowProc>& proc, const Msg& m) {
  if (!proc || !*proc) return 0;
  return (*proc)(m);
}

void run_sent(SentItem& item) {
  auto w = find_local(item.msg.hwnd);
  if (!w) {
    item.done(false, 0);
    return;
  }
  // Tell the sender even when the procedure throws, so it does not wait on.
  struct Guard {
    SentItem& item;
    bool finished = false;
    ~Guard() {
      if (!finished) item.done(false, 0);
    }
  } guard{item};
  LResult r = call_proc(w->proc, item.msg);
  guard.finished = true;
  item.done(true, r);
}

// Waits on q (lk holds q.mu) until something changes or wake_at passes.
void wait_change(ThreadQueue& q, std::unique_lock<std::mutex>& lk,
                 std::optional<SteadyTime> wake_at) {
  const uint64_t seen = q.changes;
  auto changed = [&] { return q.changes != seen; };
  if (wake_at) {
    clock().wait_until(q.cv, lk, *wake_at, changed);
  } else {
    q.cv.wait(lk, changed);
  }
}

// A timer armed on another clock (a test switched to virtual time, or back)
// counts its interval again from now on the clock in use: its old deadline
// would otherwise fall due at once or never, depending on how the two clocks'
// readings happen to lie.
void rebase_timers(ThreadQueue& q, SteadyTime now) {
  const uint64_t gen = clock_generation();
  for (Timer& t : q.timers) {
    if (t.clock_gen != gen) {
      t.clock_gen = gen;
      t.due = now + t.interval;
    }
  }
}

// The timer that falls due first (nullptr when there is none).
Timer* earliest_timer(ThreadQueue& q) {
  Timer* next = nullptr;
  for (Timer& t : q.timers) {
    if (!next || t.due < next->due) next = &t;
  }
  return next;
}

// A due timer's WM_TIMER; the next tick counts from now, so ticks missed
// meanwhile are not owed.
Msg tick(Timer& t, SteadyTime now) {
  t.due = now + t.interval;
  return Msg{t.hwnd, WM_TIMER, t.id, 0};
}

// Takes the next message for the calling thread: sent messages run first,
// then a request to end, then posted ones, then the quit request, then a due
// timer. A timer that
// fell due while posts were waiting gets its turn after the next posted
// message, so posts that keep coming cannot starve it. False when the
// deadline passed with nothing to take.
bool take(ThreadQueue& q, Msg& out, std::optional<SteadyTime> deadline) {
  std::unique_lock lk(q.mu);
  for (;;) {
    if (!q.sent.empty()) {
      SentItem item = std::move(q.sent.front());
      q.sent.pop_front();
      lk.unlock();
      run_sent(item);
      lk.lock();
      continue;
    }
    if (!q.stops.empty()) {
      out = q.stops.front();
      q.stops.erase(q.stops.begin());
      return true;
    }
    if (!q.posted.empty()) {
      const SteadyTime now = clock().monotonic();
      rebase_timers(q, now);
      Timer* next = earliest_timer(q);
      const bool due = next && next->due <= now;
      if (due && q.timer_turn) {
        q.timer_turn = false;
        out = tick(*next, now);
        return true;
      }
      q.timer_turn = due;
      Posted p = std::move(q.posted.front());
      q.posted.pop_front();
      if (p.waiting) p.waiting->store(false);
      out = p.msg;
      return true;
    }
    q.timer_turn = false;
    if (q.quit) {
      q.quit = false;
      out = Msg{0, WM_QUIT, static_cast<WParam>(static_cast<int64_t>(q.quit_code)), 0};
      return true;
    }
    const SteadyTime now = clock().monotonic();
    rebase_timers(q, now);
    Timer* next = earliest_timer(q);
    if (next && next->due <= now) {
      out = tick(*next, now);
      return true;
    }
    if (deadline && now >= *deadline) return false;
    std::optional<SteadyTime> wake_at = deadline;
    if (next && (!wake_at || next->due < *wake_at)) wake_at = next->due;
    wait_change(q, lk, wake_at);
  }
}

std::shared_ptr<ThreadQueue> owner_of(Hwnd h) {
  if (h == 0) return current_queue();
  auto w = find_local(h);
  return w ? w->owner : nullptr;
}

// Keeps a request to end beside the queue; one waiting per window and
// message, so that repeated requests cannot grow it.
bool push_stop(const std::shared_ptr<ThreadQueue>& q, const Msg& m) {
  {
    std::lock_guard lk(q->mu);
    if (!q->alive) return false;
    const bool waiting = std::any_of(q->stops.begin(), q->stops.end(), [&](const Msg& s) {
      return s.hwnd == m.hwnd && s.message == m.message;
    });
    if (waiting) return true;
    q->stops.push_back(m);
    ++q->changes;
  }
  wake(*q);
  return true;
}

bool push_posted(const std::shared_ptr<ThreadQueue>& q, const Msg& m) {
  if (m.message == WM_CLOSE) return push_stop(q, m);
  {
    std::lock_guard lk(q->mu);
    if (!q->alive || q->posted.size() >= kMaxPosted) return false;
    q->posted.push_back(Posted{m, nullptr});
    ++q->changes;
  }
  wake(*q);
  return true;
}

bool push_notice(const std::shared_ptr<ThreadQueue>& q, const Msg& m,
                 const std::shared_ptr<std::atomic<bool>>& waiting) {
  {
    std::lock_guard lk(q->mu);
    if (!q->alive) return false;
    if (waiting) waiting->store(true);
    q->posted.push_back(Posted{m, waiting});
    ++q->changes;
  }
  wake(*q);
  return true;
}

}  // namespace

std::shared_ptr<ThreadQueue> current_queue() {
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    Table& t = table();
    std::lock_guard lk(t.mu);
    q->id = t.next_thread++;
    t.threads[q->id] = q;
    t_queue.q = q;
  }
  return t_queue.q;
}

void wake(ThreadQueue& q) {
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard lk(q.mu);
    hook = q.hook;
  }
  q.cv.notify_all();
  if (hook && *hook) (*hook)();
}

bool wait_running_sent(ThreadQueue& q, const std::function<bool()>& done,
                       std::optional<SteadyTime> deadline) {
  std::unique_lock lk(q.mu);
  for (;;) {
    if (done()) return true;
    if (!q.sent.empty()) {
      SentItem item = std::move(q.sent.front());
      q.sent.pop_front();
      lk.unlock();
      run_sent(item);
      lk.lock();
      continue;
    }
    if (deadline && clock().monotonic() >= *deadline) return false;
    wait_change(q, lk, deadline);
  }
}

bool local_post(const Msg& m) {
  auto w = find_local(m.hwnd);
  return w && push_posted(w->owner, m);
}

bool post_notice(const Msg& m, const std::shared_ptr<std::atomic<bool>>& waiting) {
  if (auto w = find_local(m.hwnd)) return push_notice(w->owner, m, waiting);
  // A window of another process: delivered as an ordinary post, whose
  // taking cannot be seen from here.
  return m.hwnd != 0 && remote_post(m);
}

bool local_send(const Msg& m, std::function<void(bool, LResult)> done) {
  auto w = find_local(m.hwnd);
  if (w) {
    std::unique_lock lk(w->owner->mu);
    if (w->owner->alive) {
      w->owner->sent.push_back(SentItem{m, std::move(done)});
      ++w->owner->changes;
      lk.unlock();
      wake(*w->owner);
      return true;
    }
  }
  done(false, 0);
  return false;
}

std::vector<WindowInfo> local_windows() {
  Table& t = table();
  std::lock_guard lk(t.mu);
  std::vector<WindowInfo> out;
  out.reserve(t.windows.size());
  for (const auto& [h, w] : t.windows) out.push_back(WindowInfo{h, w.class_name, w.title});
  return out;
}

bool same_text(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

bool matches(const WindowInfo& w, std::string_view class_name, std::string_view title) {
  return (class_name.empty() || same_text(w.class_name, class_name)) &&
         (title.empty() || same_text(w.title, title));
}

}  // namespace msgdetail

using namespace msgdetail;

Hwnd create_window(std::string_view class_name, std::string_view title, WindowProc proc) {
  const Hwnd h = allocate_handle();
  if (h == 0) return 0;
  auto q = current_queue();
  {
    Table& t = table();
    std::lock_guard lk(t.mu);
    t.windows[h] = Window{std::string(class_name), std::string(title),
                          std::make_shared<const WindowProc>(std::move(proc)), q};
  }
  publish_windows();
  return h;
}

bool destroy_window(Hwnd h) {
  std::shared_ptr<ThreadQueue> owner;
  {
    Table& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.windows.find(h);
    if (it == t.windows.end()) return false;
    owner = it->second.owner;
    t.windows.erase(it);
  }
  {
    std::lock_guard lk(owner->mu);
    std::erase_if(owner->timers, [h](const Timer& tm) { return tm.hwnd == h; });
    ++owner->changes;
  }
  publish_windows();
  return true;
}

bool set_window_title(Hwnd h, std::string_view title) {
  {
    Table& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.windows.find(h);
    if (it == t.windows.end()) return false;
    it->second.title = std::string(title);
  }
  publish_windows();
  return true;
}

namespace {

// A text of a window: from this process's table, else from the bus.
std::optional<std::string> window_text(Hwnd h, std::string Window::*local, std::string WindowInfo::*remote) {
  {
    Table& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.windows.find(h);
    if (it != t.windows.end()) return it->second.*local;
  }
  if (h == 0) return std::nullopt;
  auto w = remote_window(h);
  if (!w) return std::nullopt;
  return (*w).*remote;
}

}  // namespace

std::optional<std::string> window_title(Hwnd h) {
  return window_text(h, &Window::title, &WindowInfo::title);
}

std::optional<std::string> window_class(Hwnd h) {
  return window_text(h, &Window::class_name, &WindowInfo::class_name);
}

Hwnd find_window(std::string_view class_name, std::string_view title) {
  for (const auto& w : local_windows()) {
    if (matches(w, class_name, title)) return w.hwnd;
  }
  return remote_find(class_name, title);
}

std::optional<int> window_process_id(Hwnd h) {
  if (h == 0) return std::nullopt;
  if (find_local(h)) return int(::getpid());
  return remote_window_process(h);
}

std::optional<std::string> process_image_path(int pid) {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::vector<Hwnd> find_windows(std::string_view class_name, std::string_view title) {
  std::vector<Hwnd> out;
  for (const auto& w : local_windows())
    if (matches(w, class_name, title)) out.push_back(w.hwnd);
  for (Hwnd h : remote_find_all(class_name, title, false)) out.push_back(h);
  return out;
}

bool is_window(Hwnd h) {
  if (h == 0) return false;
  if (find_local(h)) return true;
  return remote_is_window(h);
}

bool post_message(Hwnd h, uint32_t message, WParam w, LParam l) {
  const Msg m{h, message, w, l};
  if (h == 0) return push_posted(current_queue(), m);  // as PostThreadMessage to itself
  if (auto found = find_local(h)) return push_posted(found->owner, m);
  return remote_post(m);
}

bool post_notice_message(Hwnd h, uint32_t message, WParam w, LParam l,
                         const std::shared_ptr<std::atomic<bool>>& waiting) {
  if (waiting && waiting->load()) return true;
  return post_notice(Msg{h, message, w, l}, waiting);
}

bool post_stop_message(Hwnd h, uint32_t message, WParam w, LParam l) {
  const Msg m{h, message, w, l};
  if (h == 0) return false;
  if (auto found = find_local(h)) return push_stop(found->owner, m);
  return remote_post(m);
}

std::optional<LResult> send_message(Hwnd h, uint32_t message, WParam w, LParam l,
                                    uint32_t timeout_ms) {
  const Msg m{h, message, w, l};
  if (h == 0) return std::nullopt;
  auto found = find_local(h);
  if (!found) return remote_send(m, timeout_ms);
  auto me = current_queue();
  if (found->owner == me) return call_proc(found->proc, m);

  struct Reply {
    bool done = false;
    bool ok = false;
    LResult result = 0;
  };
  auto reply = std::make_shared<Reply>();  // guarded by me->mu
  std::weak_ptr<ThreadQueue> waiter = me;
  {
    std::unique_lock lk(found->owner->mu);
    if (!found->owner->alive) return std::nullopt;
    found->owner->sent.push_back(SentItem{m, [reply, waiter](bool ok, LResult r) {
                                            auto q = waiter.lock();
                                            if (!q) return;
                                            {
                                              std::lock_guard g(q->mu);
                                              reply->done = true;
                                              reply->ok = ok;
                                              reply->result = r;
                                              ++q->changes;
                                            }
                                            q->cv.notify_all();
                                          }});
    ++found->owner->changes;
  }
  wake(*found->owner);
  std::optional<SteadyTime> deadline;
  if (timeout_ms != 0xFFFFFFFFu) deadline = clock().monotonic() + Millis(timeout_ms);
  wait_running_sent(*me, [&] { return reply->done; }, deadline);
  std::lock_guard g(me->mu);
  if (reply->done && reply->ok) return reply->result;
  return std::nullopt;
}

ThreadId current_thread_id() { return current_queue()->id; }

bool post_thread_message(ThreadId t, uint32_t message, WParam w, LParam l) {
  std::shared_ptr<ThreadQueue> q;
  {
    Table& tb = table();
    std::lock_guard lk(tb.mu);
    auto it = tb.threads.find(t);
    if (it == tb.threads.end()) return false;
    q = it->second.lock();
  }
  return q && push_posted(q, Msg{0, message, w, l});
}

bool request_show(Hwnd h, ShowRequest r) { return post_message(h, WM_PLAT_SHOW, r, 0); }

bool get_message(Msg& out) {
  auto q = current_queue();
  take(*q, out, std::nullopt);
  return out.message != WM_QUIT;
}

bool peek_message(Msg& out, uint32_t timeout_ms) {
  auto q = current_queue();
  return take(*q, out, clock().monotonic() + Millis(timeout_ms));
}

LResult dispatch_message(const Msg& m) {
  if (m.hwnd == 0) return 0;
  auto w = find_local(m.hwnd);
  if (!w) return 0;
  return call_proc(w->proc, m);
}

void post_quit_message(int code) {
  auto q = current_queue();
  {
    std::lock_guard lk(q->mu);
    q->quit = true;
    q->quit_code = code;
    ++q->changes;
  }
  wake(*q);
}

int run_message_loop() {
  Msg m;
  while (get_message(m)) dispatch_message(m);
  return static_cast<int>(static_cast<int64_t>(m.wparam));
}

void set_queue_wake_hook(std::function<void()> hook) {
  auto q = current_queue();
  std::lock_guard lk(q->mu);
  if (hook) {
    q->hook = std::make_shared<const std::function<void()>>(std::move(hook));
  } else {
    q->hook.reset();
  }
}

std::optional<uint32_t> next_timer_due_ms() {
  auto q = current_queue();
  std::lock_guard lk(q->mu);
  if (q->timers.empty()) return std::nullopt;
  const SteadyTime now = clock().monotonic();
  rebase_timers(*q, now);
  SteadyTime due = q->timers.front().due;
  for (const Timer& t : q->timers) due = std::min(due, t.due);
  if (due <= now) return 0u;
  auto ms = std::chrono::ceil<Millis>(due - now).count();
  return static_cast<uint32_t>(std::min<int64_t>(ms, 0x7FFFFFFF));
}

bool set_timer(Hwnd h, uint32_t id, uint32_t interval_ms) {
  auto q = owner_of(h);
  if (!q) return false;
  // The limits Windows applies: at least 10 ms, at most 2^31 - 1 ms.
  const Millis interval(std::clamp<uint32_t>(interval_ms, 10u, 0x7FFFFFFFu));
  {
    std::lock_guard lk(q->mu);
    if (!q->alive) return false;
    const SteadyTime due = clock().monotonic() + interval;
    const uint64_t gen = clock_generation();
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == h && t.id == id; });
    if (it != q->timers.end()) {
      it->interval = interval;
      it->due = due;
      it->clock_gen = gen;
    } else {
      q->timers.push_back(Timer{h, id, interval, due, gen});
    }
    ++q->changes;
  }
  wake(*q);
  return true;
}

bool kill_timer(Hwnd h, uint32_t id) {
  auto q = owner_of(h);
  if (!q) return false;
  size_t n;
  {
    std::lock_guard lk(q->mu);
    n = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == h && t.id == id; });
    ++q->changes;
  }
  if (n) wake(*q);
  return n > 0;
}

}  // namespace plat
