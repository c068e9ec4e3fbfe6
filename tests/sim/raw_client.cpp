// A bare serial client for the simulator's pty: raw mode, whole writes, reads against deadlines.
#include "raw_client.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace quaverton::sim::test {

RawClient::~RawClient() { Close(); }

bool RawClient::Open(const std::string& path) {
  Close();
  // O_NONBLOCK leaves the waiting to poll() in Read, and O_NOCTTY keeps the pty from becoming the
  // process's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // Cleared here and nowhere else: once Read has set it, it stays set until the port is reopened.
  failed_ = false;
  return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::Send(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the buffer, so each round resumes at `done`.
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawClient::SendPaced(const Bytes& bytes, int gapMs) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The pause precedes every byte but the first: three bytes at 20 ms take at least 40 ms.
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    if (!Send({bytes[i]})) return false;
  }
  return true;
}

Bytes RawClient::Read(std::size_t count, int timeoutMs) {
  Bytes out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < count) {
    // Measured afresh each round against one fixed deadline, so neither a trickle of bytes nor a
    // signal extends the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    std::uint8_t buf[256];
    // Surplus bytes stay queued for the next Read. With count 300, the first pass takes at most
    // 256.
    std::size_t want = std::min(sizeof buf, count - out.size());
    ssize_t n = ::read(fd_, buf, want);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      failed_ = true;  // end of file or EIO: the other side of the line is gone
      break;
    }
  }
  return out;
}

Bytes RawClient::Ask(const Bytes& frame, std::size_t count, int timeoutMs) {
  // An empty result can mean a failed write as well as a silent line.
  if (!Send(frame)) return {};
  return Read(count, timeoutMs);
}

void PutWord(Bytes& b, std::uint32_t v) {
  // Lowest byte first: 160000 (0x00027100) goes out as 00 71 02 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t WordAt(const Bytes& b, std::size_t offset) {
  std::uint32_t v = 0;
  // Starts at the highest byte; at() throws if fewer than four bytes follow `offset`.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(offset + static_cast<std::size_t>(i));
  return v;
}

Bytes MoveFrame(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  Bytes f{'M'};
  PutWord(f, x);
  PutWord(f, y);
  PutWord(f, z);
  return f;
}

Bytes PositionReply(int major, int device, const Counts& p) {
  Bytes r;
  // From major 2 on, the device number leads, making 14 bytes instead of 13.
  if (major >= 2) r.push_back(static_cast<std::uint8_t>(device));
  PutWord(r, p.x);
  PutWord(r, p.y);
  PutWord(r, p.z);
  r.push_back(0x0D);
  return r;
}

Counts AskPosition(RawClient& client, int major) {
  std::size_t len = major >= 2 ? 14 : 13;
  Bytes r = client.Ask({'C'}, len);
  // All ones on each axis marks a missing or short reply.
  if (r.size() != len) return Counts{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::size_t at = major >= 2 ? 1 : 0;
  return Counts{WordAt(r, at), WordAt(r, at + 4), WordAt(r, at + 8)};
}

}  // namespace quaverton::sim::test
