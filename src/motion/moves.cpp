// Moves and action commands: targets in the device and the real frame, the move primitive, the
// choice of the active device and the one-letter actions.
//
// Everything here runs under the unit's exclusive access (see unit/poller.cpp). The commands on
// MATLAB's thread obtain it themselves; IssueMove and RealToDevice also run inside a poller
// cycle (linked and diagonal corrections) and take no lock of their own.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "motion/move_plan.h"
#include "motion/wait_rules.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "numbers/decimal_text.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr std::uint8_t kLetterInterrupt = protocol::kInterrupt;

}  // namespace

// The body every move command shares (MATLAB thread). `makeOrder(device, &order)` works out the
// move order: the target in both frames and whether it takes the device towards smaller X; or
// refuses it (false), with nothing sent.
//
// Exclusive access: the poller parked, the registry mutex while linking, and the unit's own line,
// which a linked partner's propagation reaches through that mutex.
//
// A move that would not reach the named device, or that is refused for it, is not made: the
// command answers -1 with nothing sent, and the cache (which takes a target only once its frame
// is written) as it was, so that GetCurrentPosition never shows a target that was never sent. A
// linked leader's target is checked before the followers move, since they would otherwise follow
// a leader that stays where it is.
template <typename MakeOrder>
std::int32_t ControllerUnit::RunMoveCommand(std::int32_t number, MakeOrder makeOrder) {
  // A device identification did not find: the controller would move the device it really has
  // selected (SetDeviceType can give an absent device step sizes, SetCurrentDevice can name it).
  Device* device = ConnectedDevice(number);
  if (device == nullptr) return kResultRefused;
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // after both mutexes are released
  const bool linked = linking_.Active();
  RegistryHold registry(*this, linked);
  CommHold comm(*this);
  // A controller that fell silent may be back, restarted: it is identified again before a move
  // goes out, and the device may be gone since.
  ConfirmController(linked);
  if (!device->Connected()) {
    NoteCallStatus(StatusCode::kNotConnected, PortNumber(), number);
    return kResultRefused;
  }
  ControllerUnit* partner = linked ? Partner() : nullptr;
  // A member an emergency stop caught on its way, not read since, stands where it stopped, which
  // the unit does not know yet: it is read, and the group's references are taken with it there.
  if (linked) {
    for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
      const Device& member = *DeviceAt(d);
      if (d == number || !member.link.Member() || !member.travel.Stopping()) continue;
      if (ReadDeviceHeld(d) == kResultOk) linking_.SetCaptureDue(true);
    }
  }
  // References a poll could not take yet (a device came to rest where an action sent it, a
  // controller came back) are taken now, before the target is worked out from them.
  if (linked) TakeDueReferences(partner);

  MoveOrder order;
  if (!makeOrder(*device, &order)) return kResultRefused;
  if (!DispatchReaches(number, order.towardsSmallerX, partner, linked)) {
    NoteCallStatus(StatusCode::kNotActive, PortNumber(), number, devices_.Active());
    return kResultRefused;
  }
  // A linked leader's target is checked before the followers move, since they would otherwise
  // follow a leader that stays where it is. (Its safe box is the dispatch's to judge.)
  if (linked && device->link.Member()) {
    const TargetPlan plan = PlanTarget(*device, order.target);
    if (!plan.sendable && plan.refusal != StatusCode::kOutsideLimits) {
      NoteCallStatus(plan.refusal, PortNumber(), number);
      return kResultRefused;
    }
  }
  if (PropagateLinkedMove(order, partner, linked) != kResultOk) return kResultRefused;
  // A target named in the real frame is kept with the travel where the device goes there (to
  // within a microstep on each axis: no clamp at 0, no diagonal line took it elsewhere), so that
  // a relative move in that frame starts from it as it was named.
  if (order.realFrame && device->travel.ToTarget()) {
    const Vec3 miss = RealOf(*device, device->travel.Target()) - order.real;
    const double xy = device->stepXY.load(), z = device->stepZ.load();
    if (std::fabs(miss.x) <= xy && std::fabs(miss.y) <= xy && std::fabs(miss.z) <= z) {
      device->travel.KeepRealTarget(order.real);
    }
  }
  return kResultOk;
}

