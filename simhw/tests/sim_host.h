// A minimal host for the simulated processors, written straight against the
// host library calls and the shared block (no board library): bring-up
// handshake, data notices, taking the video and audio rings, tear-down.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encboard/dsp_shared_block.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "simhw/tmman.h"

namespace simtest {

using namespace encboard;

struct Chunk {
  std::string id;
  std::vector<uint8_t> data;
};

class SimHost {
 public:
  explicit SimHost(uint32_t n, plat::VirtualClock* vclock = nullptr) : n_(n), vclock_(vclock) {}
  ~SimHost() { tear_down(); }

  // Everything up to the processor's second answer. False on any failure;
  // *step names the step that failed.
  bool bring_up(std::string* step = nullptr, const char* image = "Encboard.386") {
    auto fail = [&](const char* s) {
      if (step) *step = s;
      return false;
    };
    if (tmmanDSPOpen(n_, &dsp_) != TMOK) return fail("open");
    if (tmmanEventCreate(dsp_, name("Message").c_str(), &msg_, 2, &ev_) != TMOK) return fail("event");
    if (tmmanDSPLoad(dsp_, TMMAN_DEFAULT_ADDRESS, image) != TMOK) return fail("load");
    args_ = {image, name("Message"), name("ExitMessage"), name("Memory"), "RA0ST" + std::to_string(n_) + ".txt"};
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    tmmanCruntimeIo io{0x10, 0, 1, 2, 0, 1, &exit_, n_};
    if (cruntimeCreate(n_, 5, argv.data(), &io, &rt_) != 1) return fail("cruntime");
    if (tmmanDSPStart(dsp_) != TMOK) return fail("start");
    started_ = true;
    if (!wait_signal(3000)) return fail("first signal");
    void* addr = nullptr;
    if (tmmanSharedMemoryCreate(dsp_, name("Memory").c_str(), kDspSharedBlockSize, &addr, &shm_) != TMOK)
      return fail("shared memory");
    b_ = static_cast<DspSharedBlock*>(addr);
    tmmanEventSignal(ev_);
    write_overlay_words(*b_, 0);
    if (!wait_signal(3000)) return fail("second signal");
    tmmanEventSignal(ev_);
    return true;
  }

  void tear_down() {
    if (b_) {
      comm_clear(*b_, StreamOn | PreviewOn);
      word_store(b_->ExitDspFlag, -1);
      word_store(b_->ExitFlag, -1);
      tmmanEventSignal(ev_);
    }
    if (shm_) tmmanSharedMemoryDestroy(shm_);
    shm_ = 0;
    b_ = nullptr;
    if (started_) tmmanDSPStop(dsp_);
    started_ = false;
    if (rt_) cruntimeDestroy(rt_, nullptr);
    rt_ = 0;
    if (ev_) tmmanEventDestroy(ev_);
    ev_ = 0;
    if (dsp_) tmmanDSPClose(dsp_);
    dsp_ = 0;
  }

  // Waits for the processor's signal: real time, bounded (the processor's own
  // time may be virtual; the test moves it).
  bool wait_signal(int real_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (msg_.wait(0)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return false;
  }

  // One frame period later: the next data notice (virtual time moves on).
  bool next_notice(std::chrono::milliseconds period = std::chrono::milliseconds(40),
                   int real_ms = 10000) {
    if (vclock_) vclock_->advance(period);
    return wait_signal(real_ms);
  }

  // Takes the video ring as the host does; appends the run's chunks.
  // Returns the run's length (0 when nothing waited), -1 when refused.
  int take_video(std::vector<Chunk>* out, int* chunks_in_run = nullptr) {
    if (word_load(b_->DatSavlen) == 0) return 0;
    uint32_t w = read_published(b_->Enc_len);
    std::vector<uint8_t> run;
    if (w > r_) {
      run.assign(b_->VideoRing + r_, b_->VideoRing + w);
    } else {
      run.assign(b_->VideoRing + r_, b_->VideoRing + kVideoRingSize);
      run.insert(run.end(), b_->VideoRing, b_->VideoRing + w);
    }
    if (run.size() >= kVideoRingSize) {
      r_ = 0;
      word_store(b_->DatSavlen, 0u);
      word_store(b_->Enc_len, 0u);
      return -1;
    }
    r_ = w;
    word_store(b_->DatSavlen, 0u);
    int count = 0;
    size_t i = 0;
    while (i + 8 <= run.size()) {
      Chunk c;
      c.id.assign(reinterpret_cast<char*>(&run[i]), 4);
      uint32_t len;
      std::memcpy(&len, &run[i + 4], 4);
      if (i + 8 + len > run.size()) {
        ADD_FAILURE() << "chunk overruns its run";
        break;
      }
      c.data.assign(run.begin() + i + 8, run.begin() + i + 8 + len);
      i += 8 + len;
      ++count;
      if (out) out->push_back(std::move(c));
    }
    EXPECT_EQ(i, run.size()) << "run does not end at a chunk boundary";
    if (chunks_in_run) *chunks_in_run = count;
    return static_cast<int>(run.size());
  }

  // Takes the speech ring; appends the bytes.
  void take_audio(std::vector<uint8_t>* out) {
    uint32_t w = read_published(b_->Au_Enc_len);
    if (w == ar_) return;
    if (w > ar_) {
      out->insert(out->end(), b_->AudioRing + ar_, b_->AudioRing + w);
    } else {
      out->insert(out->end(), b_->AudioRing + ar_, b_->AudioRing + kAudioRingSize);
      out->insert(out->end(), b_->AudioRing, b_->AudioRing + w);
    }
    ar_ = w;
  }

  void reset_video_position() { r_ = 0; }

  // Destroys the shared block as a restart's first step does, nothing else.
  void destroy_block() {
    if (shm_) tmmanSharedMemoryDestroy(shm_);
    shm_ = 0;
    b_ = nullptr;
  }

  // True when the program's exit event is set within real_ms of real time.
  bool ended_within(int real_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (exit_.wait(0)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  DspSharedBlock* block() { return b_; }
  tmmanHandle event() const { return ev_; }
  plat::Event& exit_event() { return exit_; }
  uint32_t number() const { return n_; }

 private:
  std::string name(const char* base) const { return base + std::to_string(n_); }
  uint32_t n_;
  plat::VirtualClock* vclock_;
  tmmanHandle dsp_ = 0, ev_ = 0, shm_ = 0, rt_ = 0;
  plat::Event msg_{false, false};
  plat::Event exit_{false, false};
  std::vector<std::string> args_;
  DspSharedBlock* b_ = nullptr;
  bool started_ = false;
  uint32_t r_ = 0, ar_ = 0;
};

}  // namespace simtest
