// The host's record of each four-port processor: the host-library objects
// of its bring-up, the port records and settings (QuadProcessor), the
// recorder with its four file writers, the host buffers and the service
// thread; and the access of the channel operations to one port.
//
// Threads and the record:
//  - lifecycle serialises everything that creates or destroys the
//    processor's objects: bring-up, restart (on the service thread or by
//    ReInitDsp), ExitDsp, ResetDSP, DspTestSend; the service thread holds it
//    for the work of each wake;
//  - block_mutex guards the shared block pointer: channel operations hold it
//    shared for their work (PortAccess), a restart holds it exclusively while
//    it takes the block away and while it gives the new one;
//  - running is set while channel operations may act (a block is present).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "encboard/data_notice.h"
#include "encboard/quad/four_port.h"
#include "encboard/quad/port_ops.h"
#include "encboard/quad/port_recorder.h"
#include "platform/sync.h"
#include "simhw/tmman.h"

namespace encboard::quad {

inline constexpr const char* kQuadProcessorImage = "EncboardQuad.386";
inline constexpr int32_t kStatusUp = 20;
// Grid head of a processor: word 0, columns 22, rows, grid bytes.
inline constexpr std::array<int32_t, 4> kGridHeadPal{0, 22, 18, 396};

struct QuadHost {
  // ---- host-library objects (lifecycle) ----
  tmmanHandle dsp = 0;
  tmmanHandle message_event = 0;  // "Message%d"
  tmmanHandle cruntime = 0;
  tmmanHandle shared_handle = 0;
  plat::Event* exit_event = nullptr;
  std::unique_ptr<plat::Event> signal;  // set when the processor signals
  uintptr_t register_window = 0;
  uint32_t sequence = 0;
  std::atomic<bool> up{false};       // holds host-library objects
  std::atomic<bool> running{false};  // a block is present: channel operations act
  std::atomic<int32_t> status{0};    // 20 running, else the bring-up failure code

  // ---- ports and settings ----
  QuadProcessor proc;
  std::unique_ptr<PortRecorder> recorder;
  std::atomic<uint32_t> stream_message{0};
  std::atomic<int32_t> prerecord_seconds{0};
  std::atomic<bool> prerecord_on{false};
  std::atomic<int64_t> last_hd_cut{0};  // seconds since 1970 of the last D1 cut
  std::atomic<bool> detect_wait{false};
  std::atomic<bool> detect_result{false};
  std::atomic<uint32_t> stream_type{0};
  std::array<int32_t, 4> grid_head = kGridHeadPal;
  bool quality_control = true;  // false: the settings file fixes the quality
  // Motion notices posted and not yet read by ReadStreamData, per port.
  std::array<std::atomic<int>, kPortsPerProcessor> motion_pending{};
  // Each port's data notice (service thread only).
  std::array<DataNotice, kPortsPerProcessor> data_notices;

  // ---- service thread ----
  std::unique_ptr<uint8_t[]> video_buffer, audio_a, audio_b;
  uint32_t video_read = 0, audio_read = 0;
  std::jthread thread;
  std::atomic<uint32_t> thread_id{0};
  std::atomic<uint64_t> wakes{0};

  std::shared_mutex block_mutex;
  std::timed_mutex lifecycle;
  // Held by a bring-up after the load's (ResetDSP, the library's own tries
  // of a processor that did not come up), so that two never run at once.
  std::mutex bring_up_mutex;

  QuadSharedBlock* block() const { return proc.block; }
};

// The record of processor i, or nullptr outside the table.
QuadHost* quad_host(int processor);
// The record of a processor whose channel operations may act, or nullptr.
QuadHost* running_host(int processor);

// One port of a running processor, its block held against a restart for as
// long as the access lives. Empty for handle 0, a handle outside the table
// or a processor that is not running.
class PortAccess {
 public:
  explicit PortAccess(int32_t handle);
  explicit operator bool() const { return host_ != nullptr; }
  QuadHost& host() const { return *host_; }
  int processor() const { return address_.processor; }
  int port() const { return address_.port; }
  QuadSharedBlock& block() const { return *host_->proc.block; }
  PortBlock& port_block() const { return host_->proc.block->ports[address_.port]; }
  PortRecord& record() const { return host_->proc.ports[size_t(address_.port)]; }

 private:
  PortAddress address_;
  QuadHost* host_ = nullptr;
  std::shared_lock<std::shared_mutex> lock_;
};

// The port's video standard is NTSC (bits 0-2 of its encoder word are 2).
bool port_is_ntsc(const PortBlock& b);

// Posts a port's motion notice to the registered window.
void post_port_motion_notice(uint32_t message, int processor, int port);
// Posts a port's data notice to the registered window, unless its last one
// still waits there.
void post_port_data_notice(QuadHost& h, uint32_t message, int processor, int port);

// ---- bring-up, restart and the service thread ----

// Restarts a processor that fell silent, on the calling thread: 1 when it
// answers again with its ports' settings restored, else 0. The caller holds
// the lifecycle mutex.
int restart_quad_processor(QuadHost& h, int processor, std::stop_token st);
// Creates the service thread of a processor that came up.
void start_quad_service(QuadHost& h, int processor);
// Asks the thread to stop and joins it.
void stop_quad_service(QuadHost& h);

// Test hook: the service thread's waits and the bring-up's waits (real
// product values 8,000 and 9,000 ms).
struct QuadTimeouts {
  uint32_t silence_ms = 8000;
  uint32_t wait_ms = 9000;
};
QuadTimeouts quad_timeouts();
void set_quad_timeouts_for_tests(const QuadTimeouts& t);

// The callback registered with RegStreamReadCallback (processors brought up
// later take it too).
StreamReadCallback quad_stream_callback();

}  // namespace encboard::quad
