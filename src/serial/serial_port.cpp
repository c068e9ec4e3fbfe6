// One COM port: byte-wise transfers with counted idle time, stale-input discard, reopen, tracing.
#include "serial/serial_port.h"

#include <cstdio>
#include <cstring>

namespace quaverton {
namespace {

constexpr int kEmptyReadSleepMs = 50;  // also what one empty read adds to the idle count
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
// Room kept at the end of traceLine for "... (4294967295 more)\n" and the zero byte.
constexpr int kTraceTailReserve = 24;

// Builds one trace line in a fixed buffer. Bytes that would not fit are counted instead of
// written, and the line then ends with "... (n more)\n", so it never outgrows the buffer and a
// reader can see it was cut.
class TraceBuilder {
 public:
  TraceBuilder(char* line, int capacity, const char* name, const char* tag)
      : line_(line), capacity_(capacity) {
    const int n = std::snprintf(line_, static_cast<size_t>(capacity_), "%s %s", name, tag);
    length_ = n < 0 ? 0 : (n < capacity_ - kTraceTailReserve ? n : capacity_ - kTraceTailReserve);
    line_[length_] = '\0';
  }

  void Byte(std::uint8_t byte) {
    if (omitted_ == 0 && length_ + 3 <= capacity_ - kTraceTailReserve) {
      std::snprintf(line_ + length_, 4, "%02X ", byte);
      length_ += 3;
    } else {
      ++omitted_;
    }
  }

  void Bytes(const std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) Byte(bytes[i]);
  }

  // Counts bytes that went by without being kept, so the line can say how many it leaves out.
  void Omitted(unsigned count) { omitted_ += count; }

  const char* Finish() {
    const size_t room = static_cast<size_t>(capacity_ - length_);
    if (omitted_ > 0) {
      std::snprintf(line_ + length_, room, "... (%u more)\n", omitted_);
    } else {
      std::snprintf(line_ + length_, room, "\n");
    }
    return line_;
  }

