// Sound out and in (waveOut, waveIn, PlaySound, the wave-out volume).
//
// Which device stands behind the calls is chosen per process by $VQL_SOUND:
//   "alsa"        the machine's ALSA device "default";
//   "null"        a device that plays into nothing, keeping time;
//   "wav:<path>"  a device that writes what it plays into a WAV file: <path>
//                 itself, or a new "waveout-<pid>-<n>.wav" per opened output
//                 when <path> is an existing folder;
//   "none"        no wave-out device at all;
//   unset         ALSA when its device opens, else "null".
// $VQL_SOUND_IN likewise for sound in: "alsa", "wav:<file>" (the file's
// samples, then silence), "null" (silence), "none"; unset: ALSA when a
// capture device opens, else none.
// The null and WAV devices take as long to play as the sound lasts, on the
// platform clock (plat::clock()), so programs that pace by their sound see
// the same timing as with a sound card, and tests on virtual time control it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// PCM: 8-bit samples unsigned, 16-bit signed little-endian; channels interleaved.
struct WaveFormat {
  uint32_t sample_rate = 8000;
  uint16_t channels = 1;
  uint16_t bits = 16;
  uint32_t block_align() const { return uint32_t(channels) * (bits / 8); }
  uint32_t bytes_per_second() const { return sample_rate * block_align(); }
  // 8 or 16 bits, 1 or 2 channels, 1 Hz to 192 kHz.
  bool valid() const;
  bool operator==(const WaveFormat&) const = default;
};

struct Wave {
  WaveFormat format;
  std::vector<uint8_t> pcm;
};

// A RIFF "WAVE" file with PCM samples (format tag 1); nullopt for anything
// else or a file too short for what its header says.
std::optional<Wave> parse_wav(std::string_view bytes);
// The format and the place of the samples of such a file, from its first
// bytes `head` and its whole size, without its samples: nullopt for anything
// else, a file too short for what its header says, or one whose samples do
// not begin within `head`.
struct WaveLayout {
  WaveFormat format;
  uint64_t data_offset = 0;  // where the samples begin
  uint64_t data_bytes = 0;   // whole sample frames
};
std::optional<WaveLayout> parse_wav_header(std::string_view head, uint64_t file_size);
// The bytes of a WAV file holding these samples.
std::string make_wav(const WaveFormat& f, std::span<const uint8_t> pcm);
// Converts samples between formats (bits, channels by mixing or copying,
// rate by the nearest sample).
std::vector<uint8_t> convert_pcm(const WaveFormat& from, std::span<const uint8_t> pcm, const WaveFormat& to);

// Number of wave-out and wave-in devices (waveOutGetNumDevs): 0 or 1.
int wave_out_devices();
int wave_in_devices();

// The wave-out volume of the first device (waveOutGetVolume/SetVolume):
// left channel in the low word, right in the high word, 0..0xFFFF each. The
// ALSA device's mixer ("Master", else "PCM"); the null and WAV devices keep
// the value (the WAV device applies it to what it writes); nullopt / false
// when there is no device or no mixer.
std::optional<uint32_t> wave_out_volume();
bool set_wave_out_volume(uint32_t volume);

// PlaySound: one sound at a time per process; a new one stops the old.
enum class PlayMode {
  Wait,  // returns when the sound has been played
  Once,  // returns at once, plays in the background
  Loop,  // returns at once, repeats until stop_sound() or another sound
};
// A WAV file by its Windows path. False when the file is missing, no PCM WAV,
// or there is no wave-out device.
bool play_sound_file(std::string_view win_path, PlayMode mode);
// A WAV file held in memory (a resource).
bool play_sound_memory(std::string_view wav_bytes, PlayMode mode);
void stop_sound();
bool sound_playing();
// MessageBeep: the system's default beep, a short tone played as PlaySound
// plays (in the background, in place of any sound playing). False when there
// is no wave-out device.
bool message_beep();

// A PCM stream to the wave-out device (waveOutOpen/Write/Pause/Restart/
// Reset/Close). Buffers are copied on write and played in order; each comes
// back through the done callback (WHDR_DONE) with its user value, on the
// output's own thread: played = true after it was heard, false when reset()
// dropped it. The callback may write again; it must not destroy the output.
class WaveOut {
 public:
  struct Done {
    uint64_t user = 0;
    bool played = false;
  };
  using DoneCallback = std::function<void(const Done&)>;

  // nullptr when the format is not valid or no device opens.
  static std::unique_ptr<WaveOut> open(const WaveFormat& f, DoneCallback done);
  // Closes: stops at once; buffers still queued are dropped without callback.
  ~WaveOut();
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  // Queues a buffer (whole sample frames); false when closed or pcm is empty
  // or not a whole number of frames.
  bool write(std::span<const uint8_t> pcm, uint64_t user);
  // Stops playing after the buffer in hand (which keeps its place), and
  // goes on where it stopped.
  void pause();
  void restart();
  bool paused() const;
  // Drops every queued buffer (each reported done with played = false) and
  // stops; a paused output stays paused.
  void reset();
  // This stream's volume (waveOutSetVolume on the handle): low word left,
  // high word right, applied to the samples. Initially 0xFFFFFFFF.
  void set_volume(uint32_t volume);
  uint32_t volume() const;
  // Buffers written and not yet reported done.
  size_t queued() const;
  // Bytes played so far.
  uint64_t bytes_played() const;
  const WaveFormat& format() const;

  struct Impl;

 private:
  explicit WaveOut(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A PCM stream from the wave-in device (waveInOpen/AddBuffer/Start/Stop).
// Every filled buffer of buffer_bytes comes to the callback, on the input's
// own thread.
class WaveIn {
 public:
  using BufferCallback = std::function<void(std::span<const uint8_t> pcm)>;

  // nullptr when the format is not valid or there is no wave-in device.
  static std::unique_ptr<WaveIn> open(const WaveFormat& f, size_t buffer_bytes, BufferCallback cb);
  ~WaveIn();  // stops
  WaveIn(const WaveIn&) = delete;
  WaveIn& operator=(const WaveIn&) = delete;

  // False when the device does not start.
  bool start();
  // Stops; no callback runs after stop() returns. Call it from another thread
  // than the callback's.
  void stop();
  bool running() const;
  const WaveFormat& format() const;

  struct Impl;

 private:
  explicit WaveIn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
