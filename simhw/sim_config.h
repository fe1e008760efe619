// Configuration of the simulated cards: $VQL_ROOT/simhw.ini, a host file that
// no Windows path reaches (read with the private-profile rules: sections and
// keys without regard to case, first match wins, values trimmed, one pair of
// quotes removed, malformed numbers give the default). Re-read on every call
// of sim_config(), so a test can write the file before it brings processors
// up. Tests may instead install a configuration in memory.
//
//   [Processors]
//   Count=4                 ; processors present (4 per card), 0..64
//   [Video]
//   Standard=PAL            ; PAL or NTSC
//   Source=pattern          ; pattern | yuv:<file> | yuv:<W>x<H>:<file> | none
//   Replay=0                ; 1: encode a few seconds once and replay them
//   FreeRunning=0           ; 1: a picture as soon as the host took the last
//   [Detect]
//   Answer=0                ; detect requests: 1 sets the answer bit
//   Result=                 ; up to 48 bytes, hexadecimal, for the detailed answer
//   [Dsp<n>]                ; faults of processor n (0-based)
//   FailsToLoad=0           ; the image load fails
//   NeverAnswers=0          ; the program runs but never signals
//   AnswersAfter=0          ; a processor slow to come up: its program runs but signals
//                           ; nothing until this many seconds of the program clock after
//                           ; the processor's first load (0 = at once)
//   SilentAfter=0           ; seconds after each start at which it falls silent (0 = never)
//   NoSignal=0              ; no video signal at the input
//   I2CError=0              ; every two-wire transfer fails
//   SlowReader=0            ; pictures are appended without waiting for the host to
//                           ; take the ring, as if the host read too slowly
//   StillScene=0            ; the scene's square stands still (no motion)
//   LeadingDeltaPictures=0  ; "Tm1300TS.out" only: each capture begins with this many
//                           ; predicted pictures before its first key picture
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simhw {

enum class VideoStandard { Pal, Ntsc };

struct ProcessorFaults {
  bool fails_to_load = false;
  bool never_answers = false;
  int silent_after_s = 0;  // 0 = never
  // Seconds of the program clock after the processor's first load before
  // its program signals at all (0 = at once).
  int answers_after_s = 0;
  bool no_signal = false;
  bool i2c_error = false;
  bool slow_reader = false;
  // Takes no key-picture request and makes no key picture after the first.
  bool ignores_key_requests = false;
  // Not a fault: the scene's moving square stands still, so the picture
  // shows no motion (tests switch motion off and on with it).
  bool still_scene = false;
  // Not a fault: the early board's program ("Tm1300TS.out") begins every
  // capture with this many predicted pictures before its first key picture,
  // as a board whose encoder runs on from before the capture would.
  int leading_delta_pictures = 0;
  friend bool operator==(const ProcessorFaults&, const ProcessorFaults&) = default;
};

struct SimConfig {
  int processors = 4;
  VideoStandard standard = VideoStandard::Pal;
  std::string source = "pattern";
  bool replay = false;
  bool free_running = false;
  bool detect_answer = false;
  std::array<std::uint8_t, 48> detect_result{};
  // Faults by processor number; processors beyond the vector have none.
  std::vector<ProcessorFaults> faults;

  ProcessorFaults faults_of(int processor) const {
    return processor >= 0 && processor < static_cast<int>(faults.size()) ? faults[processor]
                                                                          : ProcessorFaults{};
  }
};

inline constexpr int kMaxProcessors = 64;
inline constexpr int kProcessorsPerCard = 4;

// The configuration in force: the test override when set, else the file.
SimConfig sim_config();
// Reads a configuration file (host path); defaults for a missing file.
SimConfig read_sim_config_file(const std::string& host_path);

// Test-only: installs a configuration used instead of the file (nullopt
// removes it again).
void set_sim_config_for_test(std::optional<SimConfig> cfg);

// Test-only: changes the faults of a processor while it runs (the running
// program picks them up at its next picture). Also updates the override.
void set_processor_faults(int processor, const ProcessorFaults& faults);
// Live faults of a processor: the ones set while running, else the
// configuration's.
ProcessorFaults live_faults(int processor);
// Forgets the live faults (done when a processor is started again).
void reset_live_faults(int processor, const ProcessorFaults& from_config);
// The program clock's time at the first load of the processor's program:
// the first call for a processor notes the time, later calls give it back.
// A configuration installed for a test forgets it.
std::chrono::steady_clock::time_point first_load_time(int processor);

// Test-only, apart from the faults above (a start forgets none of it): while
// a processor's start is held, a program started on it runs but gives its
// first answer only once the hold is let go, so a restart lasts as long as
// the test wants.
void hold_processor_start(int processor, bool held);
bool processor_start_held(int processor);

}  // namespace simhw
