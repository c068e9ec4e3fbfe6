// macOS line speed through IOSSIOSPEED, the IOKit request for a speed that has no B constant.
#if defined(__APPLE__)

#include <IOKit/serial/ioss.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "platform/posix/line_speed.h"

namespace quaverton::platform::posix {

int SetLineSpeed(int fd, std::uint32_t baud) {
  // The driver forgets this speed at the next tcsetattr, so it must be the last set-up call.
  speed_t speed = static_cast<speed_t>(baud);
  if (ioctl(fd, IOSSIOSPEED, &speed) != 0) return errno;
  return 0;
}

}  // namespace quaverton::platform::posix

#endif  // __APPLE__
