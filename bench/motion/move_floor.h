// The time a move command cannot beat: what the wire protocol and the poller handshake take.
#pragma once

namespace quaverton::bench {

constexpr double kByteSeconds = 10.0 / 128000.0;  // 8N1 at 128000 baud
constexpr double kPauseSeconds = 0.060;           // after every transaction
constexpr double kFrameByteGapSeconds = 0.010;    // after each byte of a frame of two or more
constexpr double kPollIntervalSeconds = 0.064;    // the poller's sleep away from the origin

/// The move itself: 13 bytes with their gaps, the one-byte reply, the pause.
constexpr double MoveTransaction() {
  return 13 * (kByteSeconds + kFrameByteGapSeconds) + kByteSeconds + kPauseSeconds;
}

/// The poller's cycle while it has the line to itself: its position query (1 byte out, 14 back,
/// the pause) and its interval sleep. A command that finds a query under way waits for the rest
/// of the query only (its pause ends the sleep); one that follows another within a few ms finds
/// the poller still parked and waits for nothing.
constexpr double PollerCycle() {
  return (1 + 14) * kByteSeconds + kPauseSeconds + kPollIntervalSeconds;
}

/// What the serial port adds to every transaction by its own rules: the discard of stale input
/// before a write ends one empty read (20 ms) after the line falls quiet, and a read ends a
/// burst only at an empty read (20 ms) followed by the 50 ms sleep between empty reads.
constexpr double kSerialPortSecondsPerTransaction = 0.020 + 0.020 + 0.050;

/// A position query with the serial port's rules: 1 byte out, 14 back, the pause, the port's share.
constexpr double QueryWithSerialPort() {
  return (1 + 14) * kByteSeconds + kPauseSeconds + kSerialPortSecondsPerTransaction;
}

/// The floor of each call in a long back-to-back burst of calls whose floor is `callSeconds`, when
/// a position query must still go out at least every second: as many calls as fit beside one
/// query in a second share it (one call, when not even one fits).
constexpr double FreshBurstFloor(double callSeconds) {
  int perSecond = static_cast<int>((1.0 - QueryWithSerialPort()) / callSeconds);
  if (perSecond < 1) perSecond = 1;
  return callSeconds + QueryWithSerialPort() / perSecond;
}

}  // namespace quaverton::bench
