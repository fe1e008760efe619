// Inside the sound layer: the devices behind WaveOut and WaveIn. One output
// device per WaveOut, driven by that output's feeder thread only (interrupt()
// excepted); one input device per WaveIn, read by that input's thread only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/sound.h"

namespace plat::sound_detail {

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Plays n bytes (whole frames). Returns how many bytes the device took
  // (fewer when interrupted), or -1 when the device failed. Blocks until a
  // real device accepts them, or until a timed device has played them.
  virtual int64_t play(const uint8_t* p, size_t n) = 0;
  // Bytes taken but not yet heard.
  virtual uint64_t pending_bytes() = 0;
  // Makes a blocked play() return soon; any thread.
  virtual void interrupt() = 0;
  virtual void clear_interrupt() = 0;
  // Forgets what is pending (reset).
  virtual void drop() = 0;
  virtual void set_paused(bool paused) = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Fills n bytes (whole frames); blocks until filled or interrupted.
  // Returns the bytes filled, -1 when the device failed.
  virtual int64_t capture(uint8_t* p, size_t n) = 0;
  virtual void interrupt() = 0;
  // Clears the interrupt before the input starts (again).
  virtual void clear_interrupt() = 0;
};

// ALSA (sound_alsa.cpp).
std::unique_ptr<OutputDevice> open_alsa_output(const WaveFormat& f);
std::unique_ptr<InputDevice> open_alsa_input(const WaveFormat& f);
bool alsa_output_present();
bool alsa_input_present();
std::optional<uint32_t> alsa_mixer_volume();
bool alsa_set_mixer_volume(uint32_t volume);

// Scales samples in place by a volume word (low word left, high word right).
void apply_volume(const WaveFormat& f, uint8_t* p, size_t n, uint32_t volume);

}  // namespace plat::sound_detail