MoveOrder ControllerUnit::DeviceFrameOrder(std::int32_t number, Vec3 from, Vec3 target) const {
  MoveOrder order;
  order.leader = number;
  order.towardsSmallerX = from.x > target.x;  // a NaN on either side: no
  order.target = target;
  order.real = RealOf(*DeviceAt(number), target);
  return order;
}

std::int32_t ControllerUnit::SetCurrentPosition(std::int32_t number, double x, double y, double z) {
  return RunMoveCommand(number, [&](const Device& device, MoveOrder* order) {
    *order = DeviceFrameOrder(number, device.pos.Load(), Vec3{x, y, z});
    return true;
  });
}

std::int32_t ControllerUnit::SetRealPosition(std::int32_t number, double x, double y, double z) {
  return RunMoveCommand(number, [&](const Device&, MoveOrder* order) QV_NO_THREAD_SAFETY_ANALYSIS {
    // Under the command's CommHold.
    *order = RealFrameOrder(number, Vec3{x, y, z});
    return true;
  });
}

// The real target turns into a device target through the device's references. A device that
// linking does not reach has them taken afresh, where it stands now, whatever an old capture
// holds. A linked member keeps the group's: taken for it alone they would shift its offset from
// every follower by the moves made since the group's capture (the group's are taken together or
// not at all), and they turn the frames as exactly, since every change of angle or step sizes
// takes the group's afresh. An unchanged real position leaves the device position as it is to
// the last bit (no round trip through the rotation).
MoveOrder ControllerUnit::RealFrameOrder(std::int32_t number, Vec3 real) {
  const Device& device = *DeviceAt(number);
  if (!linking_.Active() || !device.link.Member()) CaptureLinkReferencesOf(number);
  MoveOrder order;
  order.leader = number;
  order.real = real;
  order.realFrame = true;
  const Vec3 d = order.real - device.link.RefReal();
  const bool unchanged = d.x == 0.0 && d.y == 0.0 && d.z == 0.0;  // a NaN is a change
  order.target = unchanged ? device.pos.Load() : DeviceOfReal(device, order.real);
  return order;
}

// A relative move's start and its move, under the command's exclusive access (MATLAB thread).
// The start is judged again there, where neither the poller nor a partner can change what the
// unit knows of the device, whatever the wait before saw.
std::int32_t ControllerUnit::MoveFromStart(std::int32_t number, Vec3 delta, bool realFrame,
                                           double callStart, std::uint32_t stopsAtCall,
                                           bool* notYet) {
  *notYet = false;
  return RunMoveCommand(number, [&](const Device& device, MoveOrder* order)
                                    QV_NO_THREAD_SAFETY_ANALYSIS {
    // Under the command's CommHold.
    if (StopsSent() != stopsAtCall) {
      NoteCallStatus(StatusCode::kStopped, PortNumber(), number, kStoppedRelativeMove);
      return false;
    }
    StartFacts facts;
    facts.callStart = callStart;
    facts.ackPending = AckPending(device);
    facts.namesDevice = !protocol::OldGeneration(Firmware());
    const StartPoint start = JudgeStart(device, facts);
    if (start.kind == StartPoint::Kind::kNotYet) {
      *notYet = true;
      return false;
    }
    if (realFrame) {
      *order = RealFrameOrder(number, start.real + delta);
      return true;
    }
    // Below 0 an absolute move goes to 0; a move by a displacement that would take the device
    // past 0 would go less far than it was told, so it is not made.
    const Vec3 target = start.device + delta;
    const std::int32_t below = (target.x < 0.0 ? 1 : 0) | (target.y < 0.0 ? 2 : 0) |
                               (target.z < 0.0 ? 4 : 0);
    if (below != 0) {
      NoteCallStatus(StatusCode::kNegativeTarget, PortNumber(), number, below);
      return false;
    }
    *order = DeviceFrameOrder(number, start.device, target);
    return true;
  });
}

