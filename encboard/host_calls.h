// The host-library calls the library makes, gathered in one table so that
// tests can put a fault in front of a single call (a failed open, a refused
// event, an odd shared address) while everything else goes to the simulated
// processors. The product never changes the table.
#pragma once
#include "simhw/tmman.h"

namespace encboard {

struct HostCalls {
  decltype(&tmmanDSPGetNum) DSPGetNum = &tmmanDSPGetNum;
  decltype(&tmmanDSPOpen) DSPOpen = &tmmanDSPOpen;
  decltype(&tmmanDSPGetInfo) DSPGetInfo = &tmmanDSPGetInfo;
  decltype(&tmmanDSPLoad) DSPLoad = &tmmanDSPLoad;
  decltype(&tmmanDSPGetEndianess) DSPGetEndianess = &tmmanDSPGetEndianess;
  decltype(&tmmanDSPStart) DSPStart = &tmmanDSPStart;
  decltype(&tmmanDSPStop) DSPStop = &tmmanDSPStop;
  decltype(&tmmanDSPClose) DSPClose = &tmmanDSPClose;
  decltype(&tmmanEventCreate) EventCreate = &tmmanEventCreate;
  decltype(&tmmanEventSignal) EventSignal = &tmmanEventSignal;
  decltype(&tmmanEventDestroy) EventDestroy = &tmmanEventDestroy;
  decltype(&tmmanSharedMemoryCreate) SharedMemoryCreate = &tmmanSharedMemoryCreate;
  decltype(&tmmanSharedMemoryDestroy) SharedMemoryDestroy = &tmmanSharedMemoryDestroy;
  decltype(&cruntimeInit) CruntimeInit = &cruntimeInit;
  decltype(&cruntimeCreate) CruntimeCreate = &cruntimeCreate;
  decltype(&cruntimeDestroy) CruntimeDestroy = &cruntimeDestroy;
  decltype(&cruntimeExit) CruntimeExit = &cruntimeExit;
  // Creating a Win32 event (CreateEvent) can fail; a test may say it does
  // for a processor. Null: it never fails.
  bool (*Win32EventFails)(int processor) = nullptr;
};

// The table in force. Tests change entries before InitDSPs and restore them
// (reset_host_calls) afterwards.
HostCalls& host_calls();
void reset_host_calls();

}  // namespace encboard
