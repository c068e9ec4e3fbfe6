// Test helper: pty peer and temporary port folder for the serial tests.
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace quaverton::test {

// Plays the far end of a serial line by giving a pty a COMn name in a private folder. The folder
// is made and published through the environment first; a peer then links its slave there, and a
// port opened through the link exchanges bytes with the master.
PortFolder::PortFolder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/quaverton-ports-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  ::setenv("QUAVERTON_PORT_DIR", path_.c_str(), 1);
  ::setenv("USERPROFILE", path_.c_str(), 1);
}

PortFolder::~PortFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

PtyPeer::PtyPeer() {
  // Raw mode stops the tty from echoing bytes or translating 0x0D.
  struct termios raw {};
  ::cfmakeraw(&raw);
  int slave = -1;
  char name[128] = {};
  if (::openpty(&master_, &slave, name, &raw, nullptr) != 0) {
    master_ = -1;
    return;
  }
  slavePath_ = name;
  // The port under test must be the slave's only holder, as it would be of a real COM port.
  ::close(slave);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyPeer::~PtyPeer() { HangUp(); }

bool PtyPeer::LinkAs(const PortFolder& folder, int comNumber) const {
  // symlink fails on an existing name, so an older entry goes first.
  const std::string entry = folder.Entry(comNumber);
  ::unlink(entry.c_str());
  return ::symlink(slavePath_.c_str(), entry.c_str()) == 0;
}

void PtyPeer::HangUp() {
  if (master_ >= 0) ::close(master_);
  // Makes a second call harmless, such as the destructor's after an explicit hang-up.
  master_ = -1;
}

bool PtyPeer::Send(const std::vector<std::uint8_t>& bytes) const {
  std::size_t done = 0;
  // One write may take only part of the bytes; the loop sends the rest.
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The quiet time starts again at each poll, so steady input keeps this reading until atMost is
// reached.
std::vector<std::uint8_t> PtyPeer::Receive(int quietMs, std::vector<double>* arrivalSeconds,
                                           std::size_t atMost) const {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < atMost) {
    struct pollfd entry = {master_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, quietMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (entry.revents & POLLIN) == 0) break;
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    // Bytes read in one chunk share one arrival time.
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    for (ssize_t i = 0; i < n; ++i) {
      bytes.push_back(chunk[i]);
      if (arrivalSeconds != nullptr) arrivalSeconds->push_back(now);
    }
  }
  return bytes;
}

}  // namespace quaverton::test
