// The time a move command cannot beat: what the wire protocol and the poller handshake take.
#pragma once

namespace quaverton::bench {

constexpr double kByteSeconds = 10.0 / 128000.0;  // 8N1 at 128000 baud
constexpr double kPauseSeconds = 0.060;           // after every transaction
constexpr double kFrameByteGapSeconds = 0.010;    // after each byte of a frame of two or more
constexpr double kPollIntervalSeconds = 0.064;    // the poller's sleep away from the origin

/// A command issued right after the previous one finds the poller starting a fresh position
/// query (1 byte out, 14 back, the pause) and then sleeping its interval before it parks.
constexpr double ParkedPollerWait() {
  return (1 + 14) * kByteSeconds + kPauseSeconds + kPollIntervalSeconds;
}

/// The move itself: 13 bytes with their gaps, the one-byte reply, the pause.
constexpr double MoveTransaction() {
  return 13 * (kByteSeconds + kFrameByteGapSeconds) + kByteSeconds + kPauseSeconds;
}

constexpr double MoveFloor() { return ParkedPollerWait() + MoveTransaction(); }

}  // namespace quaverton::bench
