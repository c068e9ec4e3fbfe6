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
//                                                                     propagation or for the
//                                                                     references of a controller
//                                                                     identified again
//   TransactLocked         handshake    -                   own comm
//   SetCurrentDevice       handshake    registry if linked  own comm
//   Set*Position           handshake    registry if linked  own comm  partner comm in a propagation
//   UpdateCurrentPosition  -            registry if linked  own comm  partner comm in a propagation
//   SetDeviceType          -            registry if linked  own comm  partner comm (references)
//                                       or paired
//   SetLinkXY              -            registry if paired  own comm  partner comm (references)
//   SetDiagonalMode        -            registry if paired  own comm  partner comm (references)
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
// Taking turns on the line. A command raises the pause and finds the poller parked at once when it
// is resting between cycles (the pause request ends the rest), or after the cycle under way. After
// a command the poller waits a few milliseconds before its fresh update, so that a command that
// follows at once (a script's next call) takes the line first, and the update comes when the line
// is free (and never sooner after the last update than the interval). In a burst of commands that would keep the cache from ever being refreshed, so a command
// that finds the last update older than kFreshUpdateS lets the poller run one first: while the
// controller answers, a position query goes out at least every second, and a hand move on the
// knob is seen within a second, whatever a script sends.
//
// Stopping. A stop request ends the poller's rest at once, and its reply waits as soon as the
// next read of the port returns (unit/transaction.cpp: the line is withdrawn); a position query
// that has not been sent is not sent. So a poller stops within about one empty read and the
// pause after its transaction, also while its controller is silent.
//
// Closing one unit of a pair: the registry takes registryMutex, clears every reference to the
// closing unit (the partner's partnerUnit, its master flag back to 1), and releases it before the
// unit goes. A propagation reads partnerUnit and uses the partner only while it holds
// registryMutex, so the one under way has ended and no later one can find the closing unit. The
// teardown of all units asks every poller to stop and joins them all before it destroys any unit.
#include <algorithm>
#include <cmath>
#include <exception>

#include "protocol/protocol.h"
#include "unit/controller_unit.h"
#include "unit/poller.h"
#include "unit/unit_holds.h"

