/*
 * Turns simhw.ini into a SimConfig and keeps the process-wide state of the simulated processors:
 * an override of the file, live faults, held starts and first load times. One mutex guards that
 * state. Without an override, sim_config() parses the file anew on each call, so an edit shows at
 * the next call. Live faults are held apart from the file's, and a running program that wants both
 * has to merge them.
 */
#include "simhw/sim_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/files.h"

namespace simhw {
namespace {

std::string trim(std::string s) {
  auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && ws(s[i])) ++i;
  return s.substr(i);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Private-profile reading of a host file: first match wins.
class IniText {
 public:
  // A file that cannot be opened yields no lines, so the map stays empty and lookups fall back to
  // their defaults.
  explicit IniText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line, section;
    while (std::getline(in, line)) {
      line = trim(line);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[') {
        auto close = line.find(']');
        // The name starts after the bracket, hence close - 1: in "[Dsp0]" close is 5 and four
        // characters are taken. Without a closing bracket the rest of the line is the name.
        section = lower(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
        continue;
      }
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = lower(trim(line.substr(0, eq)));
      std::string value = trim(line.substr(eq + 1));
      // The size test keeps a lone quote from counting as both ends of a pair.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      // try_emplace leaves an earlier value in place, which makes the first match win. getline
      // removes newlines, so the separator cannot occur in either part.
      values_.try_emplace(section + "\n" + key, value);
    }
  }
  std::optional<std::string> get(std::string_view section, std::string_view key) const {
    auto it = values_.find(lower(std::string(section)) + "\n" + lower(std::string(key)));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::string str(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = get(section, key);
    return v ? *v : std::string(def);
  }
  int integer(std::string_view section, std::string_view key, int def) const {
    auto v = get(section, key);
    if (!v || v->empty()) return def;
    int out = 0;
    const char* b = v->data();
    const char* e = b + v->size();
    auto [p, ec] = std::from_chars(b, e, out);
    // The whole value must be a number in range: "12s" or an overflow gives the default, not 12.
    if (ec != std::errc() || p != e) return def;
    return out;
  }

 private:
  std::map<std::string, std::string> values_;
};

std::mutex g_mu;
std::optional<SimConfig> g_override;
std::map<int, ProcessorFaults> g_live;
// Processors whose starts a test holds.
std::set<int> g_held_starts;
std::map<int, std::chrono::steady_clock::time_point> g_first_load;

}  // namespace

SimConfig read_sim_config_file(const std::string& host_path) {
  IniText ini(host_path);
  SimConfig c;
  c.processors = std::clamp(ini.integer("Processors", "Count", 4), 0, kMaxProcessors);
  c.standard = lower(ini.str("Video", "Standard", "PAL")) == "ntsc" ? VideoStandard::Ntsc
                                                                    : VideoStandard::Pal;
  c.source = ini.str("Video", "Source", "pattern");
  // A "Source=" line with nothing after it is found as an empty string, so str() does not apply
  // its default.
  if (c.source.empty()) c.source = "pattern";
  c.replay = ini.integer("Video", "Replay", 0) != 0;
  c.free_running = ini.integer("Video", "FreeRunning", 0) != 0;
  c.detect_answer = ini.integer("Detect", "Answer", 0) != 0;
  std::string hex = ini.str("Detect", "Result", "");
  std::size_t n = 0;
  // Takes two hex digits at a time, with blanks allowed between pairs: "0A 1f" gives 0x0A, 0x1F.
  // It stops at the first bad pair or when the result is full; a single digit left at the end is
  // ignored.
  for (std::size_t i = 0; i + 1 < hex.size() && n < c.detect_result.size();) {
    if (std::isspace(static_cast<unsigned char>(hex[i]))) {
      ++i;
      continue;
    }
    unsigned v = 0;
    auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    if (ec != std::errc() || p != hex.data() + i + 2) break;
    c.detect_result[n++] = static_cast<std::uint8_t>(v);
    i += 2;
  }
  c.faults.resize(c.processors);
  for (int i = 0; i < c.processors; ++i) {
    std::string sec = "Dsp" + std::to_string(i);
    ProcessorFaults& f = c.faults[i];
    f.fails_to_load = ini.integer(sec, "FailsToLoad", 0) != 0;
    f.never_answers = ini.integer(sec, "NeverAnswers", 0) != 0;
    f.silent_after_s = std::max(0, ini.integer(sec, "SilentAfter", 0));
    f.answers_after_s = std::max(0, ini.integer(sec, "AnswersAfter", 0));
    f.no_signal = ini.integer(sec, "NoSignal", 0) != 0;
    f.i2c_error = ini.integer(sec, "I2CError", 0) != 0;
    f.slow_reader = ini.integer(sec, "SlowReader", 0) != 0;
    f.ignores_key_requests = ini.integer(sec, "IgnoresKeyRequests", 0) != 0;
    f.still_scene = ini.integer(sec, "StillScene", 0) != 0;
    f.leading_delta_pictures = std::max(0, ini.integer(sec, "LeadingDeltaPictures", 0));
  }
  return c;
}

SimConfig sim_config() {
  {
    // The lock ends with this block, so the file is read without holding up other users of the
    // state.
    std::lock_guard lk(g_mu);
    if (g_override) return *g_override;
  }
  return read_sim_config_file((plat::vql_root() / "simhw.ini").string());
}

void set_sim_config_for_test(std::optional<SimConfig> cfg) {
  std::lock_guard lk(g_mu);
  g_override = std::move(cfg);
  // Live faults and first load times start afresh with the new configuration; held starts stay as
  // they are.
  g_live.clear();
  g_first_load.clear();
}

void set_processor_faults(int processor, const ProcessorFaults& faults) {
  std::lock_guard lk(g_mu);
  g_live[processor] = faults;
  // Keeps an active override in step, so that sim_config() and live_faults() report the same
  // faults for this processor.
  if (g_override) {
    if (static_cast<int>(g_override->faults.size()) <= processor)
      g_override->faults.resize(processor + 1);
    g_override->faults[processor] = faults;
  }
}

ProcessorFaults live_faults(int processor) {
  std::lock_guard lk(g_mu);
  auto it = g_live.find(processor);
  return it == g_live.end() ? ProcessorFaults{} : it->second;
}

// Replaces the live faults but, unlike set_processor_faults(), leaves the override untouched.
void reset_live_faults(int processor, const ProcessorFaults& from_config) {
  std::lock_guard lk(g_mu);
  g_live[processor] = from_config;
}

void hold_processor_start(int processor, bool held) {
  std::lock_guard lk(g_mu);
  if (held)
    g_held_starts.insert(processor);
  else
    g_held_starts.erase(processor);
}

bool processor_start_held(int processor) {
  std::lock_guard lk(g_mu);
  return g_held_starts.count(processor) != 0;
}

std::chrono::steady_clock::time_point first_load_time(int processor) {
  const auto now = plat::clock().monotonic();
  std::lock_guard lk(g_mu);
  // Only the first call for a processor stores its time; later ones get that same time back. With
  // AnswersAfter=30, a program started again after 40 seconds therefore does not wait.
  return g_first_load.try_emplace(processor, now).first->second;
}

}  // namespace simhw