 private:
  char* line_;
  int capacity_;
  int length_ = 0;
  unsigned omitted_ = 0;
};

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { ClosePort(); }

std::int32_t SerialPort::OpenPort(const char* portName, std::uint32_t speed) {
  if (portName == nullptr) return platform::kErrorFileNotFound;
  // Opening over a held handle would leak it, and with it the port's exclusive lock.
  ClosePort();
  // Copied first: a reopen passes our own name field, which step 3 overwrites.
  char requested[kNameCapacity];
  std::snprintf(requested, sizeof requested, "%s", portName);

  const std::int32_t code = platform::SerialOpen(requested, speed, &handle);
  if (handle == platform::kNoSerial) return code != 0 ? code : platform::kErrorGenFailure;
  std::memcpy(name, requested, sizeof name);
  baud = speed;
  // A failed set-up step leaves the handle open; the caller's ClosePort closes it.
  return code;
}

std::int32_t SerialPort::ClosePort() {
  if (handle != platform::kNoSerial) platform::SerialClose(handle);
  handle = platform::kNoSerial;
  return 0;
}

std::int32_t SerialPort::ProbePort(const char* portName) const {
  if (portName == nullptr) return platform::kErrorFileNotFound;
  char requested[kNameCapacity];
  std::snprintf(requested, sizeof requested, "%s", portName);
  return platform::SerialProbe(requested);
}

std::int32_t SerialPort::Reopen() {
  ClosePort();
  return OpenPort(name, baud) == 0 ? 0 : -1;
}

std::int32_t SerialPort::DiscardInput() {
  // The last cell holds the zero byte; whatever comes after the buffer is full is read and
  // dropped, so a chattering line cannot push the discard past the end of the buffer.
  constexpr int kStored = kFlushCapacity - 1;
  std::int32_t count = 0;
  discarded = 0;
  flushBuffer[0] = 0;
  // A line that never falls quiet (the wrong device on the port, a noisy cable, a controller
  // that keeps streaming) would otherwise keep the discard, and with it every write, the poller
  // and any command waiting for it, running for good. Past the limit the write goes ahead.
  const double deadline = platform::MonotonicSeconds() + kDiscardLimitMs / 1000.0;
  for (;;) {
    if (platform::MonotonicSeconds() >= deadline) break;
    std::uint8_t byte = 0;
    const int got = platform::SerialReadByte(handle, &byte);
    if (got < 0) {
      if (Reopen() != 0) return -1;
      break;  // the failed read brought no byte
    }
    if (got == 0) break;
    if (count < kStored) flushBuffer[count] = byte;
    if (count < INT32_MAX) ++count;
    flushBuffer[count < kStored ? count : kStored] = 0;
    discarded = count;
  }
  if (count >= 1) {
    const int stored = count < kStored ? count : kStored;
    TraceBuilder line(traceLine, kTraceCapacity, name, "FB: ");
    line.Bytes(flushBuffer, stored);
    line.Omitted(static_cast<unsigned>(count - stored));
    EmitTrace(line.Finish());
  }
  return count;
}

std::int32_t SerialPort::WriteBytes(const std::uint8_t* data, std::int32_t count,
                                    std::int8_t terminator, std::int32_t pauseMs) {
  DiscardInput();
  return Write(data, count, terminator, pauseMs);
}

std::int32_t SerialPort::WriteWithoutDiscard(const std::uint8_t* data, std::int32_t count,
                                             std::int32_t pauseMs) {
  return Write(data, count, 0, pauseMs);
}

std::int32_t SerialPort::Write(const std::uint8_t* data, std::int32_t count,
                               std::int8_t terminator, std::int32_t pauseMs) {
  std::int32_t written = 0;
  std::int32_t terminatorWritten = 0;
  if (data != nullptr && count > 0) {
    int lastResult = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      lastResult = platform::SerialWriteByte(handle, data[i]);
      if (lastResult > 0) written += lastResult;
      if (pauseMs > 0 && count > 1) platform::SleepMs(pauseMs);
    }
    // Only the last byte's failure is acted on; the bytes are not sent again.
    if (lastResult < 0 && Reopen() != 0) return -1;
  }
  if (terminator > 0) {
    const int result = platform::SerialWriteByte(handle, static_cast<std::uint8_t>(terminator));
    if (result < 0) return -1;
    terminatorWritten = result;
  }
  TraceBuilder line(traceLine, kTraceCapacity, name, "TX: ");
  if (data != nullptr) line.Bytes(data, written);
  if (terminatorWritten > 0) line.Byte(static_cast<std::uint8_t>(terminator));
  EmitTrace(line.Finish());
  return written + terminatorWritten;
}

std::int32_t SerialPort::ReadBytes(std::uint8_t* buffer, std::int32_t capacity,
                                   std::int32_t idleBudgetMs, bool lineMode) {
  std::int32_t idleMs = 0;
  std::int32_t count = 0;
  bool lineEnd = false;
  int got = 0;
  // A negative capacity promises no room at all, not even for the zero byte.
  if (buffer != nullptr && capacity >= 0) {
    buffer[0] = 0;
    while ((lineMode && !lineEnd) || got > 0 || count == 0) {
      if (idleMs >= idleBudgetMs || count >= capacity) break;
      got = platform::SerialReadByte(handle, &buffer[count]);
      if (got < 0) {
        if (Reopen() != 0) return -1;
        got = 0;
      }
      if (got > 0) {
        // The buffer only grows, so the newest byte is the only one that can end a line.
        lineEnd = lineEnd || buffer[count] == kCarriageReturn || buffer[count] == kLineFeed;
        count += got;
        idleMs = 0;
      } else {
        platform::SleepMs(kEmptyReadSleepMs);
        idleMs += kEmptyReadSleepMs;
      }
      buffer[count] = 0;
    }
  }
  if (count > 0) {
    TraceBuilder line(traceLine, kTraceCapacity, name, "RX: ");
    line.Bytes(buffer, count);
    EmitTrace(line.Finish());
  } else {
    TraceBuilder line(traceLine, kTraceCapacity, name, "RX Timeout:");
    EmitTrace(line.Finish());
  }
  return count;
}

std::int32_t SerialPort::EmitTrace(const char* line) {
  if (traceSink != nullptr && traceEnabled != 0) return traceSink(line);
  return 0;
}

}  // namespace quaverton
