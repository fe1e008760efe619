// Exports of the library's interface that do nothing on these boards: they
// answer a constant (most of them -1 or 0), some after a line in the verbose
// log. They are weak definitions, so that a unit which gives one of them a
// real body takes its place.
#include <cstdint>

#include "encboard/logs.h"
#include "encboard/processor_record.h"

#define ENCBOARD_STUB extern "C" __attribute__((weak))

using encboard::addmessage;
using encboard::running_record_of_handle;

ENCBOARD_STUB int32_t DLLEntryPoint(void*, uint32_t, void*) { return 1; }

ENCBOARD_STUB int32_t AVStreamDecord(int32_t, int32_t, int32_t) { return -1; }
ENCBOARD_STUB int32_t AVStreamOut(int32_t, int32_t) { return -1; }
ENCBOARD_STUB int32_t EnabledAlarmIn(int32_t, int32_t) { return -1; }
ENCBOARD_STUB int32_t GetAlInSignal(int32_t, int32_t) { return -1; }
ENCBOARD_STUB int32_t SetAlOutSignal(int32_t, int32_t) { return -1; }
ENCBOARD_STUB int32_t SendWatchDogSignal(void) { return -1; }
ENCBOARD_STUB int32_t StartWatchDog(int32_t) { return -1; }
ENCBOARD_STUB int32_t StopWatchDog(void) { return -1; }
ENCBOARD_STUB int32_t StarAudioOut(int32_t) { return -1; }
ENCBOARD_STUB int32_t StopAudioOut(int32_t) { return -1; }
ENCBOARD_STUB int32_t StarVideoOut(int32_t, int32_t, int32_t) { return -1; }
ENCBOARD_STUB int32_t StopVideoOut(int32_t) { return -1; }
ENCBOARD_STUB int32_t SetLogo(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
ENCBOARD_STUB int32_t StopLogo(int32_t) { return 0; }
ENCBOARD_STUB int32_t StartHDNetVideoCapture(int32_t) { return 0; }

ENCBOARD_STUB int32_t SetAudioPreview(int32_t, int32_t) {
  addmessage("SetAudioPreview");
  return -1;
}

ENCBOARD_STUB int32_t GetBoardInfo(int32_t, int32_t, int32_t) {
  addmessage("GetBoardInfon");
  return 0;
}

ENCBOARD_STUB int32_t GetCapability(int32_t, int32_t) {
  addmessage("GetCapability");
  return 0;
}

ENCBOARD_STUB int32_t GetLastErrorNum(int32_t, int32_t, int32_t) {
  addmessage("GetLastErrorNum");
  return 0;
}

ENCBOARD_STUB int32_t Getdspinfo(int32_t, int32_t) {
  addmessage("GetDapInfo");
  return 0;
}

ENCBOARD_STUB int32_t ReadAviIndexData(int32_t, int32_t, int32_t) {
  addmessage("ReadAviIndexData");
  return 0;
}

ENCBOARD_STUB int32_t SetEncodePictureMode(int32_t, int32_t) {
  addmessage("SetEncodePictureMode");
  return 0;
}

// The version words of the board's interface: exactly six, nothing else
// written.
ENCBOARD_STUB int32_t GetSDKVersion(uint32_t* words) {
  static constexpr uint32_t kVersion[6] = {0x10101010u, 0x10101010u, 0x51301010u,
                                           0x20112010u, 0x10101012u, 0x10101010u};
  if (words != nullptr)
    for (int i = 0; i < 6; ++i) words[i] = kVersion[i];
  return 0;
}

// Channel exports that only check the handle.
ENCBOARD_STUB int32_t StartVideoCapture(int32_t handle) {
  addmessage("StartVideoCapture");
  return running_record_of_handle(handle) != nullptr ? 0 : -19;
}

ENCBOARD_STUB int32_t StopVideoCapture(int32_t handle) {
  addmessage("StopVideoCapture");
  return running_record_of_handle(handle) != nullptr ? 0 : -19;
}

ENCBOARD_STUB int32_t ReadAviStreamIndex(int32_t handle, int32_t, int32_t, int32_t) {
  addmessage("ReadStreamIndex");
  return running_record_of_handle(handle) != nullptr ? 0 : -19;
}

// Marks the channel's pending stream type as "AVI head" for ReadStreamData.
ENCBOARD_STUB int32_t ReadAviStreamHead(int32_t handle, int32_t, int32_t) {
  addmessage("ReadStreamIndex");
  encboard::ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return -19;
  rec->StreamType.store(128, std::memory_order_release);
  return 0;
}