namespace quaverton {

std::atomic<std::int32_t> pollIntervalMs{64};

namespace {

constexpr std::int32_t kFastIntervalMs = 64;       // active device away from the origin
constexpr std::int32_t kDiagonalIntervalMs = 128;  // ... while it is in diagonal mode
constexpr std::int32_t kOriginCeilingMs = 256;     // doubling at the origin stops here
constexpr std::uint8_t kLetterInterrupt = protocol::kInterrupt;
constexpr std::uint32_t kNoPollerExit = 0xFFFFFFFFu;
// How long a close waits for its poller's answer, on the clock: a count of 1 ms sleeps would
// last 15.6 times as long at Windows' default timer tick.
constexpr double kStopWaitS = 10.0;
// After a command, how long the poller leaves the line to a command that follows it: longer than
// a script takes from one call to the next, short beside any cycle.
constexpr std::int32_t kFollowingCommandMs = 5;
// A command that finds the last update this old lets one run first. A burst then queries every
// two or three moves: an update (about 0.15 s) and the longest move that starts before the limit
// fit in a second.
constexpr double kFreshUpdateS = 0.400;
// A command waits at most this long for that update (it lets the line go to the command if the
// poller cannot get to it, e.g. while another unit holds the registry mutex).
constexpr std::int32_t kFreshUpdateWaitMs = 1000;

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

// True while the controller answers and the last update finished kFreshUpdateS ago or earlier.
bool UpdateDue(bool answering, double lastUpdate) {
  return answering && platform::MonotonicSeconds() - lastUpdate >= kFreshUpdateS;
}

}  // namespace

// --- the poller's thread and flags -----------------------------------------------------------

bool Poller::Start(platform::ThreadEntry entry, void* argument) {
  // Without a signal the rests still end on a request, within a millisecond (Rest).
  if (wake_ == nullptr) wake_ = platform::SignalCreate();
  lastUpdate_.store(platform::MonotonicSeconds());  // identification has just read the positions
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
  if (state_.compare_exchange_strong(running, -1)) platform::SignalRaise(wake_);
}

/// A stop requested earlier (the teardown of all units asks every poller first) is waited for
/// the same way.
void Poller::Stop() {
  RequestStop();
  const double deadline = platform::MonotonicSeconds() + kStopWaitS;
  while (state_.load() == -1 && platform::MonotonicSeconds() < deadline) platform::SleepMs(1);
  // The 10 s above cover a cycle whose two position queries both go unanswered. A poller that is
  // still busy after them (or whose thread was started but never reached its loop) would touch
  // its unit after the unit's memory is gone, so keep waiting for the thread to end: a late close
  // is recoverable, a poller running on freed memory takes MATLAB down with it.
  if (thread_ != nullptr) {
    platform::ThreadJoin(thread_);
    thread_ = nullptr;
    threadId_ = 0;
  }
  platform::SignalClose(wake_);
  wake_ = nullptr;
}

bool Poller::Pause() {
  pauseRequest_.store(1);
  platform::SignalRaise(wake_);  // ends a rest between cycles
  while (idle_.load() == 0 && stop_.load() == 0) platform::SleepMs(1);
  return stop_.load() == 0;
}

// A poller parked by a pause that is still raised runs no update: nothing to wait for then.
void Poller::AwaitUpdateAfter(double seen, std::int32_t limitMs) const {
  const double deadline = platform::MonotonicSeconds() + limitMs / 1000.0;
  while (lastUpdate_.load() == seen && pauseRequest_.load() == 0 && state_.load() == 1 &&
         stop_.load() == 0 && platform::MonotonicSeconds() < deadline) {
    platform::SleepMs(1);
  }
}

void Poller::Resume() { pauseRequest_.store(0); }

bool Poller::Continue() {
  if (state_.load() == 1) return true;
  state_.store(0);
  return false;
}

// A stop request also ends the pause, so that a command that failed to resume cannot keep Close
// waiting; the top of the loop then ends the poller.
bool Poller::ParkWhileRequested(bool* parked) {
  *parked = false;
  while (pauseRequest_.load() != 0 && state_.load() == 1) {
    *parked = true;
    idle_.store(1);
    platform::SleepMs(1);
    idle_.store(0);
  }
  return state_.load() == 1;
}

// The signal may have been raised by a request that has since been dealt with (a pause raised
// while a cycle ran): only the flags decide whether the rest ends early.
bool Poller::Rest(std::int32_t ms) {
  const double end = platform::MonotonicSeconds() + ms / 1000.0;
  for (;;) {
    if (pauseRequest_.load() != 0 || state_.load() != 1) return false;
    const double left = end - platform::MonotonicSeconds();
    if (left <= 0.0) return true;
    const auto leftMs = static_cast<std::int32_t>(std::ceil(left * 1000.0));
    if (wake_ != nullptr) {
      platform::SignalWait(wake_, leftMs);
    } else {
      platform::SleepMs(1);
    }
  }
}

void Poller::NoteUpdate() { lastUpdate_.store(platform::MonotonicSeconds()); }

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
  // The end of the rest after the last update: the poller's own queries never come closer
  // together than its interval, also when a command cut the rest short and sent nothing.
  double restEnd = 0.0;
  for (;;) {
    if (!poller_.Continue()) return 0;
    // Parked between two cycles.
    bool parked = false;
    if (!poller_.ParkWhileRequested(&parked)) continue;
    // A command has just had the line: one that follows at once goes before the fresh update,
    // unless the cache is due for one.
    if (parked && !UpdateDue(online_.load() == Answering::kYes, poller_.LastUpdate())) {
      const double now = platform::MonotonicSeconds();
      const double until = std::max(now + kFollowingCommandMs / 1000.0, restEnd);
      if (!poller_.Rest(static_cast<std::int32_t>(std::ceil((until - now) * 1000.0)))) continue;
    }

    {
      // The registry mutex is never waited for here: a silent controller's cycle must not hold
      // up the other units. The rules take it only when it is free (RunMotionRules).
      const bool linked = linking_.Active();
      CommHold comm(*this);
      UpdateCurrentPosition(linked);
      AdaptInterval(*this);
    }
    poller_.NoteUpdate();

    // Read again now: another unit's poller may have changed the shared interval meanwhile. A
    // command's pause ends the rest at once.
    const std::int32_t interval = pollIntervalMs.load();
    restEnd = platform::MonotonicSeconds() + interval / 1000.0;
    poller_.Rest(interval);
  }
}

/// \brief Parks the poller between two cycles (MATLAB thread). When the cache is due for an
///        update, the poller runs one first.
/// \return true when the poller is parked; false when there is no poller to acknowledge, in which
///         case the caller gives up and the request stays raised (a later start clears it).
bool ControllerUnit::PausePoller() {
  const double lastUpdate = poller_.LastUpdate();
  if (UpdateDue(online_.load() == Answering::kYes, lastUpdate)) {
    poller_.AwaitUpdateAfter(lastUpdate, kFreshUpdateWaitMs);
  }
  return poller_.Pause();
}

/// \brief Lets a parked poller go on; it starts its update within a few ms, unless another
///        command takes the line first (MATLAB thread).
void ControllerUnit::ResumePoller() { poller_.Resume(); }

/// \brief One transaction with the poller parked and the line locked (MATLAB thread).
/// \return the reply byte count of Transact, or -1 with nothing sent when there is no poller.
std::int32_t ControllerUnit::TransactLocked(std::uint8_t letter, const std::int32_t* operands,
                                            std::uint32_t operandCount, std::int32_t* result,
                                            std::uint32_t resultCount) {
  // The emergency stop waits for no update: it takes the line as soon as the poller is parked.
  const bool parked = letter == kLetterInterrupt ? poller_.Pause() : PausePoller();
  if (!parked) return kResultRefused;
  ResumeOnExit resume(*this);  // declared first, so it runs after the mutex is released
  // The line alone, linked or not: one letter reaches no other unit, and a home (up to 10 s)
  // that held the registry mutex would hold up every linked unit beside it for its whole length;
  // a partner's propagation into this unit waits for this line, for kPartnerWaitMs at most.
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
