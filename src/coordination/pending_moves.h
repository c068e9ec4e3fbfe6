// Hand moves seen by a poll that wait to be passed on to linked devices: the one owner of that
// module-wide state. One bit per unit handle (bit 0 for a unit outside a registry).
//
// A poll of a master (or of an unpaired unit) that sees a device move marks its own bit and its
// partner's; its first resting poll takes the pair's bits and passes the movement on. The second
// unit of a pair marks only its own bit while its device moves, and hands the movement to its
// master when its device is at rest, so a knob turned for seconds is passed on once. Two units
// that are not paired never take each other's.
//
// Threads: every poller and MATLAB's thread, without a lock (each operation is one atomic step).
#pragma once

#include <atomic>
#include <cstdint>

namespace quaverton {

class PendingMoves {
 public:
  static constexpr std::uint32_t Bit(std::int32_t slot) {
    return slot >= 0 && slot < 32 ? std::uint32_t{1} << slot : 0u;
  }

  /// A poll of unit `slot` saw a device move.
  static void Seen(std::int32_t slot, std::int32_t partnerSlot, bool secondOfPair) {
    bits_.fetch_or(secondOfPair ? Bit(slot) : Bit(slot) | Bit(partnerSlot));
  }
  /// The second unit of a pair found its moved device at rest: its master may pass it on now.
  /// \return true when there was a movement to hand over.
  static bool HandOver(std::int32_t slot, std::int32_t masterSlot) {
    if ((bits_.fetch_and(~Bit(slot)) & Bit(slot)) == 0) return false;
    bits_.fetch_or(Bit(masterSlot));
    return true;
  }
  /// Whether a movement waits for unit `slot` to pass it on.
  static bool Due(std::int32_t slot) { return (bits_.load() & Bit(slot)) != 0; }
  /// Takes the pair's movement to pass it on.
  static void Take(std::int32_t slot, std::int32_t partnerSlot) {
    bits_.fetch_and(~(Bit(slot) | Bit(partnerSlot)));
  }
  /// A movement taken but not passed on (the partner's line was busy) waits for a later poll.
  static void Keep(std::int32_t slot) { bits_.fetch_or(Bit(slot)); }
  /// Nothing waits any more for these units (a pairing ended, a unit closed, a stop, a
  /// controller that came back).
  static void Forget(std::uint32_t bits) { bits_.fetch_and(~bits); }
  static void ForgetPair(std::int32_t slot, std::int32_t partnerSlot) {
    Forget(Bit(slot) | Bit(partnerSlot));
  }

 private:
  inline static std::atomic<std::uint32_t> bits_{0};
};

}  // namespace quaverton
