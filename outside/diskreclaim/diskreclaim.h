// Diskreclaim, the disk-space library: keeps room on the recorder's
// recording drives by erasing the oldest recordings.
//
// The recorder hands it the drives it records on, whether alarm recordings
// may go too, the reserve it keeps (2000 MB) and its circular space (the
// megabytes it keeps above the reserve); then it calls
// Space_EraseLongTimeFile once at start and every second. Whenever a drive
// of the mask has less free space than reserve + circular space, the
// recordings of that drive's tree (<d>:\Vql-Video\Image\<computer>\<camera>\
// <yyyymmdd>\<L>-<hhmmss>...AVI) are erased oldest first, by date folder and
// then start time, until the drive has that room again. A drive whose whole
// size is no more than reserve + circular space keeps the reserve and half
// of its room above it instead (said once in the report); one no larger
// than the reserve is left alone. Alarm recordings ("A") stay unless the
// flag allows them; a file a writer holds open (its write lock) or that the
// recorder still holds to give it its final name is never touched. Every
// erased file is reported by a line in "C:\Vql-Video\Diskreclaim.txt";
// date folders left empty go too.
#pragma once
#include <cstdint>

#define DISKRECLAIM_API extern "C" __attribute__((visibility("default")))

// drive_mask: bit 2 = C: .. bit 25 = Z:. Returns 1; a second call replaces
// the settings.
DISKRECLAIM_API int32_t Space_InitDll(uint32_t drive_mask, uint8_t delete_alarm_files,
                                      uint32_t reserve_mb, uint16_t circular_mb);
// Makes room where it is short; returns the number of files erased (0 also
// before Space_InitDll and after Space_UnInitDll).
DISKRECLAIM_API int32_t Space_EraseLongTimeFile(void);
DISKRECLAIM_API void Space_UnInitDll(void);
