// POSIX serial device: "COMn" names resolved through the port folder, exclusive raw 8N1 ttys.
//
// The rest of the module was written against Windows COM ports, so this file gives a tty the
// same behaviour: a port is named COM1..COM255, only one handle may hold it, a one-byte read or
// write gives up after about 20 ms, and errors come back as the Windows codes 2, 5 and 31.
//
// Port folder: $QUAVERTON_PORT_DIR, or $HOME/.quaverton/ports when that is unset or empty. Each
// entry COMn in it is a symlink to a tty (/dev/ttyUSB0, a pty), as in Wine's dosdevices folder,
// so that a COM number means the same device to every program that looks there. With neither
// variable set no name resolves, and every port reports 2.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/line_speed.h"

namespace quaverton::platform {
namespace {

// Matches the Windows set-up of 10 ms per byte plus 10 ms per call for one byte.
constexpr int kByteTimeoutMs = 20;
constexpr int kHighestPort = 255;

thread_local std::int32_t lastErrorCode = 0;
thread_local OpenFailure lastOpenFailure = OpenFailure::kNone;

std::int32_t Fail(std::int32_t code) {
  lastErrorCode = code;
  return code;
}

// The Windows code the rest of the module expects for an errno of a failed open.
std::int32_t OpenErrorCode(int error) {
  switch (error) {
    case ENOENT:   // no entry, or a link whose tty has gone
    case ENOTDIR:  // the port folder is not a folder
    case ENXIO:    // a device node without a device behind it
    case ENODEV:
    case ELOOP:   // a link that leads back to itself
    case EISDIR:  // a folder that carries a port's name
      return kErrorFileNotFound;
    case EBUSY:        // TIOCEXCL of another handle
    case EWOULDBLOCK:  // the flock of another handle
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

// "COM" and a number 1..255 without leading zeros; anything else names no port, so no text from
// outside can make the module open an arbitrary path.
bool IsPortName(const char* portName) {
  if (portName == nullptr || std::strncmp(portName, "COM", 3) != 0) return false;
  const char* digits = portName + 3;
  if (digits[0] < '1' || digits[0] > '9') return false;
  int number = 0;
  for (int i = 0; digits[i] != '\0'; ++i) {
    if (i >= 3 || digits[i] < '0' || digits[i] > '9') return false;
    number = number * 10 + (digits[i] - '0');
  }
  return number <= kHighestPort;
}

std::string PortFolder() {
  const char* folder = std::getenv("QUAVERTON_PORT_DIR");
  if (folder != nullptr && folder[0] != '\0') return folder;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.quaverton/ports";
  return std::string();
}

// Opens the port and makes this handle its only holder. TIOCEXCL turns away later opens by
// other users, but not by root; the flock turns away every other open file description, root's
// included. Returns the fd, or -1 with the error code in *code.
// Root passes another holder's TIOCEXCL, and flock sees only holders that took a flock too: a
// program that guards its tty with TIOCEXCL alone would share the line with us, and our close
// would clear its flag. Where the kernel tells, a flag already set means the port is taken.
bool HeldExclusivelyElsewhere(int fd) {
#ifdef TIOCGEXCL
  int held = 0;
  return ::ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0;
#else
  (void)fd;
  return false;
#endif
}

// An entry of the port folder that is a link whose device is gone: nothing is at its end any
// more (a simulator killed before it could remove its link, an adapter unplugged), kStaleLink;
// or a pty made after the link, which got the number of the pty the link was made for (Linux
// hands a freed number to the next pty made), kStalePty. A pty's node keeps the time it was made
// as its change time. kNone for any other entry.
OpenFailure StaleLink(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return OpenFailure::kNone;
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? OpenFailure::kStaleLink : OpenFailure::kNone;
  }
#if defined(__APPLE__)
  return OpenFailure::kNone;  // its ptys are /dev/ttys*, whose node times this does not read
#else
  // A pty this much younger than the link is not the one it was made for (a simulator makes its
  // pty first, then the link); the margin keeps a clock set back meanwhile from making a live
  // link look stale.
  constexpr double kLinkOlderThanPtyS = 1.0;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return OpenFailure::kNone;
  const bool pty = std::strncmp(resolved, "/dev/pts/", 9) == 0;
  std::free(resolved);
  const auto seconds = [](const struct timespec& t) { return t.tv_sec + t.tv_nsec / 1e9; };
  const bool newer = seconds(device.st_ctim) > seconds(link.st_mtim) + kLinkOlderThanPtyS;
  return pty && S_ISCHR(device.st_mode) && newer ? OpenFailure::kStalePty : OpenFailure::kNone;
#endif
}

int OpenExclusive(const char* portName, std::int32_t* code) {
  lastOpenFailure = OpenFailure::kNone;
  const std::string path = SerialDevicePath(portName);
  if (path.empty()) {
    *code = Fail(kErrorFileNotFound);
    return -1;
  }
  // Not opened at all: a pty that now belongs to someone else would be written to.
  const OpenFailure stale = StaleLink(path);
  if (stale != OpenFailure::kNone) {
    *code = Fail(kErrorFileNotFound);
    lastOpenFailure = stale;
    return -1;
  }
  // O_NONBLOCK so that the open does not wait for a modem's carrier; cleared after set-up.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    *code = Fail(OpenErrorCode(error));
    // Code 5 stands for a held port too; the user needs to know which of the two it is.
    if (error == EACCES || error == EPERM) lastOpenFailure = OpenFailure::kNotPermitted;
    return -1;
  }
  if (!::isatty(fd)) {  // a file or folder that happens to carry a port's name is no port
    ::close(fd);
    *code = Fail(kErrorFileNotFound);
    return -1;
  }
  // A device file system without advisory locks (ENOTSUP) leaves TIOCEXCL alone to guard it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
    const int error = errno;
    ::close(fd);  // our own close: the holder's lock and exclusive flag stay as they are
    *code = Fail(error == EWOULDBLOCK ? kErrorAccessDenied : kErrorGenFailure);
    return -1;
  }
  if (HeldExclusivelyElsewhere(fd)) {
    ::close(fd);  // our own close: the holder's exclusive flag stays as it is
    *code = Fail(kErrorAccessDenied);
    return -1;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    *code = Fail(kErrorGenFailure);
    return -1;
  }
  *code = 0;
  return fd;
}

std::int32_t SetUpLine(int fd, std::uint32_t baud) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(kErrorGenFailure);

