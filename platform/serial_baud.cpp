// Baud rates outside the termios speed table (14400, 56000, 128000, ...),
// which a Windows serial port takes as well: set and read through the
// kernel's termios2 interface. A file of its own because the kernel's
// termios layout cannot share a translation unit with the C library's.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace plat::serial_detail {

bool set_custom_baud(int fd, uint32_t baud) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

// The output speed when the device runs at a rate outside the table; 0 otherwise.
uint32_t custom_baud(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0 || (t.c_cflag & CBAUD) != BOTHER) return 0;
  return t.c_ospeed;
}

}  // namespace plat::serial_detail
