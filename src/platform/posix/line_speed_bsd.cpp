// Line speed on the other POSIX systems (the BSDs), whose speed_t is the speed in bits per second.
#if !defined(__linux__) && !defined(__APPLE__)

#include <termios.h>

#include <cerrno>

#include "platform/posix/line_speed.h"

namespace quaverton::platform::posix {

int SetLineSpeed(int fd, std::uint32_t baud) {
  struct termios line {};
  if (tcgetattr(fd, &line) != 0) return errno;
  const speed_t speed = static_cast<speed_t>(baud);
  if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0) return errno;
  if (tcsetattr(fd, TCSANOW, &line) != 0) return errno;
  return 0;
}

}  // namespace quaverton::platform::posix

#endif  // !__linux__ && !__APPLE__
