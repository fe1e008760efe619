// The real clock, the process-wide clock switch and virtual time.
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace plat {

namespace {

class RealClock final : public Clock {
 public:
  SteadyTime monotonic() override { return std::chrono::steady_clock::now(); }
  WallTime wall() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  }
  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                  SteadyTime deadline, const std::function<bool()>& pred) override {
    if (deadline == SteadyTime::max()) {
      cv.wait(lk, pred);
      return true;
    }
    return cv.wait_until(lk, deadline, pred);
  }
};

RealClock g_real_clock;
std::atomic<Clock*> g_clock{nullptr};
std::atomic<uint64_t> g_clock_generation{0};

}  // namespace

Clock& real_clock() { return g_real_clock; }

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  if (c) return *c;
  if (ScaledClock* e = environment_clock()) return *e;
  return g_real_clock;
}

void set_clock(Clock* c) {
  g_clock.store(c, std::memory_order_release);
  g_clock_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t clock_generation() { return g_clock_generation.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// VirtualClock
//
// Every thread blocked in sleep_for or wait_until owns a Waiter record on its
// stack, entered in the clock's registry while it waits. advance() picks the
// records whose deadline has passed and wakes each one by locking the waiter's
// own mutex and notifying its condition variable; taking that mutex first is
// what prevents a lost wake-up between the waiter's registration and its
// entry into cv.wait().
//
// Lock order: a waiter's mutex (the caller's lk) may be held while taking the
// clock's mutex `m`, never the other way round. advance() therefore collects
// the due records under `m`, pins them (so the waiter cannot leave and free
// its record or its cv), releases `m`, and only then locks each waiter's mutex.
// A waiter that leaves while pinned drops its own mutex before it waits for the
// pins to go, so the waking thread can finish.
// ---------------------------------------------------------------------------

namespace {

struct Waiter {
  SteadyTime deadline;
  std::condition_variable_any* cv = nullptr;
  std::mutex* mutex = nullptr;
  int pins = 0;      // guarded by State::m
  bool woken = false;  // guarded by State::m: advance() found it due
};

// Virtual monotonic time starts one hour after the steady clock's epoch, so
// code that treats a zero time or tick count as "never" still works.
constexpr auto kVirtualStart = std::chrono::hours(1);

}  // namespace

struct VirtualClock::State {
  mutable std::mutex m;
  std::condition_variable changed;  // pins dropped, waiter registered
  SteadyTime mono{kVirtualStart};
  WallTime wall;
  std::vector<Waiter*> waiters;

  // Waiters still blocked: those advance() has woken are on their way out.
  int blocked() const {
    int n = 0;
    for (const Waiter* w : waiters) n += w->woken ? 0 : 1;
    return n;
  }
};

VirtualClock::VirtualClock(WallTime start) : state_(new State) { state_->wall = start; }

VirtualClock::~VirtualClock() { delete state_; }

SteadyTime VirtualClock::monotonic() {
  std::lock_guard g(state_->m);
  return state_->mono;
}

WallTime VirtualClock::wall() {
  std::lock_guard g(state_->m);
  return state_->wall;
}

void VirtualClock::sleep_for(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return;
  std::mutex mx;
  std::condition_variable_any cv;
  std::unique_lock lk(mx);
  wait_until(cv, lk, monotonic() + std::chrono::duration_cast<SteadyTime::duration>(d),
             [] { return false; });
}

bool VirtualClock::wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                              SteadyTime deadline, const std::function<bool()>& pred) {
  State& s = *state_;
  Waiter w;
  w.deadline = deadline;
  w.cv = &cv;
  w.mutex = lk.mutex();
  for (;;) {
    if (pred()) return true;
    {
      std::lock_guard g(s.m);  // order: lk, then m
      if (s.mono >= deadline) return false;
      s.waiters.push_back(&w);
    }
    s.changed.notify_all();
    cv.wait(lk);
    // Leave the registry; wait until no advance() still holds our record.
    std::unique_lock g(s.m);
    s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &w));
    if (w.pins > 0) {
      lk.unlock();  // the pinning thread needs our mutex to finish
      s.changed.wait(g, [&] { return w.pins == 0; });
      g.unlock();
      lk.lock();
    }
  }
}

