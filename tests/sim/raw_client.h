// A bare serial client for the simulator's pty: raw mode, whole writes, reads against deadlines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator.h"

namespace quaverton::sim::test {

using Bytes = std::vector<std::uint8_t>;

class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  /// Opens `path` (the slave or a link to it) in raw mode. \return false on failure.
  bool Open(const std::string& path);
  void Close();
  /// Writes all bytes at once.
  bool Send(const Bytes& bytes);
  /// Writes the bytes one at a time with `gapMs` between them, as the module does.
  bool SendPaced(const Bytes& bytes, int gapMs);
  /// Reads until `count` bytes arrived or `timeoutMs` passed.
  Bytes Read(std::size_t count, int timeoutMs);
  /// Reads whatever arrives within `ms`.
  Bytes ReadFor(int ms) { return Read(SIZE_MAX, ms); }
  /// Sends a frame and reads its reply of `count` bytes.
  Bytes Ask(const Bytes& frame, std::size_t count, int timeoutMs = 1000);
  /// True when the last read saw the line fail (hang-up or an error).
  bool LineFailed() const { return failed_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
};

/// Little-endian words.
void PutWord(Bytes& b, std::uint32_t v);
std::uint32_t WordAt(const Bytes& b, std::size_t offset);
/// The M frame for a target.
Bytes MoveFrame(std::uint32_t x, std::uint32_t y, std::uint32_t z);
/// The C reply a controller of `major` firmware gives for `device` at `p`.
Bytes PositionReply(int major, int device, const Counts& p);
/// A C query decoded into counts (the layout depends on the generation).
Counts AskPosition(RawClient& client, int major);

}  // namespace quaverton::sim::test
