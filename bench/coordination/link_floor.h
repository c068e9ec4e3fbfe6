// The time a linked move cannot beat, and the poller's cycle, from the wire protocol's own
// pauses (on top of the per-transaction model of bench/motion/move_floor.h).
#pragma once

#include "bench/motion/move_floor.h"

namespace quaverton::bench {

constexpr double kSelectSettleSeconds = 0.200;  // after a select, before the move that follows

/// A select: 2 bytes with their gaps, the 2-byte reply, the pause.
constexpr double SelectTransaction() {
  return 2 * (kByteSeconds + kFrameByteGapSeconds) + 2 * kByteSeconds + kPauseSeconds;
}

/// A commanded move of a linked leader with `followers` devices that follow it: the leader's
/// move; per follower its select, the settle wait and its move; then the leader selected again
/// and the settle wait. The poller stays parked between back-to-back commands.
constexpr double LinkedMove(int followers) {
  return MoveTransaction() +
         followers * (SelectTransaction() + kSelectSettleSeconds + MoveTransaction()) +
         (followers > 0 ? SelectTransaction() + kSelectSettleSeconds : 0.0);
}

/// The transactions of that move, each of which the serial port's read and discard rules
/// lengthen by kSerialPortSecondsPerTransaction.
constexpr int LinkedMoveTransactions(int followers) {
  return 1 + 2 * followers + (followers > 0 ? 1 : 0);
}

}  // namespace quaverton::bench