void VirtualClock::advance(std::chrono::nanoseconds d) {
  State& s = *state_;
  std::vector<Waiter*> due;
  {
    std::lock_guard g(s.m);
    if (d > std::chrono::nanoseconds::zero()) {
      s.mono += std::chrono::duration_cast<SteadyTime::duration>(d);
      s.wall += std::chrono::duration_cast<WallTime::duration>(d);
    }
    for (Waiter* w : s.waiters) {
      if (w->deadline <= s.mono) {
        ++w->pins;
        w->woken = true;
        due.push_back(w);
      }
    }
  }
  for (Waiter* w : due) {
    { std::lock_guard wl(*w->mutex); }  // the waiter is inside cv.wait now
    w->cv->notify_all();
  }
  if (due.empty()) return;
  {
    std::lock_guard g(s.m);
    for (Waiter* w : due) --w->pins;
  }
  s.changed.notify_all();
}

void VirtualClock::set_wall(WallTime t) {
  std::lock_guard g(state_->m);
  state_->wall = t;
}

int VirtualClock::waiters() const {
  std::lock_guard g(state_->m);
  return state_->blocked();
}

bool VirtualClock::await_waiters(int n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock g(state_->m);
  return state_->changed.wait_for(g, real_timeout,
                                  [&] { return state_->blocked() >= n; });
}

// ---------------------------------------------------------------------------
// ScaledClock
// ---------------------------------------------------------------------------

ScaledClock::ScaledClock(int rate, std::optional<WallTime> start)
    : rate_(std::clamp(rate, 1, 1000)),
      real_origin_(std::chrono::steady_clock::now()),
      wall_origin_(start ? *start : std::chrono::system_clock::now()) {}

SteadyTime ScaledClock::monotonic() {
  return real_origin_ + (std::chrono::steady_clock::now() - real_origin_) * rate_;
}

WallTime ScaledClock::wall() {
  const auto elapsed = (std::chrono::steady_clock::now() - real_origin_) * rate_;
  return wall_origin_ + std::chrono::duration_cast<WallTime::duration>(elapsed);
}

SteadyTime ScaledClock::real_time_of(SteadyTime t) const {
  if (t == SteadyTime::max()) return t;
  return real_origin_ + (t - real_origin_) / rate_;
}

void ScaledClock::sleep_for(std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d / rate_);
}

bool ScaledClock::wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                             SteadyTime deadline, const std::function<bool()>& pred) {
  if (deadline == SteadyTime::max()) {
    cv.wait(lk, pred);
    return true;
  }
  return cv.wait_until(lk, real_time_of(deadline), pred);
}

std::optional<WallTime> parse_local_time(const std::string& text) {
  LocalTime t;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &tail) != 6)
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return std::nullopt;
  return from_local(t);
}

std::unique_ptr<ScaledClock> clock_from_environment() {
  long r = 1;
  if (const char* rate = std::getenv("VQL_CLOCK_RATE"); rate && *rate) {
    char* end = nullptr;
    r = std::strtol(rate, &end, 10);
    if (*end != '\0' || r < 1 || r > 1000) {
      std::fprintf(stderr, "VQL_CLOCK_RATE=%s ignored: a whole number 1..1000 is expected\n", rate);
      r = 1;
    }
  }
  std::optional<WallTime> start;
  if (const char* s = std::getenv("VQL_CLOCK_START"); s && *s) {
    start = parse_local_time(s);
    if (!start) std::fprintf(stderr, "VQL_CLOCK_START=%s ignored: \"yyyy-mm-dd hh:mm:ss\" is expected\n", s);
  }
  // Real time at its own speed from its own start is the real clock.
  if (r == 1 && !start) return nullptr;
  return std::make_unique<ScaledClock>(int(r), start);
}

ScaledClock* environment_clock() {
  // Lives as long as the process: threads may read it until the end.
  static ScaledClock* const made = clock_from_environment().release();
  return made;
}

// ---------------------------------------------------------------------------

uint32_t tick_count() {
  auto ms = std::chrono::duration_cast<Millis>(clock().monotonic().time_since_epoch()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

LocalTime local_time() { return to_local(clock().wall()); }

LocalTime to_local(WallTime t) {
  using namespace std::chrono;
  auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = ms_total / 1000;
  auto ms = ms_total % 1000;
  if (ms < 0) {  // floor for times before 1970
    ms += 1000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.weekday = tm.tm_wday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  r.millisecond = static_cast<int>(ms);
  return r;
}

WallTime from_local(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // let the zone rules decide
  std::time_t tt = mktime(&tm);
  return std::chrono::system_clock::from_time_t(tt) + Millis(t.millisecond);
}

void sleep_ms(uint32_t ms) { clock().sleep_for(Millis(ms)); }

int64_t performance_counter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t performance_frequency() { return 1000000000; }

void sleep_real_us(uint32_t us) {
  // The default slack of 50 us would stretch every short sleep by as much.
  thread_local const bool fine = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
  (void)fine;
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string format_time(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace plat