  struct termios line {};
  if (::tcgetattr(fd, &line) != 0) return Fail(kErrorGenFailure);
  // Raw bytes in both directions: the controller's frames are binary, any byte value may come.
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  // 8N1, receiver on, modem status ignored; HUPCL off so that a close does not drop the lines.
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  // Reads return at once; the wait for a byte is the poll() in SerialReadByte.
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &line) != 0) return Fail(kErrorGenFailure);
  if (posix::SetLineSpeed(fd, baud) != 0) return Fail(kErrorGenFailure);

  // DTR and RTS off. A pty has no modem lines and refuses the request; that is no failure.
  int modemLines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &modemLines) != 0 && errno != ENOTTY && errno != EINVAL) {
    return Fail(kErrorGenFailure);
  }
  if (::tcflush(fd, TCIOFLUSH) != 0) return Fail(kErrorGenFailure);
  return 0;
}

// Waits for `events` on fd for at most kByteTimeoutMs, retrying signals against one deadline.
// Returns the poll revents, 0 when the time ran out, -1 when poll itself failed.
int WaitFor(int fd, short events) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kByteTimeoutMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd entry = {fd, events, 0};
    const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return entry.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
    if (Clock::now() >= deadline) return 0;
  }
}

}  // namespace

std::string SerialDevicePath(const char* portName) {
  if (!IsPortName(portName)) return std::string();
  const std::string folder = PortFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + portName;
}

bool SerialPortFolder(std::string* folder) {
  if (folder != nullptr) *folder = PortFolder();
  return true;
}

std::string SerialLinkTarget(const char* portName) {
  const std::string path = SerialDevicePath(portName);
  if (path.empty()) return std::string();
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<std::size_t>(n));
}