// The inverse of DeviceToReal relative to the references: the real displacement from the
// reference is turned back and added to the device-frame reference. Unforced, an unchanged real
// position leaves the device position alone to the last bit (no round trip through the rotation).
std::int32_t ControllerUnit::RealToDevice(std::int32_t number, bool force) {
  Device* device = DeviceAt(number);
  if (device == nullptr) return kResultRefused;
  const Vec3 real = device->real.Load();
  const Vec3 d = real - device->link.RefReal();
  if (!force && d.x == 0.0 && d.y == 0.0 && d.z == 0.0) return 0;  // a NaN is a change
  device->pos.Store(DeviceOfReal(*device, real));
  return 1;
}

// Sends the cached position of `device` (0: the active device) as a move of the controller's
// selected device, and keeps it as the device's commanded target. Refused, with nothing sent
// (the caller puts the cache back): a device number that names no device, a position or step
// size that is not a usable number (a device identification did not find has step 0), a count
// past the travel limit, and a frame that could not be written. A micromanipulator sent to a
// made-up place can break the pipette or the sample, so every doubtful case stays where it is.
std::int32_t ControllerUnit::IssueMove(std::int32_t number) {
  if (!Ready()) return kResultOk;
  const std::int32_t d = number != 0 ? number : devices_.Active();
  Device* device = DeviceAt(d);
  if (device == nullptr) return kResultRefused;
  const Vec3 target = device->pos.Load();
  const TargetPlan plan = PlanTarget(*device, target);
  if (plan.refusal == StatusCode::kNotConnected || plan.refusal == StatusCode::kNotANumber) {
    NoteCallStatus(plan.refusal, PortNumber(), d);
    return kResultRefused;
  }
  // Below the controller's zero the device can only go to zero; the clamp stays in the cache
  // even when the move is refused below.
  device->pos.Store(Vec3{target.x < 0.0 ? 0.0 : target.x, target.y < 0.0 ? 0.0 : target.y,
                         target.z < 0.0 ? 0.0 : target.z});
  return IssueMoveTo(d, plan);
}

// The one place a move frame is written. The device's cache takes the target (and its travel
// starts) only once the frame reached the line; a refusal or a frame that was not written leaves
// the cache as it is, and the status says why.
std::int32_t ControllerUnit::IssueMoveTo(std::int32_t d, const TargetPlan& plan) {
  if (!Ready()) return kResultOk;
  Device* device = DeviceAt(d);
  if (device == nullptr) return kResultRefused;
  if (!plan.sendable) {
    NoteRefusal(PortNumber(), d, plan);
    return kResultRefused;
  }
  const std::int32_t operands[3] = {static_cast<std::int32_t>(plan.counts[0]),
                                    static_cast<std::int32_t>(plan.counts[1]),
                                    static_cast<std::int32_t>(plan.counts[2])};
  // The poller's next update shows where it went.
  Exchange(protocol::kMove, operands, 3, nullptr, 0, d);
  if (line_.WriteFailed()) {
    // Nothing reached the controller; the device's last commanded move (if any) is still the one
    // under way.
    NoteCallStatus(StatusCode::kLineDown, PortNumber(), d);
    line_.LogFlush();  // the move's lines, without a target line: it was not sent
    return kResultRefused;
  }
  const Vec3 p = plan.sent;
  device->pos.Store(p);
  DeviceToReal(d);
  // Sent to a controller whose last position query went unanswered: whether it moves is unknown.
  if (online_.load() == Answering::kSilent) NoteCallStatus(StatusCode::kOffline, PortNumber(), d);

  if (line_.Logging()) {
    char x[48], y[48], z[48];
    WriteFixed(x, sizeof x, p.x, 2);
    WriteFixed(y, sizeof y, p.y, 2);
    WriteFixed(z, sizeof z, p.z, 2);
    char text[160];
    std::snprintf(text, sizeof text, "X=%s Y=%s Z=%s\n", x, y, z);
    line_.LogText(text);
    line_.LogFlush();
  }
  return kResultOk;
}

