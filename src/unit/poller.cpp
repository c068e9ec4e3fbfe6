// The position poller of a unit and the exclusive access that lets commands take turns with it.
//
// Lock order. One order for every thread, so that no circle of waits can form across units:
//   1. the pause handshake of the operation's own unit (commands that move or select);
//   2. registryMutex, while a command found linking on (one read of the flag per operation; the
//      locks, the link rules and the move dispatch all follow that one decision), and whenever
//      an operation reaches into a second unit (its dual partner); a poller cycle takes it only
//      by trying, after 3, for the linked rules, and never waits for it;
//   3. the unit's own commMutex;
//   4. the partner's commMutex, only while registryMutex is held (PartnerHold), and taken by
//      trying every millisecond rather than by a blocking wait.
// The compiler checks 2 to 4 where it can: every operation that reaches the line or the partner
// says what it needs held (QV_REQUIRES in unit/controller_unit.h), and PartnerHold needs the
// registry mutex. What it cannot see (whether the registry mutex was really taken or the
// operation found linking off) is checked while the module runs, in the test builds, by
// WaitCommMutexAsPartner.
// Who takes what:
//   poller cycle           -            -                   own comm  then, linked: registry if
//                                                                     free, partner comm in a
//                                                                     propagation
//   TransactLocked         handshake    registry if linked  own comm
//   SetCurrentDevice       handshake    registry if linked  own comm
//   Set*Position           handshake    registry if linked  own comm  partner comm in a propagation
//   UpdateCurrentPosition  -            registry if linked  own comm  partner comm in a propagation
//   SetDeviceType          -            registry if linked  own comm  partner comm (references)
//                                       or paired
//   SetLinkXY              -            registry if paired  own comm  partner comm (references)
//   SetDiagonalMode        -            -                   own comm
// Why no circle can form:
//   - nobody waits for registryMutex while holding a commMutex (2 comes before 3; a poller that
//     holds its line only tries it), and the handshake is waited for while holding nothing; a
//     parked poller holds nothing either;
//   - a thread that holds one commMutex and waits for another holds registryMutex, so at most one
//     thread at a time can be in that state; a unit that is its own partner takes nothing twice.
//   So a thread waiting for a lock always waits for one whose holder can go on to the end. The
//   partner's line is tried rather than waited for, so no thread ever blocks on a second
//   commMutex at all, and tools that judge lock order by blocking waits see one order only.
// No poller waits for registryMutex: linked or not, the pollers of all units run side by side,
// and a silent controller's cycle holds up no other unit (nor an interrupt sent to one).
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
#include "unit/poller.h"
#include "unit/unit_holds.h"

namespace quaverton {

std::atomic<std::int32_t> pollIntervalMs{64};

namespace {

constexpr std::int32_t kFastIntervalMs = 64;       // active device away from the origin
constexpr std::int32_t kDiagonalIntervalMs = 128;  // ... while it is in diagonal mode
constexpr std::int32_t kOriginCeilingMs = 256;     // doubling at the origin stops here
constexpr std::uint32_t kNoPollerExit = 0xFFFFFFFFu;
constexpr int kStopWaitsMs = 10000;                // 1 ms each

// Step 8 of a cycle: the next sleep from where the update left the active device.
void AdaptInterval(const ControllerUnit& unit) {
  // An update that found no valid device leaves nothing to judge by: keep the interval.
  const Device* device = unit.DeviceAt(unit.GetCurrentDevice());
  if (device == nullptr) return;
  // Exact comparison on purpose: only a device standing at (0, 0, 0), which is where homing
  // leaves it, counts as parked; NaN compares unequal and keeps the fast interval.
  if (device->pos.Load() == Vec3{0.0, 0.0, 0.0}) {
    const std::int32_t interval = pollIntervalMs.load();
    if (interval < kOriginCeilingMs) pollIntervalMs.store(interval * 2);
  } else {
    pollIntervalMs.store(device->diagonal.On() ? kDiagonalIntervalMs : kFastIntervalMs);
  }
}

}  // namespace

// --- the poller's thread and flags -----------------------------------------------------------

bool Poller::Start(platform::ThreadEntry entry, void* argument) {
  pauseRequest_.store(0);
  idle_.store(0);
  stop_.store(0);
  state_.store(1);
  thread_ = platform::ThreadStart(entry, argument, &threadId_);
  if (thread_ != nullptr) return true;
  state_.store(0);
  pauseRequest_.store(-1);
  idle_.store(-1);
  stop_.store(-1);
  threadId_ = 0;
  return false;
}

void Poller::RequestStop() {
  std::int32_t running = 1;
  state_.compare_exchange_strong(running, -1);
}

/// A stop requested earlier (the teardown of all units asks every poller first) is waited for
/// the same way.
void Poller::Stop() {
  RequestStop();
  for (int wait = 0; wait < kStopWaitsMs && state_.load() == -1; ++wait) platform::SleepMs(1);
  // The 10 s above cover a cycle whose two position queries both go unanswered. A poller that is
  // still busy after them (or whose thread was started but never reached its loop) would touch
  // its unit after the unit's memory is gone, so keep waiting for the thread to end: a late close
  // is recoverable, a poller running on freed memory takes MATLAB down with it.
  if (thread_ != nullptr) {
    platform::ThreadJoin(thread_);
    thread_ = nullptr;
    threadId_ = 0;
  }
}

bool Poller::Pause() {
  pauseRequest_.store(1);
  while (idle_.load() == 0 && stop_.load() == 0) platform::SleepMs(1);
  return stop_.load() == 0;
}

void Poller::Resume() { pauseRequest_.store(0); }

bool Poller::Continue() {
  if (state_.load() == 1) return true;
  state_.store(0);
  return false;
}

// A stop request also ends the pause, so that a command that failed to resume cannot keep Close
// waiting; the top of the loop then ends the poller.
bool Poller::ParkWhileRequested() {
  while (pauseRequest_.load() != 0 && state_.load() == 1) {
    idle_.store(1);
    platform::SleepMs(1);
    idle_.store(0);
  }
  return state_.load() == 1;
}

void Poller::Failed() {
  stop_.store(-1);
  idle_.store(-1);
  state_.store(0);
}

// --- the unit's side -------------------------------------------------------------------------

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
    self->poller_.Failed();
    return kNoPollerExit;
  }
}

