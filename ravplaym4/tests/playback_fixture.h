// A playing port on test backends: a display timer the test fires, a sound
// device the test plays, and the offscreen display's log; files with real
// coded pictures from mzq4gen's writer.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "ravplaym4/outputs.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"
#include "tools/mzq4gen/mzq4_writer.h"

namespace playtest {

// FNV-1a over a picture, to compare pictures shown with expected ones.
inline uint64_t hash_bytes(const uint8_t* d, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 1099511628211ull;
  return h;
}

class PlayerRig : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ravplay::backends();
    log_ = std::make_shared<ravplay::PresentedLog>();
    ravplay::backends().make_timer = [this] {
      auto t = std::make_unique<ravplay::ManualTimer>();
      timer_ = t.get();
      return t;
    };
    ravplay::backends().make_sound = [this] {
      auto s = std::make_unique<ravplay::VirtualSoundDevice>();
      sound_ = s.get();
      return s;
    };
    ravplay::backends().make_display = [this](PLAYM4_HWND, uint32_t) {
      return std::make_unique<ravplay::OffscreenDisplay>(log_);
    };
  }
  void TearDown() override {
    Rav_PlayM4_StopSound();
    for (int i = 0; i < ravplay::kPortCount; ++i) Rav_PlayM4_CloseFile(i);
    ravplay::backends() = saved_;
  }

  static mzq4gen::GenOptions coded(uint32_t blocks, uint16_t content = mzq4::kContentVideo) {
    mzq4gen::GenOptions o;
    o.head.picture_size = mzq4::kSizeQuarter;
    o.head.content_kind = content;
    o.blocks = blocks;
    o.key_interval = 10;
    o.encode = true;
    return o;
  }
  std::string make(const mzq4gen::GenOptions& opt) {
    std::string out;
    EXPECT_TRUE(mzq4gen::generate(opt, out));
    std::string name = "C:\\play" + std::to_string(files_++) + ".mzq";
    EXPECT_TRUE(plat::replace_file_atomic(name, out));
    return name;
  }

  // Polls in real time (the threads under test run freely).
  static bool wait_for(const std::function<bool()>& pred, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The read thread has nothing more to do until pictures or sound are
  // taken, or it is at the end of the file.
  static bool settled(int n) {
    ravplay::PlayerPort& p = ravplay::port(n);
    return wait_for([&] {
      size_t f = p.free_queue.count();
      size_t reserve = std::min<size_t>(5, p.buffers.size() - 1);
      uint32_t s = 0;
      {
        std::lock_guard lk(p.display_sound_lock);
        s = p.sound ? p.sound->queued() : 0;
      }
      uint32_t limit = p.buffer_count > 5 ? p.buffer_count - 5 : 1;
      return !p.not_at_end || f <= reserve || s >= limit;
    });
  }
  uint64_t presented() const {
    std::lock_guard lk(log_->mu);
    return log_->presented;
  }
  // What the display holds now.
  uint64_t shown_hash() const {
    std::lock_guard lk(log_->mu);
    return hash_bytes(log_->last.data(), log_->last.size());
  }

  vqltest::TempRoot root_;
  ravplay::Backends saved_;
  std::shared_ptr<ravplay::PresentedLog> log_;
  std::atomic<ravplay::ManualTimer*> timer_{nullptr};
  std::atomic<ravplay::VirtualSoundDevice*> sound_{nullptr};
  int files_ = 0;
};

}  // namespace playtest