Device* ControllerUnit::ConnectedDevice(std::int32_t number) {
  Device* device = DeviceAt(number);
  if (device == nullptr || device->Connected()) return device;
  NoteCallStatus(StatusCode::kNotConnected, PortNumber(), number);
  return nullptr;
}

bool ControllerUnit::LineReady(std::int32_t device) {
  if (!line_.PortOpen() || line_.WriteFailed()) {
    NoteCallStatus(StatusCode::kLineDown, PortNumber(), device);
    return false;
  }
  if (online_.load() != Answering::kYes) {
    NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, protocol::kPosition);
    return false;
  }
  return true;
}

bool ControllerUnit::WithinLimits(std::int32_t number, Vec3 sent) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr) return false;
  const TravelLimits::Verdict verdict = device->limits.Judge(sent);
  if (verdict.inside) return true;
  NoteOutsideLimits(PortNumber(), number, verdict.axis, verdict.below, sent[verdict.axis],
                    verdict.limit);
  return false;
}

// Anchors the real-frame displacements of every link member at its present position.
void ControllerUnit::CaptureLinkReferences() {
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    if (DeviceAt(d)->link.Member()) CaptureLinkReferencesOf(d);
  }
}

void ControllerUnit::CaptureLinkReferencesOf(std::int32_t number) {
  Device* device = DeviceAt(number);
  if (device == nullptr) return;
  DeviceToReal(number);
  // Where the device will stand: a device on its way to a commanded target is anchored there,
  // not at a reading on the way.
  const Vec3 at = device->Destination();
  device->link.Anchor(at, RealOf(*device, at));
}

// MATLAB thread. The new device counts as active at once; the reply is not waited for beyond the
// transaction, and the poller's next update shows what the controller really selected.
std::int32_t ControllerUnit::SetCurrentDevice(std::int32_t number) {
  const Device* device = DeviceAt(number);
  if (device == nullptr) return kResultRefused;
  // Sent all the same, as always; the controller ignores it and keeps its selection.
  if (!device->Connected()) NoteCallStatus(StatusCode::kNotConnected, PortNumber(), number);
  if (!PausePoller()) return kResultRefused;
  // Released in reverse: commMutex, the poller resumes, then the registry mutex.
  RegistryHold hold(*this, linking_.Active());
  ResumeOnExit resume(*this);
  CommHold comm(*this);
  SelectDevice(number);
  devices_.SetActive(number);
  return kResultOk;
}

// MATLAB thread. The locks as SetCurrentDevice takes them.
bool ControllerUnit::SelectToKeep(std::int32_t number, bool readNow) {
  if (!PausePoller()) return false;
  RegistryHold hold(*this, linking_.Active());
  ResumeOnExit resume(*this);
  CommHold comm(*this);
  const bool acknowledged = SelectDevice(number);
  devices_.SetActive(number);
  if (!acknowledged || !readNow) return acknowledged;
  platform::SleepMs(protocol::kSelectSettleMs);
  if (ReadSelected(number, true)) return true;
  NoteCallStatus(StatusCode::kBadReply, PortNumber(), 0, protocol::kPosition);
  return false;
}

bool ControllerUnit::SelectDevice(std::int32_t device) {
  const std::int32_t operand = device;
  const bool acknowledged = Transact(protocol::kSelect, &operand, 1, nullptr, 0) > 0;
  // Acknowledged or not: the controller may have taken it.
  Device* selected = DeviceAt(device);
  if (selected != nullptr) selected->selectedAt.store(platform::MonotonicSeconds());
  return acknowledged;
}

