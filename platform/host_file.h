// Opening host files by name, for the platform's own readers and writers.
// A name the system opens to read (an ini file, a registry file, a recording)
// must be a regular file: a named pipe would make the read wait for ever, and
// a device or socket is no file of ours. Symbolic links are followed, since a
// site may map a drive folder to another disk that way.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plat::host {

// open(2) for a path that must name a regular file (after links). Anything
// else is refused without waiting: -1 with errno EISDIR for a folder, EINVAL
// for a pipe, device or socket. O_CLOEXEC is always added; EINTR is retried.
int open_regular(const char* path, int flags, mode_t mode = 0);

// The whole contents of a regular file; nullopt with errno set when it cannot
// be read (ENOENT or ENOTDIR when it does not exist). A file of more than
// max_bytes is not read: nullopt with errno EFBIG.
std::optional<std::string> read_regular(const char* path, size_t max_bytes = SIZE_MAX);

}  // namespace plat::host
