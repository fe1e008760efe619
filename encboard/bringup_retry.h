// Processors that the host reports but that did not come up when the library
// was brought up are tried again: a thread of the library tries each of them
// every kBringUpRetrySeconds of the program clock until it comes up or the
// library is taken down. A processor that is slow to come up (its first
// signal late under load) so records once it can, like the others.
//
// The library's error log (verbose mode) says each spell twice: once when it
// begins and once when the processor comes up; the tries in between write
// nothing.
#pragma once
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace encboard {

inline constexpr int kBringUpRetrySeconds = 5;

class BringUpRetry {
 public:
  enum class Outcome {
    Up,      // the processor came up (or was brought up by another caller)
    Down,    // it did not: tried again after the next pause
    GiveUp,  // it cannot be brought up by trying again (said by the try)
  };
  // One try at a processor; its waits end at once when the token is stopped.
  using Try = std::function<Outcome(int processor, std::stop_token stop)>;

  BringUpRetry() = default;
  ~BringUpRetry();
  BringUpRetry(const BringUpRetry&) = delete;
  BringUpRetry& operator=(const BringUpRetry&) = delete;

  // Begins the spells of the processors (none: nothing starts). The thread
  // must not be running.
  void start(std::vector<int> processors, Try attempt);
  // Ends every spell: a try under way is cut short and the thread joined.
  void stop();

 private:
  void run(std::stop_token stop);

  mutable std::mutex mu_;
  std::vector<int> waiting_;
  Try attempt_;
  std::jthread thread_;
};

// The library's one retry of processors that did not come up.
BringUpRetry& bring_up_retry();

}  // namespace encboard
