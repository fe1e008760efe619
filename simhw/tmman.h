// Host libraries of the media processors: the processor manager calls
// (tmman...) and the C-runtime server calls (cruntime...), served by the
// simulated processors of simhw/.
//
// Conventions: every call answers 0 (TMOK) for success unless noted; every
// handle is a 32-bit number, never 0 for a live object. Processors are
// numbered from 0. The "Win32 events" handed in are plat::Event objects owned
// by the caller; they must outlive the tmman object bound to them.
#pragma once
#include <cstdint>

namespace plat {
class Event;
}

extern "C" {

using tmmanStatus = int32_t;
using tmmanHandle = uint32_t;

constexpr tmmanStatus TMOK = 0;
constexpr tmmanStatus TMERR_NO_SUCH_PROCESSOR = 0x1001;
constexpr tmmanStatus TMERR_BAD_HANDLE = 0x1002;
constexpr tmmanStatus TMERR_BAD_ARGUMENT = 0x1003;
constexpr tmmanStatus TMERR_ALREADY_EXISTS = 0x1004;
constexpr tmmanStatus TMERR_NO_IMAGE = 0x1005;       // image not found or refused
constexpr tmmanStatus TMERR_NOT_LOADED = 0x1006;     // start before a load
constexpr tmmanStatus TMERR_NO_RUNTIME = 0x1007;     // start before cruntimeCreate
constexpr tmmanStatus TMERR_BUSY = 0x1008;           // already running

// tmmanDSPLoad with this address loads at the image's default address.
constexpr uint32_t TMMAN_DEFAULT_ADDRESS = 0xFFFFFFFFu;

// Endianness values of tmmanDSPGetEndianess.
constexpr uint32_t TMMAN_LITTLE_ENDIAN = 1;
constexpr uint32_t TMMAN_BIG_ENDIAN = 2;

// Size of each processor's register window (MMIO aperture) as mapped on the
// host; reads and writes anywhere inside it are allowed.
constexpr uint32_t TMMAN_REGISTER_WINDOW_SIZE = 0x200000;

// Information record of tmmanDSPGetInfo. Words are pointer-sized so that the
// host addresses fit on a 64-bit host; "first word" and "fourth word" keep
// their places.
struct tmmanDSPInfo {
  uintptr_t SDRAMBase;     // word 1: processor memory base, used for the
                           // shared-address correction
  uintptr_t SDRAMSize;     // word 2: processor memory size in bytes
  uintptr_t MMIOPhysical;  // word 3: bus address of the register window
  uintptr_t MMIOHost;      // word 4: host address of the register window
  uint32_t ProcessorNumber;
  uint32_t CardNumber;     // 0-based card holding the processor (4 per card)
  uint32_t Reserved[6];
};

// I/O record of cruntimeCreate, in this order: option flags 0x10, the
// process's standard input, output and error handles, one unset word, the
// value 1, the exit event, and the processor's sequence number.
struct tmmanCruntimeIo {
  uint32_t OptionFlags;      // 0x10
  uint32_t StdInHandle;
  uint32_t StdOutHandle;
  uint32_t StdErrHandle;
  uint32_t Unset;
  uint32_t One;              // 1
  plat::Event* ExitEvent;    // set when the processor program ends
  uint32_t Sequence;         // the processor's place in the bring-up order
};

// Number of processors present (from $VQL_ROOT/simhw.ini).
uint32_t tmmanDSPGetNum(void);
tmmanStatus tmmanDSPOpen(uint32_t processor, tmmanHandle* handle);
tmmanStatus tmmanDSPGetInfo(tmmanHandle dsp, tmmanDSPInfo* info);
// address: TMMAN_DEFAULT_ADDRESS (-1); image: bare file name, e.g.
// "Encboard.386". The image is loaded, not started.
tmmanStatus tmmanDSPLoad(tmmanHandle dsp, uint32_t address, const char* image);
tmmanStatus tmmanDSPGetEndianess(tmmanHandle dsp, uint32_t* endianness);
// Runs the loaded image with the arguments given to cruntimeCreate.
tmmanStatus tmmanDSPStart(tmmanHandle dsp);
// Stops the processor (its program thread is told to stop and joined).
tmmanStatus tmmanDSPStop(tmmanHandle dsp);
tmmanStatus tmmanDSPClose(tmmanHandle dsp);

// Binds the processor event `name` to the host's event: win32_event is set
// whenever the program signals the named event. flags: 2 (synchronisation).
tmmanStatus tmmanEventCreate(tmmanHandle dsp, const char* name, plat::Event* win32_event,
                             uint32_t flags, tmmanHandle* event);
// The processor program sees the named event signalled.
tmmanStatus tmmanEventSignal(tmmanHandle event);
tmmanStatus tmmanEventDestroy(tmmanHandle event);

// Creates the block `name` of `size` bytes (zero-filled) that the program
// finds by the same name; *address is its host address.
tmmanStatus tmmanSharedMemoryCreate(tmmanHandle dsp, const char* name, uint32_t size,
                                    void** address, tmmanHandle* shared);
tmmanStatus tmmanSharedMemoryDestroy(tmmanHandle shared);

// C-runtime server.
tmmanStatus cruntimeInit(void);
// Answers 1 on success (0 on failure). argv holds argc texts: image name,
// "Message%d", "ExitMessage%d", "Memory%d" and the mode text; they are copied.
int32_t cruntimeCreate(uint32_t processor, int32_t argc, char** argv, const tmmanCruntimeIo* io,
                       tmmanHandle* server);
// *status: the program's exit status (0 when it ended normally or had not run).
tmmanStatus cruntimeDestroy(tmmanHandle server, uint32_t* status);
tmmanStatus cruntimeExit(void);

}  // extern "C"
