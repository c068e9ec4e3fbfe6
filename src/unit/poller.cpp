// The position poller of a unit and the exclusive access that lets commands take turns with it.
//
// Lock order. One order for every thread, so that no circle of waits can form across units:
//   1. the pause handshake of the operation's own unit (commands that move or select);
//   2. registryMutex, while the operation found linking on (one read of linkActive per
//      operation; the locks, the link rules and the move dispatch all follow that one decision),
//      and whenever the operation reaches into a second unit (its dual partner);
//   3. the unit's own commMutex;
//   4. the partner's commMutex, only while registryMutex is held (PartnerHold), and taken by
//      trying every millisecond rather than by a blocking wait.
// Who takes what:
//   poller cycle           -            registry if linked  own comm  partner comm in a propagation
//   TransactLocked         handshake    registry if linked  own comm
//   SetCurrentDevice       handshake    registry if linked  own comm
//   Set*Position           handshake    registry if linked  own comm  partner comm in a propagation
//   UpdateCurrentPosition  -            registry if linked  own comm  partner comm in a propagation
//   SetDeviceType          -            registry if linked  own comm  partner comm (references)
//                                       or paired
//   SetLinkXY              -            registry if paired  own comm  partner comm (references)
//   SetDiagonalMode        -            -                   own comm
// Why no circle can form:
//   - nobody waits for registryMutex while holding a commMutex (2 comes before 3), and the
//     handshake is waited for while holding nothing; a parked poller holds nothing either;
//   - a thread that holds one commMutex and waits for another holds registryMutex, so at most one
//     thread at a time can be in that state; a unit that is its own partner takes nothing twice.
//   So a thread waiting for a lock always waits for one whose holder can go on to the end. The
//   partner's line is tried rather than waited for, so no thread ever blocks on a second
//   commMutex at all, and tools that judge lock order by blocking waits see one order only.
// Eight unpaired, unlinked units never touch registryMutex: their pollers run side by side.
//
// A partner's line is therefore always guarded by its own commMutex: its poller, linked or not,
// takes that mutex for every cycle, and every command on it does too. Fields that a propagation
// reads on the partner (positions, references, members, modes) are written under the partner's
// commMutex or are atomics written by MATLAB's thread alone.
//
// Closing one unit of a pair: the registry takes registryMutex, clears every reference to the
// closing unit (the partner's partnerUnit, its master flag back to 1), and releases it before the
// unit goes. A propagation reads partnerUnit and uses the partner only while it holds
// registryMutex, so the one under way has ended and no later one can find the closing unit. The
// teardown of all units asks every poller to stop and joins them all before it destroys any unit.
#include <exception>

#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

std::atomic<std::int32_t> pollIntervalMs{64};

namespace {

constexpr std::int32_t kFastIntervalMs = 64;       // active device away from the origin
constexpr std::int32_t kDiagonalIntervalMs = 128;  // ... while it is in diagonal mode
constexpr std::int32_t kOriginCeilingMs = 256;     // doubling at the origin stops here
constexpr std::uint32_t kNoPollerExit = 0xFFFFFFFFu;

// Step 8 of a cycle: the next sleep from where the update left the active device.
void AdaptInterval(const ControllerUnit& unit) {
  const std::int32_t device = unit.currentDevice.load();
  // An update that found no valid device leaves nothing to judge by: keep the interval.
  if (!IsDeviceNumber(device)) return;
  const int i = device - 1;
  // Exact comparisons on purpose: only a device standing at (0, 0, 0), which is where homing
  // leaves it, counts as parked; NaN compares unequal and keeps the fast interval.
  if (unit.posX[i].load() == 0.0 && unit.posY[i].load() == 0.0 && unit.posZ[i].load() == 0.0) {
    const std::int32_t interval = pollIntervalMs.load();
    if (interval < kOriginCeilingMs) pollIntervalMs.store(interval * 2);
  } else {
    pollIntervalMs.store(unit.diagonalOn[i].load() != 0 ? kDiagonalIntervalMs : kFastIntervalMs);
  }
}

}  // namespace

