// One COM port with byte-wise reads and writes, stale-input discard, reopen on failure and trace lines.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace quaverton {

/// Optional receiver of trace lines (read-only text ending in a line feed). The result is unused.
using TraceSink = std::int32_t (*)(const char* line);

class SerialPort {
 public:
  static constexpr int kNameCapacity = 32;        // name: at most 31 characters and a zero
  static constexpr int kFlushCapacity = 65535;    // 65534 stored bytes and the zero after them
  static constexpr int kTraceCapacity = 65535;
  // The longest DiscardInput reads before it gives up on a line that keeps sending. A quiet line
  // ends the discard about 20 ms after its last byte; 2 s is some 25600 bytes at 128000 baud.
  static constexpr int kDiscardLimitMs = 2000;

  SerialPort();
  ~SerialPort();
  // Owns an OS handle to a port that only one owner may use at a time.
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  /// \return 0, or the OS error code (2: no such port, 5: held by another handle).
  std::int32_t OpenPort(const char* portName, std::uint32_t speed);
  /// \return 0.
  std::int32_t ClosePort();
  /// \return 0 when `portName` can be opened exclusively (closed again at once), else the OS code.
  std::int32_t ProbePort(const char* portName) const;
  /// \return bytes written (terminator included), -1 when the port failed and reopening failed.
  std::int32_t WriteBytes(const std::uint8_t* data, std::int32_t count, std::int8_t terminator,
                          std::int32_t pauseMs);
  /// WriteBytes without the discard before it and without a terminator: for a frame that goes
  /// out while a reply to the frame before it is still on its way (the input stays for its
  /// reader). \return as WriteBytes.
  std::int32_t WriteWithoutDiscard(const std::uint8_t* data, std::int32_t count,
                                   std::int32_t pauseMs);
  /// \param buffer  room for capacity + 1 bytes; a zero byte always follows the bytes read.
  /// \return bytes read (0 when nothing came within the idle budget), -1 on an incurable failure.
  std::int32_t ReadBytes(std::uint8_t* buffer, std::int32_t capacity, std::int32_t idleBudgetMs,
                         bool lineMode);
  /// \return bytes thrown away, -1 when the port failed and reopening failed. The bytes (up to
  ///         kFlushCapacity - 1 of them) stay in flushBuffer and their count in `discarded` until
  ///         the next discard, so that the caller can say what the line carried.
  std::int32_t DiscardInput();
  /// \return the sink's result, or 0 when no sink is set or tracing is off.
  std::int32_t EmitTrace(const char* line);

  bool IsOpen() const { return handle != platform::kNoSerial; }
  /// Open, and still there as far as the system tells without a byte (platform::SerialPresent).
  bool Present() const { return IsOpen() && platform::SerialPresent(handle); }

  // Fields, in the order of the record.
  platform::SerialHandle handle = platform::kNoSerial;
  char name[kNameCapacity] = {};
  std::uint8_t flushBuffer[kFlushCapacity];
  char traceLine[kTraceCapacity];
  std::uint32_t baud = 9600;
  std::uint8_t traceEnabled = 1;
  TraceSink traceSink = nullptr;
  std::int32_t discarded = 0;  // bytes the last DiscardInput threw away (WriteBytes runs one)

 private:
  std::int32_t Reopen();
  std::int32_t Write(const std::uint8_t* data, std::int32_t count, std::int8_t terminator,
                     std::int32_t pauseMs);
};

}  // namespace quaverton
