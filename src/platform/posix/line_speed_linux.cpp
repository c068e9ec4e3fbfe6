// Linux line speed through termios2 and BOTHER, which accept any speed in bits per second.
//
// This file stands alone because <asm/termbits.h>, the only header that declares struct termios2,
// also declares its own struct termios and the same flag macros as glibc's <termios.h>; the two
// cannot share a translation unit. Nothing here may include <termios.h>, directly or not.
#if defined(__linux__)

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/posix/line_speed.h"

namespace quaverton::platform::posix {

int SetLineSpeed(int fd, std::uint32_t baud) {
  struct termios2 line {};
  if (ioctl(fd, TCGETS2, &line) != 0) return errno;
  // Both directions at the same explicit speed: clearing CIBAUD makes the input speed follow.
  line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = baud;
  line.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &line) != 0) return errno;
  return 0;
}

}  // namespace quaverton::platform::posix

#endif  // __linux__
