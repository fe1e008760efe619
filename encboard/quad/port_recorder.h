// The recorder of a four-port processor: four file writers, one per port,
// fed on the processor's service thread from each gathered block. There is
// no recorder ring and no writer thread: every chunk goes to its port's file
// within the wake that found it, so recordings start at the port's next key
// picture (no pre-record history).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "encboard/aviformat/avi_writer.h"
#include "encboard/quad/block_split.h"
#include "encboard/quad/four_port_block.h"
#include "encboard/stream_recorder.h"
#include "platform/clock.h"

namespace encboard::quad {

inline constexpr int kQuadWriteFailureLimit = 50;

struct PortRecordingSetup {
  bool video = true;
  bool audio = false;
  int width = 352;
  int height = 288;
  bool pal = true;
};

class PortRecorder {
 public:
  explicit PortRecorder(int processor);
  PortRecorder(const PortRecorder&) = delete;
  PortRecorder& operator=(const PortRecorder&) = delete;

  // Starts the port's recording into a new file; false (and the port not
  // recording) when the file cannot be created.
  bool start(int port, std::string_view win_path, const PortRecordingSetup& setup);
  // Ends the port's recording and closes its file; the pictures written.
  uint32_t cut(int port);
  bool recording(int port) const;

  // A gathered video block, split into its ports' files; wake is the local
  // time of the wake that gathered it. False when refused.
  bool hand_video(const uint8_t* block, uint32_t bytes, const plat::LocalTime& wake);
  // An audio block ("01wb", length, bytes) for one port's file.
  bool hand_audio(const uint8_t* block, uint32_t bytes, int port);

  // Network delivery of a port: while on, the port's chunks of every handed
  // block, and the audio handed to it, go to the callback under the port's
  // channel handle.
  void set_delivery(int port, bool on) {
    if (port < 0 || port >= kPortsPerProcessor) return;
    if (on) delivery_.fetch_or(1u << port, std::memory_order_acq_rel);
    else delivery_.fetch_and(~(1u << port), std::memory_order_acq_rel);
  }
  bool delivering(int port) const { return (delivery_.load(std::memory_order_acquire) >> port) & 1u; }
  void set_callback(StreamReadCallback cb) { callback_.store(cb, std::memory_order_release); }

  int bad_port_blocks() const { return bad_.count; }
  const std::string& name() const { return name_; }

 private:
  struct Port {
    aviformat::AviWriter writer;
    bool recording = false;
    bool waiting_key = true;
    std::atomic<bool> frame_written{false};
    bool timing_set = false;
    int base_ms = 0;
    int base_hour = 0;
    int last_frame = 0;
    bool pal = true;
  };
  // Writes one chunk (head, data, trailer) to its port's file. False when
  // the write failures passed their limit.
  bool write_chunk(const PortChunk& c, const plat::LocalTime& wake);
  void deliver(int port, uint32_t bytes, const uint8_t* block) const;

  const int processor_;
  const std::string name_;
  std::array<Port, kPortsPerProcessor> ports_;
  // Starts and cuts run on the caller's thread, writes on the service thread.
  std::mutex mutex_;
  BadPortCount bad_;
  int write_failures_ = 0;
  bool write_failed_ = false;
  std::atomic<uint32_t> delivery_{0};  // bit p: port p streams to the network
  // The chunks of each port of the block in hand, for the callback.
  std::array<std::vector<uint8_t>, kPortsPerProcessor> outgoing_;
  std::atomic<StreamReadCallback> callback_{nullptr};
};

}  // namespace encboard::quad
