// kzio, the physical-memory library: reaches physical memory of the PCI
// cards from a program. On these machines it sits over the simulated PCI bus
// (simhw): the bus exists while the library holds the bus driver open.
//
// Every call answers plainly: nonzero for success and 0 for failure, or a
// null pointer; nothing is read or written where no card announced memory.
#pragma once
#include <cstdint>

#define KZIO_API extern "C" __attribute__((visibility("default")))

// Opens the driver. Nonzero when physical memory access is available; later
// calls answer the same without opening again. The library holds the driver
// until it is unloaded.
KZIO_API int32_t InitializeWinIo(void);
// A linear view of [physical, physical + size) when that range lies inside one
// memory window of a card, a capture buffer or a display surface; *handle
// (when given) receives the mapping's handle. Null when the library is not
// initialised, the range is empty or no memory is there.
KZIO_API void* MapPhysToLin(uint32_t physical, uint32_t size, uint32_t* handle);
// Reads the 32-bit word at a physical address into *value: nonzero, or 0 when
// no memory is there (then *value is left as it was).
KZIO_API int32_t GetPhysLong(uint32_t physical, uint32_t* value);
// Writes the 32-bit word at a physical address: nonzero, or 0 when no memory
// is there.
KZIO_API int32_t SetPhysLong(uint32_t physical, uint32_t value);
