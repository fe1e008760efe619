// The default file functions of a port: the platform's files behind the
// handle-shaped calls that Rav_PlayM4_RegisterFileFun can replace. Names are
// Windows paths.
#pragma once
#include "ravplaym4/ravplaym4.h"

namespace ravplay {

PLAYM4_HANDLE default_create(const char* name, uint32_t access, uint32_t share, void* security,
                             uint32_t disposition, uint32_t attributes, PLAYM4_HANDLE templ);
PLAYM4_BOOL default_close(PLAYM4_HANDLE h);
PLAYM4_BOOL default_read(PLAYM4_HANDLE h, void* buffer, uint32_t count, uint32_t* count_read,
                         void* overlapped);
uint32_t default_seek(PLAYM4_HANDLE h, int32_t distance, int32_t* high, uint32_t method);

}  // namespace ravplay
