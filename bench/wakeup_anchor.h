// What the benchmarks of recording measure against, in the same run: one
// kernel wake-up per picture per channel, `channels` threads each woken 25
// times a second through a futex by a paced thread of their own, doing
// nothing else or writing one picture's bytes to a file of their own; and
// the per-thread CPU clocks both sides are read by.
#pragma once
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <ctime>
#include <thread>
#include <vector>

#include <unistd.h>

namespace benchanchor {

// CPU seconds of thread tid of this process (its per-thread CPU clock).
inline double thread_cpu_seconds(int tid) {
  const clockid_t id = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The woken threads' share of one core over `measure`, after a second for
// them to settle. With picture_bytes, each wake appends that many bytes to
// the thread's own file in folder `dir` (one write call, as a recorder's
// writer does per picture).
inline double measure_wakeup_anchor(int channels, std::chrono::steady_clock::duration measure,
                                    size_t picture_bytes = 0, const std::string& dir = {}) {
  using Clock = std::chrono::steady_clock;
  struct Pair {
    std::atomic<uint32_t> word{0};
    std::atomic<int> tid{0};
  };
  std::vector<Pair> pairs(static_cast<size_t>(channels));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  int index = 0;
  for (auto& p : pairs) {
    const std::string file = picture_bytes > 0 ? dir + "/anchor-" + std::to_string(index++) + ".bin" : "";
    threads.emplace_back([&p, &stop, picture_bytes, file] {  // the waiting side, as a service thread
      p.tid.store(static_cast<int>(gettid()));
      const int fd = file.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      std::vector<char> picture(picture_bytes, 'p');
      uint32_t seen = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        p.word.wait(seen);
        seen = p.word.load();
        if (fd >= 0 && ::write(fd, picture.data(), picture.size()) < 0) break;
      }
      if (fd >= 0) ::close(fd);
    });
    threads.emplace_back([&p, &stop] {  // the paced side, as a processor
      constexpr auto kPicture = std::chrono::milliseconds(40);
      for (auto next = Clock::now() + kPicture; !stop.load(std::memory_order_relaxed); next += kPicture) {
        std::this_thread::sleep_until(next);
        p.word.fetch_add(1);
        p.word.notify_one();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto cpu = [&] {
    double s = 0;
    for (auto& p : pairs) s += thread_cpu_seconds(p.tid.load());
    return s;
  };
  const double c0 = cpu();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(measure);
  const double c1 = cpu();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (auto& p : pairs) {
    p.word.fetch_add(1);
    p.word.notify_all();
  }
  for (auto& t : threads) t.join();
  return 100.0 * (c1 - c0) / wall;
}

}  // namespace benchanchor