/// \brief The poller's cycles until Close asks it to stop (poller thread).
///
/// The start state is set by Open before the thread starts, not here: a command that raises a
/// pause the moment Open has returned must find its request still standing when the first cycle
/// begins, and must never see the "no poller" flags while this loop is already running.
/// \return 0 when the poller ends.
std::int32_t ControllerUnit::PollerLoop() {
  for (;;) {
    if (!poller_.Continue()) return 0;
    // Parked between two cycles.
    if (!poller_.ParkWhileRequested()) continue;

    {
      // The registry mutex is never waited for here: a silent controller's cycle must not hold
      // up the other units. The rules take it only when it is free (RunMotionRules).
      const bool linked = linking_.Active();
      CommHold comm(*this);
      UpdateCurrentPosition(linked);
      AdaptInterval(*this);
    }

    // Read again now: another unit's poller may have changed the shared interval meanwhile.
    platform::SleepMs(pollIntervalMs.load());
  }
}

/// \brief Parks the poller between two cycles (MATLAB thread).
/// \return true when the poller is parked; false when there is no poller to acknowledge, in which
///         case the caller gives up and the request stays raised (a later start clears it).
bool ControllerUnit::PausePoller() { return poller_.Pause(); }

/// \brief Lets a parked poller go on; it starts a cycle within about 1 ms (MATLAB thread).
void ControllerUnit::ResumePoller() { poller_.Resume(); }

/// \brief One transaction with the poller parked and the line locked (MATLAB thread).
/// \return the reply byte count of Transact, or -1 with nothing sent when there is no poller.
std::int32_t ControllerUnit::TransactLocked(std::uint8_t letter, const std::int32_t* operands,
                                            std::uint32_t operandCount, std::int32_t* result,
                                            std::uint32_t resultCount) {
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // declared first, so it runs after both mutexes are released
  RegistryHold registry(*this, linking_.Active());
  CommHold comm(*this);
  return Transact(letter, operands, operandCount, result, resultCount);
}

// A unit without its mutex (never opened, or closed) has no line to protect.
void ControllerUnit::WaitCommMutex() { line_.CommMutex().Wait(); }

// Only a holder of the registry mutex comes here, so whoever owns this line now (this unit's
// poller or a command on it) needs nothing the caller holds and will let go; trying instead of
// waiting keeps the second commMutex out of every thread's chain of blocking waits.
//
// The wait is bounded: a long command on the partner (a home takes up to 10 s) must not hold up,
// under the registry mutex, every linked unit for its whole length.
bool ControllerUnit::WaitCommMutexAsPartner(Mutex& registry) {
  QV_CHECK_LOCK(registry.HeldByThisThread(), "a partner's line taken without the registry mutex");
  const double deadline = LogClock() + kPartnerWaitMs / 1000.0;
  while (!line_.CommMutex().TryWait()) {
    if (LogClock() >= deadline) return false;
    platform::SleepMs(1);
  }
  return true;
}

void ControllerUnit::ReleaseCommMutex() { line_.CommMutex().Release(); }

// Callers take the registry mutex only while linking is on or a partner is reached; a unit made
// outside a registry has none to take.
void ControllerUnit::WaitRegistryMutex() { RegistryMutex().Wait(); }

void ControllerUnit::ReleaseRegistryMutex() { RegistryMutex().Release(); }

}  // namespace quaverton
