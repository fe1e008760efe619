// TMainThread: the recorder's recording thread. Every pass (10 ms apart) it
// stamps its liveness into "c:\Vql-Video\Thread.ini" [Run] MainThreadIn and
// then, for every camera 1..64, retries failed final renames, lets the
// recording decision derive the camera's mode and follows it with the
// recording control (start, stop, switch, file change).
//
// Start() creates the thread; Stop() asks it to end and joins it (it ends
// within one pass). RunPass(now) is one pass at a given time, for tests on
// virtual time and for callers that drive the passes themselves.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace rec {

class ChannelControl;
class ConfigStore;
class RecordControl;
class RecordDecision;

inline constexpr const char* kThreadIni = "c:\\Vql-Video\\Thread.ini";
inline constexpr const char* kThreadRunSection = "Run";
inline constexpr const char* kMainThreadInKey = "MainThreadIn";
inline constexpr uint32_t kMainThreadPassMs = 10;

// "mm-dd hh:mm:ss"
std::string FormatLivenessStamp(const plat::LocalTime& t);

class TMainThread {
 public:
  // logged_in: whether an operator is logged in now (read on the thread).
  TMainThread(ConfigStore& config, RecordDecision& decision, RecordControl& control,
              ChannelControl& channels, std::function<bool()> logged_in);
  ~TMainThread();  // stops and joins
  TMainThread(const TMainThread&) = delete;
  TMainThread& operator=(const TMainThread&) = delete;

  // Creates the thread (running). False when it already runs.
  bool Start();
  // Asks the loop to end before its next pass.
  void Terminate() { terminated_.store(true); }
  // Waits for the thread to end.
  void WaitFor();
  // Terminate and WaitFor.
  void Stop();
  bool running() const { return thread_.joinable(); }

  // One pass: the liveness stamp, then the camera step for cameras 1..64.
  void RunPass(const plat::LocalTime& now);
  uint64_t passes() const { return passes_.load(); }

 private:
  void Execute();
  void stamp(const plat::LocalTime& now);

  ConfigStore& config_;
  RecordDecision& decision_;
  RecordControl& control_;
  ChannelControl& channels_;
  std::function<bool()> logged_in_;
  std::atomic<bool> terminated_{false};
  std::atomic<uint64_t> passes_{0};
  std::string last_stamp_;
  std::thread thread_;
};

}  // namespace rec
