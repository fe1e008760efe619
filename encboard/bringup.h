// Internal steps of processor bring-up and restart, shared by the exports,
// the service thread and the tests.
#pragma once
#include <cstdint>
#include <stop_token>

namespace encboard {

struct ProcessorRecord;

inline constexpr const char* kProcessorImage = "Encboard.386";
inline constexpr uint32_t kDefaultBitrate = 500000;
// Bring-up codes.
inline constexpr int32_t kFailOpen = -2;
inline constexpr int32_t kFailWin32Event = -3;
inline constexpr int32_t kFailHostEvent = -4;
inline constexpr int32_t kFailStart = -5;
inline constexpr int32_t kFailFirstSignal = -6;
inline constexpr int32_t kFailSharedMemory = -7;
inline constexpr int32_t kFailAcknowledge = -8;
inline constexpr int32_t kFailNoMemory = -9;  // the host buffers could not be allocated

// Brings one processor up: 1, or 0 with the code in ProcessorStatus. The
// record must have been zeroed. Everything made is released on failure.
// A stop request ends its waits at once (a failed bring-up).
int InitOneDsp(int processor, std::stop_token st = {});

// Restarts a silent processor and restores its channel's settings: 1, or 0.
// The caller holds rec.lifecycle_mutex. Stops early (0) when st is stopped.
int restart_processor(ProcessorRecord& rec, std::stop_token st);

// The sample rate in force (8,000 Hz unless the settings chose another).
int sample_rate();

// Test hook: the host buffers of this processor cannot be allocated (-1: none).
void fail_buffer_allocation_for_tests(int processor);

}  // namespace encboard
