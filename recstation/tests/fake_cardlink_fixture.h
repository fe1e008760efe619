// Loads the stand-in capture-card library through the recorder's guarded
// calls and reaches its test controls (call log, scripted results, faults).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dll_names.h"
#include "recstation/devices/card_calls.h"

namespace rectest {

class FakeCardlink {
 public:
  // Call from SetUp after the test's root exists.
  void load() {
    plat::register_library(rec::kCardlinkLibrary, FAKE_CARDLINK_SO);
    std::string error;
    calls = rec::CardCalls::load(&error);
    ASSERT_NE(calls, nullptr) << error;
    module_ = plat::Module::load(rec::kCardlinkLibrary);
    ASSERT_NE(module_, nullptr);
    log_ = reinterpret_cast<const char* (*)()>(module_->symbol("fake_log"));
    reset_ = reinterpret_cast<void (*)()>(module_->symbol("fake_reset"));
    set_result_ = reinterpret_cast<void (*)(int, int32_t)>(module_->symbol("fake_set_result"));
    set_throw_ = reinterpret_cast<void (*)(int, int)>(module_->symbol("fake_set_throw"));
    set_out_ = reinterpret_cast<void (*)(int, int32_t)>(module_->symbol("fake_set_out"));
    set_call_result_ =
        reinterpret_cast<void (*)(const char*, int32_t, int)>(module_->symbol("fake_set_call_result"));
    ASSERT_TRUE(log_ && reset_ && set_result_ && set_throw_ && set_out_ && set_call_result_);
    reset_();
  }
  void unload() {
    if (reset_) reset_();
    calls.reset();
    plat::register_library(rec::kCardlinkLibrary, "");
  }
  std::string log() const { return log_(); }
  // Clears the log and every scripted result.
  void reset() const { reset_(); }
  void set_result(int ordinal, int32_t r) const { set_result_(ordinal, r); }
  void set_throw(int ordinal, int times) const { set_throw_(ordinal, times); }
  // The result of the next `times` calls logged as `call` ("Start_Capture(1,3,352,288)").
  void set_call_result(const std::string& call, int32_t r, int times) const {
    set_call_result_(call.c_str(), r, times);
  }
  // The value the ordinal writes through its i32 pointer argument.
  void set_out(int ordinal, int32_t value) const { set_out_(ordinal, value); }

  std::unique_ptr<rec::CardCalls> calls;

 private:
  std::unique_ptr<plat::Module> module_;
  const char* (*log_)() = nullptr;
  void (*reset_)() = nullptr;
  void (*set_result_)(int, int32_t) = nullptr;
  void (*set_throw_)(int, int) = nullptr;
  void (*set_out_)(int, int32_t) = nullptr;
  void (*set_call_result_)(const char*, int32_t, int) = nullptr;
};

}  // namespace rectest