namespace {

// The reason behind an open's code; a permission refusal noted by the open itself stays.
void NoteOpenFailure(std::int32_t code) {
  if (code == 0) {
    lastOpenFailure = OpenFailure::kNone;
  } else if (lastOpenFailure == OpenFailure::kNotPermitted ||
             lastOpenFailure == OpenFailure::kStaleLink ||
             lastOpenFailure == OpenFailure::kStalePty) {
    // already told apart from a held port, or from a port that is not there
  } else if (code == kErrorFileNotFound) {
    lastOpenFailure = OpenFailure::kNoSuchPort;
  } else if (code == kErrorAccessDenied) {
    lastOpenFailure = OpenFailure::kInUse;
  } else {
    lastOpenFailure = OpenFailure::kOther;
  }
}

}  // namespace

std::int32_t SerialOpen(const char* portName, std::uint32_t baud, SerialHandle* handle) {
  std::int32_t code = 0;
  const int fd = OpenExclusive(portName, &code);
  if (fd >= 0) code = SetUpLine(fd, baud);
  NoteOpenFailure(code);
  // After a failed set-up step the caller gets the open handle and closes it.
  if (handle != nullptr) {
    *handle = fd >= 0 ? fd : kNoSerial;
  } else if (fd >= 0) {
    SerialClose(fd);
  }
  return code;
}

std::int32_t SerialProbe(const char* portName) {
  std::int32_t code = 0;
  const int fd = OpenExclusive(portName, &code);
  NoteOpenFailure(code);
  if (fd < 0) return code;
  SerialClose(fd);
  return 0;
}

int SerialReadByte(SerialHandle handle, std::uint8_t* byte) {
  if (handle < 0 || byte == nullptr) {
    lastErrorCode = kErrorGenFailure;
    return -1;
  }
  const int fd = static_cast<int>(handle);
  const int revents = WaitFor(fd, POLLIN);
  if (revents == 0) return 0;
  if (revents < 0 || (revents & POLLNVAL) != 0) {
    lastErrorCode = kErrorGenFailure;
    return -1;
  }
  // Bytes that came before a hang-up are still delivered; the hang-up is seen on the next call.
  if ((revents & POLLIN) != 0) {
    for (;;) {
      const ssize_t n = ::read(fd, byte, 1);
      if (n == 1) return 1;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return 0;
      break;  // EIO, or 0 after POLLIN: the other end hung up
    }
  }
  lastErrorCode = kErrorGenFailure;
  return -1;
}

int SerialWriteByte(SerialHandle handle, std::uint8_t byte) {
  if (handle < 0) {
    lastErrorCode = kErrorGenFailure;
    return -1;
  }
  const int fd = static_cast<int>(handle);
  const int revents = WaitFor(fd, POLLOUT);
  if (revents == 0) return 0;
  if (revents < 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    lastErrorCode = kErrorGenFailure;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::write(fd, &byte, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno == EAGAIN)) return 0;
    lastErrorCode = kErrorGenFailure;
    return -1;
  }
}

void SerialPurge(SerialHandle handle) {
  if (handle >= 0) ::tcflush(static_cast<int>(handle), TCIOFLUSH);
}

// A tty that was hung up (a USB adapter pulled out, a pty whose master closed) reports it to a
// poll that does not wait.
bool SerialPresent(SerialHandle handle) {
  if (handle < 0) return false;
  struct pollfd entry = {static_cast<int>(handle), POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  return (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void SerialClose(SerialHandle handle) {
  if (handle < 0) return;
  const int fd = static_cast<int>(handle);
  // A pty keeps its exclusive flag after the last close while its master stays open, and would
  // then refuse every later open by a user without root, the next unit on this port included.
  // Only the holder gets here (a refused open closes its fd directly, and an open that finds the
  // flag already set is refused), so this frees nobody's port.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

std::int32_t LastErrorCode() { return lastErrorCode; }
OpenFailure LastOpenFailure() { return lastOpenFailure; }

}  // namespace quaverton::platform