std::int32_t ControllerUnit::CommandHome() { return CommandLetter(protocol::kHome); }
std::int32_t ControllerUnit::CommandCenter() { return CommandLetter(protocol::kCentre); }

// Any thread: MATLAB's, or a host thread of its own beside another command on the unit. The
// emergency stop waits for no update, no propagation and no other command: on a free line it is
// an exchange of its own; while another exchange holds the line (the poller's cycle, a move
// awaiting its acknowledgement, a home, a fresh reading) it goes out beside it, between two of its
// frames or between a frame and its reply (Line::Interject), and whoever holds the line reads its
// reply. A hand move being passed on (by this unit's poller, or by its partner's into this unit)
// sees the request before its next frame and sends nothing more. It takes this unit's line alone:
// it reaches no other unit and needs no registry mutex, so a busy or silent partner cannot keep
// it waiting. Every travel of the unit ends where it stops, and no movement seen before it is
// passed on by a later poll: the request stays raised until the holder has let the line go, and
// what was seen is forgotten under the line.
std::int32_t ControllerUnit::CommandInterrupt() {
  interruptRequested_.fetch_add(1);
  struct Lower {
    std::atomic<std::int32_t>& count;
    ~Lower() { count.fetch_sub(1); }
  } lower{interruptRequested_};
  if (!poller_.CanPause()) return kResultRefused;
  const double since = platform::MonotonicSeconds();
  for (;;) {
    if (TryCommMutex()) {
      // The line is free: the stop's own exchange.
      const std::int32_t received = Transact(kLetterInterrupt, nullptr, 0, nullptr, 0);
      if (!line_.WriteFailed()) stopsSent_.fetch_add(1);
      ForgetHandMoves();
      ReleaseCommMutex();
      return received;
    }
    // A reply that comes at once (a poll's) and its pause go first, for a short while only.
    const bool force = platform::MonotonicSeconds() - since >= Line::kInterjectWaitMs / 1000.0;
    const Line::Interjection sent = line_.Interject(force);
    if (sent == Line::Interjection::kWritten) break;
    if (sent == Line::Interjection::kFailed) {
      // The port would not take it: the holder mends the port, and the stop then goes out as an
      // exchange of its own (a line that stays down says so).
      CommHold comm(*this);
      const std::int32_t received = Transact(kLetterInterrupt, nullptr, 0, nullptr, 0);
      if (!line_.WriteFailed()) stopsSent_.fetch_add(1);
      ForgetHandMoves();
      return received;
    }
    platform::SleepMs(1);
  }
  stopsSent_.fetch_add(1);
  // The holder's wait ends with the stop's reply (a move's, a home's) or runs to its next frame;
  // the reply is read by then, or here.
  CommHold comm(*this);
  const std::int32_t received = line_.CollectInterjected();
  if (received >= 1) {
    // The moves it stopped are never acknowledged.
    AckSettled();
    for (Device& d : devices_) d.ackAwaited.store(0);
  } else {
    NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, kLetterInterrupt);
  }
  ForgetHandMoves();
  return received;
}

// MATLAB thread. \return the reply bytes received (0 when the controller stayed silent within
// the letter's time limit), or -1 when there is no poller to park.
std::int32_t ControllerUnit::CommandLetter(std::uint8_t letter) {
  if (letter == kLetterInterrupt) return CommandInterrupt();
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // declared first, so it runs after the mutex is released
  // The line alone, as TransactLocked takes it: a home must not hold up the linked units beside
  // it for its whole length (unit/poller.cpp).
  CommHold comm(*this);
  // A controller that fell silent may be back, restarted, with another device selected: it is
  // identified again (its selection put back) before the letter goes out.
  ConfirmController(linking_.Active());
  // The safe box of the device the letter goes to: the active one.
  if (!ActionAllowed(letter, devices_.Active())) return kResultRefused;
  return Exchange(letter, nullptr, 0, nullptr, 0, devices_.Active());
}

}  // namespace quaverton
