// A stand-in for the capture-card library: it exports the same ordinal table
// (every ordinal of the library's interface) and no other library code. Each
// call appends "Name(arg,...)" to a log; a test scripts each ordinal's result,
// the value it writes through an i32 pointer argument, and whether it raises.
// Built a second time without ordinal 43, to show that a missing ordinal
// keeps the recorder from starting.
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cardlink/ordinals.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mu;
std::string g_log;
std::string g_copy;
std::map<uint16_t, int32_t> g_results;
std::map<uint16_t, int32_t> g_out_values;
std::map<uint16_t, int> g_throws;  // remaining raises; -1 always
// Results for one call text ("Start_Capture(1,3,352,288)"), for the next
// so many such calls; they come before the ordinal's own result.
struct CallResult {
  int32_t result = 0;
  int times = 0;
};
std::map<std::string, CallResult> g_call_results;

template <class T>
std::string arg_text(T v) {
  if constexpr (std::is_same_v<T, const char*>) {
    return v != nullptr ? std::string("\"") + v + "\"" : "null";
  } else if constexpr (std::is_pointer_v<T>) {
    return v != nullptr ? "ptr" : "null";
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return std::to_string(int(v));
  } else {
    return std::to_string(v);
  }
}

template <class T>
void write_out(T v, int32_t out) {
  if constexpr (std::is_same_v<T, int32_t*>) {
    if (v != nullptr) *v = out;
  }
}

template <uint16_t N, class F>
struct Fake;

template <uint16_t N, class R, class... A>
struct Fake<N, R(A...)> {
  static const char* name;
  static R call(A... a) {
    bool raise = false;
    int32_t result = 0;
    int32_t out = 0;
    bool has_out = false;
    {
      std::lock_guard lk(g_mu);
      std::string text = name;
      text += '(';
      bool first = true;
      ((text += (first ? "" : ","), text += arg_text(a), first = false), ...);
      text += ")";
      g_log += text + "\n";
      auto t = g_throws.find(N);
      if (t != g_throws.end() && t->second != 0) {
        raise = true;
        if (t->second > 0) --t->second;
      }
      auto r = g_results.find(N);
      if (r != g_results.end()) result = r->second;
      auto c = g_call_results.find(text);
      if (c != g_call_results.end() && c->second.times > 0) {
        result = c->second.result;
        --c->second.times;
      }
      auto o = g_out_values.find(N);
      if (o != g_out_values.end()) {
        out = o->second;
        has_out = true;
      }
    }
    if (raise) throw std::runtime_error(std::string("fault in ") + name);
    if (has_out) (write_out(a, out), ...);
    (void)out;
    if constexpr (!std::is_void_v<R>) return static_cast<R>(result);
  }
};

#define FAKE_NAME(n, name_, ret, params) \
  template <>                            \
  const char* Fake<n, cardlink::fn::name_>::name = #name_;
CARDLINK_ORDINALS(FAKE_NAME)
#undef FAKE_NAME

std::vector<CardlinkOrdinal> make_entries() {
  std::vector<CardlinkOrdinal> v;
#define FAKE_ENTRY(n, name_, ret, params) \
  v.push_back({n, reinterpret_cast<void*>(&Fake<n, cardlink::fn::name_>::call)});
  CARDLINK_ORDINALS(FAKE_ENTRY)
#undef FAKE_ENTRY
#ifdef FAKE_WITHOUT_ORDINAL
  std::erase_if(v, [](const CardlinkOrdinal& e) { return e.ordinal == FAKE_WITHOUT_ORDINAL; });
#endif
  return v;
}

const std::vector<CardlinkOrdinal> g_entries = make_entries();

}  // namespace

FAKE_API const CardlinkOrdinalTable Cardlink_Ordinal_Table = {
    static_cast<uint32_t>(g_entries.size()), g_entries.data(), ""};

// ---- Test controls ----
FAKE_API const char* fake_log() {
  std::lock_guard lk(g_mu);
  g_copy = g_log;
  return g_copy.c_str();
}
FAKE_API void fake_reset() {
  std::lock_guard lk(g_mu);
  g_log.clear();
  g_results.clear();
  g_out_values.clear();
  g_throws.clear();
  g_call_results.clear();
}
FAKE_API void fake_set_result(int ordinal, int32_t result) {
  std::lock_guard lk(g_mu);
  g_results[uint16_t(ordinal)] = result;
}
FAKE_API void fake_set_call_result(const char* call, int32_t result, int times) {
  std::lock_guard lk(g_mu);
  g_call_results[call] = CallResult{result, times};
}
FAKE_API void fake_set_out(int ordinal, int32_t value) {
  std::lock_guard lk(g_mu);
  g_out_values[uint16_t(ordinal)] = value;
}
// times: how many of the next calls raise; -1 every call, 0 none.
FAKE_API void fake_set_throw(int ordinal, int times) {
  std::lock_guard lk(g_mu);
  g_throws[uint16_t(ordinal)] = times;
}