/// \brief Thread entry of the poller (poller thread).
/// \return all-ones for a null unit, else PollerLoop's result. Nothing escapes: an exception ends
///         the poller as a stop would, and marks the unit as having no poller so that every later
///         handshake gives up with -1 instead of waiting for an acknowledgement that never comes.
unsigned ControllerUnit::PollerThreadEntry(void* unit) {
  if (unit == nullptr) return kNoPollerExit;
  auto* self = static_cast<ControllerUnit*>(unit);
  try {
    return static_cast<unsigned>(self->PollerLoop());
  } catch (...) {
    self->pollerStop.store(-1);
    self->pollerIdle.store(-1);
    self->pollerState.store(0);
    return kNoPollerExit;
  }
}

/// \brief The poller's cycles until Close asks it to stop (poller thread).
///
/// The start state (pollerState 1, pauseRequest, pollerIdle and pollerStop 0) is set by Open
/// before the thread starts, not here: a command that raises a pause the moment Open has returned
/// must find its request still standing when the first cycle begins, and must never see the
/// "no poller" flags of construction while this loop is already running.
/// \return 0 when the poller ends.
std::int32_t ControllerUnit::PollerLoop() {
  for (;;) {
    if (pollerState.load() != 1) {
      pollerState.store(0);
      return 0;
    }

    // Parked between two cycles. A stop request also ends the pause, so that a command that
    // failed to resume cannot keep Close waiting; the top of the loop then ends the poller.
    while (pauseRequest.load() != 0 && pollerState.load() == 1) {
      pollerIdle.store(1);
      platform::SleepMs(1);
      pollerIdle.store(0);
    }
    if (pollerState.load() != 1) continue;

    {
      const bool linked = linkActive.load() > 0;
      RegistryHold registry(*this, linked);
      CommHold comm(*this);
      UpdateCurrentPosition(linked);
      registry.Release();
      AdaptInterval(*this);
    }

    // Read again now: another unit's poller may have changed the shared interval meanwhile.
    platform::SleepMs(pollIntervalMs.load());
  }
}

/// \brief Parks the poller between two cycles (MATLAB thread).
/// \return true when the poller is parked; false when there is no poller to acknowledge, in which
///         case the caller gives up and pauseRequest stays raised (a later start clears it).
bool ControllerUnit::PausePoller() {
  pauseRequest.store(1);
  while (pollerIdle.load() == 0 && pollerStop.load() == 0) platform::SleepMs(1);
  return pollerStop.load() == 0;
}

/// \brief Lets a parked poller go on; it starts a cycle within about 1 ms (MATLAB thread).
void ControllerUnit::ResumePoller() { pauseRequest.store(0); }

/// \brief One transaction with the poller parked and the line locked (MATLAB thread).
/// \return the reply byte count of Transact, or -1 with nothing sent when there is no poller.
std::int32_t ControllerUnit::TransactLocked(std::uint8_t letter, const std::int32_t* operands,
                                            std::uint32_t operandCount, std::int32_t* result,
                                            std::uint32_t resultCount) {
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // declared first, so it runs after both mutexes are released
  RegistryHold registry(*this, linkActive.load() > 0);
  CommHold comm(*this);
  return Transact(letter, operands, operandCount, result, resultCount);
}

// A unit without its mutex (never opened, or closed) has no line to protect.
void ControllerUnit::WaitCommMutex() {
  if (commMutex != nullptr) platform::MutexWait(commMutex);
}

// Only a holder of the registry mutex comes here, so whoever owns this line now (this unit's
// poller or a command on it) needs nothing the caller holds and will let go; trying instead of
// waiting keeps the second commMutex out of every thread's chain of blocking waits.
void ControllerUnit::WaitCommMutexAsPartner() {
  if (commMutex == nullptr) return;
  while (!platform::MutexTryWait(commMutex)) platform::SleepMs(1);
}

void ControllerUnit::ReleaseCommMutex() {
  if (commMutex != nullptr) platform::MutexRelease(commMutex);
}

// Callers take the registry mutex only while linkActive > 0; a unit made outside a registry has
// none to take.
void ControllerUnit::WaitRegistryMutex() {
  if (registryMutex != nullptr) platform::MutexWait(registryMutex);
}

void ControllerUnit::ReleaseRegistryMutex() {
  if (registryMutex != nullptr) platform::MutexRelease(registryMutex);
}

}  // namespace quaverton
