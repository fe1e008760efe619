// Speech both ways: the received sound decoded to 8-bit samples and queued in
// the playback ring for the sound output; the operator's speech collected in
// the talk ring's slots, coded by the chosen codec and sent as one packet.
// Every decoded result lands in a buffer of fixed size; longer results are
// cut at its end.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace remoteview {

constexpr uint32_t kPlaybackRingSize = 1600000;
constexpr uint32_t kOutputBufferSize = 32768;
constexpr int kOutputBuffers = 4;
constexpr uint32_t kDecodedSoundSize = 524288;
constexpr int kTalkSlots = 256;
constexpr uint32_t kTalkSlotSize = 8196;
constexpr uint32_t kTalkSendCapacity = 2099200;

class PlaybackRing {
 public:
  PlaybackRing() : buf_(new uint8_t[kPlaybackRingSize]) {}
  // PushPlayback: across the end in two pieces; the write position wraps.
  void push(const uint8_t* p, uint32_t n);
  // FillPlayback's chunk: the output buffer's size when more is queued, else
  // half of what is queued. Returns the bytes copied to out (at most cap).
  uint32_t pull(uint8_t* out, uint32_t cap);
  uint32_t queued() const { return write_ >= read_ ? write_ - read_ : write_ - read_ + kPlaybackRingSize; }
  void reset() { read_ = write_ = 0; }
  void skip_to_end() { read_ = write_; }
  uint32_t read_pos() const { return read_; }
  uint32_t write_pos() const { return write_; }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t read_ = 0, write_ = 0;
};

class TalkRing {
 public:
  TalkRing() : slots_(new uint8_t[size_t(kTalkSlots + 1) * kTalkSlotSize]) {}
  void start() { write_slot_ = read_slot_ = 1; }
  // A filled input buffer into the write slot (at most a slot's size).
  void put(const uint8_t* p, uint32_t n);
  // The samples of the slots from the read slot up to the write slot.
  bool pending() const { return read_slot_ != write_slot_; }
  void gather(std::vector<uint8_t>& out) const;
  void mark_sent() { read_slot_ = write_slot_; }
  int read_slot() const { return read_slot_; }
  int write_slot() const { return write_slot_; }

 private:
  std::unique_ptr<uint8_t[]> slots_;
  std::array<uint32_t, kTalkSlots + 1> counts_{};
  int write_slot_ = 1, read_slot_ = 1;
};

// 16-bit sample (little-endian pair) to 8 bits and back.
uint8_t pcm16_to_8(const uint8_t* two);
void pcm8_to_16(uint8_t s, uint8_t* two);

struct DecodedSound {
  bool ok = true;
  std::string label;  // the packet-status label
  std::string info;   // the information line (ratio or error)
  const uint8_t* samples = nullptr;
  uint32_t length = 0;
};

class Speech {
 public:
  Speech();
  PlaybackRing playback;
  TalkRing talk;
  // HandleAudioPacket's decoding: 8-bit samples of an AudioPacket's payload.
  DecodedSound decode(uint32_t kind, const uint8_t* payload, uint32_t length);
  // Codes gathered talk samples in place by codec (1 TrueSpeech, 2 packing,
  // 3 G.729A); returns the packet kind (0x70000000 when coding failed).
  uint32_t encode(int codec, std::vector<uint8_t>& samples);
  uint64_t coded_total = 0, decoded_total = 0;

 private:
  std::unique_ptr<uint8_t[]> decoded_;
  std::unique_ptr<uint8_t[]> wide_;
};

}  // namespace remoteview
