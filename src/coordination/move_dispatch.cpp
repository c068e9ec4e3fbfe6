// The move dispatch: every commanded or poll-triggered move of a unit goes out through here.
//
// It plans, then commits. The plan (coordination/dispatch_plan.h) decides every frame before any
// is written: who follows, in which order, where each goes, and whether every target lies in its
// safe box (or nobody moves). The commit writes the frames one by one; a device's cache takes its
// target only once its frame is written, so nothing is put back when a frame cannot go.
//
// Callers hold the unit's exclusive access: a move command has parked the poller and holds
// commMutex, a poller cycle and calibration hold commMutex, and the registry mutex is held too
// while linking is on. A linked dispatch reaches into the dual partner only under the registry
// mutex, and takes the partner's own commMutex for it (the lock order is in unit/poller.cpp).
#include <cstdint>

#include "coordination/dispatch_plan.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

enum class FollowerMove { kMoved, kNotSent, kUnanswered };

// The bit of a follower in the mask of the devices a propagation moved: devices 1 to 4 of the
// leader's unit in bits 0 to 3, those of the partner in bits 4 to 7.
std::int32_t FollowerBit(const FollowerPlan& f) {
  return 1 << ((f.unit == 0 ? 0 : kDeviceCount) + f.device - 1);
}

void RecordSeen(Device& device) { device.link.See(device.pos.Load()); }

// A follower that is not sent its move: it keeps its cache, and the status says why.
void SkipFollower(const ControllerUnit& unit, const FollowerPlan& f, StatusCode why) {
  NoteCallStatus(StatusCode::kFollowerRefused, unit.PortNumber(), f.device,
                 static_cast<std::int32_t>(why));
}

}  // namespace

// The commit's steps on either unit of a pair (this one, or the partner under PartnerHold).
struct LinkedDispatch {
  // A unit's part in a linked move as the dispatch finds it. The caller holds that unit's line
  // (this unit's, or the partner's through PartnerHold).
  static LinkedUnit ViewOf(ControllerUnit& unit) {
    unit.AssertLineHeld();
    LinkedUnit view;
    view.devices = unit.DeviceAt(1);
    view.linking = unit.linking().Active();
    const bool open = unit.PortOpen() && !unit.line().WriteFailed();
    view.carries = open && unit.Online() == 1;
    view.lineDown = unit.Online() == 1;  // open but not answering is no line fault
    view.lastMoved = unit.linking().LastMoved();
    return view;
  }

  // Before a command's followers go ahead of their leader, its line must carry the leader's move:
  // a cable pulled since the last poll would otherwise be found only by the leader's own frames,
  // after the followers had moved. A line that answered an exchange less than one poll interval
  // ago, and whose port the system still has, has told as much as the poller's next query would
  // (a pulled USB adapter or a closed pty shows at once); any other is tried with a position
  // query, which changes nothing (about 0.15 s). \return false (the status says why) when the
  // leader's move could not go out now.
  static bool LeaderLineCarries(ControllerUnit& unit, bool probe)
      QV_REQUIRES(unit.CommMutex()) {
    if (!unit.LineReady(unit.GetCurrentDevice())) return false;
    if (!probe) return true;
    const double answeredAgo = LogClock() - unit.line().LastAnsweredAt();
    if (answeredAgo < pollIntervalMs.load() / 1000.0 && unit.line_.PortPresent()) return true;
    std::int32_t reply[4] = {0, 0, 0, 0};
    const CallStatus before = CurrentCallStatus();
    const std::int32_t received = unit.Transact(protocol::kPosition, nullptr, 0, reply, 4);
    if (unit.line().WriteFailed()) {
      // The query's missing reply is not the news: it never went out.
      RestoreCallStatus(before);
      NoteCallStatus(StatusCode::kLineDown, unit.PortNumber(), unit.GetCurrentDevice());
      return false;
    }
    if (received <= 0) {
      NoteCallStatus(StatusCode::kNoReply, unit.PortNumber(), 0, protocol::kPosition);
      return false;
    }
    return true;
  }

  // One follower's planned frame. A move follows only a select that the controller acknowledged:
  // one that really missed the select would move whichever device it has selected.
  static FollowerMove MoveFollower(ControllerUnit& t, const FollowerPlan& f) {
    t.AssertLineHeld();
    Device& device = *t.DeviceAt(f.device);
    const CallStatus before = CurrentCallStatus();
    FollowerMove result = FollowerMove::kNotSent;
    if (!t.SelectDevice(f.device)) {
      result = FollowerMove::kUnanswered;
      RestoreCallStatus(before);
      NoteCallStatus(StatusCode::kNoReply, t.PortNumber(), 0, protocol::kSelect);
    } else {
      t.SetActiveDevice(f.device);  // the controller has it selected now; on the partner it stays
      platform::SleepMs(protocol::kSelectSettleMs);
      if (t.IssueMoveTo(f.device, f.target) == kResultOk) result = FollowerMove::kMoved;
    }
    if (result != FollowerMove::kMoved) {
      // The command's own move went ahead: the status says which follower stayed, and why.
      const StatusCode why = CurrentCallStatus().code;
      RestoreCallStatus(before);
      SkipFollower(t, f, why);
    }
    RecordSeen(device);
    return result;
  }
};

// The followers went, the leader did not: the status names who moved, so that a script can put
// them back. The status noted so far (why the leader stayed) gives way to this one.
void ControllerUnit::NoteLeaderStayed(std::int32_t leader, std::int32_t movedMask,
                                      StatusCode why) {
  if (movedMask == 0) {
    NoteCallStatus(why, PortNumber(), leader);
    return;
  }
  ResetCallStatus();
  NoteCallStatus(StatusCode::kLeaderStayed, PortNumber(), leader,
                 movedMask | (static_cast<std::int32_t>(why) << 8));
}

// The diagonal correction of the active device's reading, sent at once (a hand move along one
// axis). A line that would leave the travel range sends nothing at all; a correction that could
// not be sent leaves the cache as it was. \return 0, or -1 when nothing may follow.
std::int32_t ControllerUnit::CorrectOntoLine(bool* sent) {
  Device* active = DeviceAt(devices_.Active());
  const Vec3 pos = active != nullptr ? active->pos.Load() : Vec3{};
  const Vec3 real = active != nullptr ? active->real.Load() : Vec3{};
  const std::int32_t corrected = ApplyDiagonalProjection();
  if (sent != nullptr) *sent = false;
  if (corrected < 0) return kResultRefused;
  if (corrected == 1 && IssueMove(0) != kResultOk) {
    active->pos.Store(pos);
    active->real.Store(real);
    return kResultRefused;
  }
  if (sent != nullptr) *sent = corrected == 1;
  return kResultOk;
}

bool ControllerUnit::DispatchReaches(std::int32_t leader, bool towardsSmallerX,
                                     ControllerUnit* partner, bool linked) {
  const Device* device = DeviceAt(leader);
  if (device == nullptr) return false;
  if (leader == devices_.Active()) return true;
  // A leader that is not active is moved only after a follower moved and it was selected again.
  if (!linked || !device->link.Member() || towardsSmallerX) return false;
  // The partner's line is not held here: only what it says of itself (its linking, its devices'
  // membership and travel) is read, as the plan reads it.
  LinkedUnit self;
  self.devices = DeviceAt(1);
  self.lastMoved = linking_.LastMoved();
  LinkedUnit other;
  if (partner != nullptr && partner != this && partner->linking().Active()) {
    other.devices = partner->DeviceAt(1);
    other.lastMoved = partner->linking().LastMoved();
  }
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    if ((d != leader && MayFollow(self, d)) || MayFollow(other, d)) return true;
  }
  return false;
}

// With linking, a leader commanded towards smaller X moves before its followers and otherwise
// after them; refused follower moves do not stop the dispatch. \return 0; -1 when the order was
// a command and the leader's own move was refused (not sent), or nothing could be sent.
std::int32_t ControllerUnit::PropagateLinkedMove(const MoveOrder& order, ControllerUnit* partner,
                                                 bool linked) {
  Device* lead = DeviceAt(order.leader);
  if (lead == nullptr) return order.command ? kResultRefused : kResultOk;

  if (!linked || !lead->link.Member()) {
    if (!order.command) {
      // A hand move of a device in diagonal mode: its dependent axis is put on the line.
      CorrectOntoLine();
      return kResultOk;
    }
    // Linking does not apply: the command's target, on the leader's diagonal line where it has
    // one, sent at once.
    const Vec3 from = lead->prevPos.Load();
    const TargetPlan plan = PlanTarget(*lead, order.target, &from);
    const std::int32_t result = IssueMoveTo(order.leader, plan);
    RecordSeen(*lead);
    return result;
  }

  // A partner whose own linking is off takes no part: its line is not needed.
  if (partner != nullptr && !partner->linking().Active()) partner = nullptr;
  PartnerHold partnerLine(RegistryHeldBy(*this), partner);
  if (!partnerLine.Held()) {
    // The partner's line stayed busy: nothing is sent now. A command says so; a movement seen by
    // the poll stays pending for a later poll.
    NoteCallStatus(StatusCode::kPartnerBusy, PortNumber());
    return kResultRefused;
  }
  // A command's followers go only with a leader that can go: its line must carry the move. A
  // leader that goes first finds out with its own frame.
  if (order.command && !LinkedDispatch::LeaderLineCarries(*this, !order.towardsSmallerX)) {
    return kResultRefused;
  }

  const LinkedUnit self = LinkedDispatch::ViewOf(*this);
  LinkedUnit other;
  if (partner != nullptr && partner != this) other = LinkedDispatch::ViewOf(*partner);
  const DispatchPlan plan =
      PlanLinkedMove(order, self, partner != nullptr && partner != this ? &other : nullptr,
                     linking_.ZFollows());
  ControllerUnit* units[2] = {this, partner};

  if (!plan.go) {
    // All or nothing: a target outside its safe box keeps everybody where they are.
    const CallStatus outer = CurrentCallStatus();
    if (!order.command) ResetCallStatus();
    NoteOutsideLimits(units[plan.refusedUnit]->PortNumber(), plan.refusedDevice,
                      plan.refusedBox.axis, plan.refusedBox.below,
                      plan.refusedAt[plan.refusedBox.axis], plan.refusedBox.limit);
    if (!order.command) {
      // A hand move that would take a follower outside is not passed on, nor kept for later.
      NoteHandMoveHeld(order.leader, CurrentCallStatus());
      RestoreCallStatus(outer);
      return kResultOk;
    }
    return kResultRefused;
  }

  bool leaderMoved = false;
  if (order.command && order.towardsSmallerX) {
    leaderMoved = true;
    // A leader that did not go takes nobody with it.
    if (IssueMoveTo(order.leader, plan.leader) != kResultOk) return kResultRefused;
  }
  RecordSeen(*lead);

  // A unit whose controller left a frame unanswered counts as offline for the rest of the
  // propagation: nothing more is sent to it (each unanswered frame costs its whole wait).
  bool silent[2] = {false, false};
  std::int32_t movedMask = 0;
  // The followers that stayed, and the first of them with why (a hand move's notice says so).
  std::int32_t stayedMask = 0;
  CallStatus firstStayed;
  const auto stay = [&](const FollowerPlan& f, StatusCode why) {
    if (stayedMask == 0) {
      firstStayed.code = StatusCode::kFollowerRefused;
      firstStayed.port = units[f.unit]->PortNumber();
      firstStayed.device = f.device;
      firstStayed.value = static_cast<std::int32_t>(why);
    }
    stayedMask |= FollowerBit(f);
  };
  // An emergency stop on either unit: nothing more goes out.
  const auto stopRequested = [&] {
    return InterruptRequested() || (partner != nullptr && partner->InterruptRequested());
  };
  bool stopped = false;
  for (int k = 0; k < plan.count; ++k) {
    if (stopRequested()) {
      stopped = true;
      break;
    }
    const FollowerPlan& f = plan.followers[k];
    if (silent[f.unit]) {
      SkipFollower(*units[f.unit], f, StatusCode::kNoReply);
      stay(f, StatusCode::kNoReply);
      continue;
    }
    if (!f.send) {
      SkipFollower(*units[f.unit], f, f.why);
      stay(f, f.why);
      continue;
    }
    switch (LinkedDispatch::MoveFollower(*units[f.unit], f)) {
      case FollowerMove::kMoved: movedMask |= FollowerBit(f); break;
      case FollowerMove::kUnanswered:
        silent[f.unit] = true;
        stay(f, StatusCode::kNoReply);
        break;
      case FollowerMove::kNotSent: stay(f, StatusCode::kRefused); break;
    }
  }
  // What became of a hand move, for the host: passed on to whoever was sent a move, or to none.
  if (!order.command && movedMask != 0) {
    NoteHandMovePassedOn(order.leader, movedMask, stayedMask, partner);
  } else if (!order.command && stayedMask != 0) {
    NoteHandMoveHeld(order.leader, firstStayed);
  }
  if (stopped || stopRequested()) return order.command ? kResultRefused : kResultOk;
  if (plan.count > 0) {
    // The leader goes only after a select it acknowledged (see MoveFollower).
    const bool selected = !silent[0] && SelectDevice(order.leader);
    if (selected) {
      devices_.SetActive(order.leader);
      platform::SleepMs(protocol::kSelectSettleMs);
    } else if (order.command && !leaderMoved) {
      NoteLeaderStayed(order.leader, movedMask, StatusCode::kNoReply);
      return kResultRefused;
    }
  }
  RecordSeen(*lead);
  if (!order.command || leaderMoved) return kResultOk;
  const CallStatus before = CurrentCallStatus();
  const std::int32_t result = IssueMoveTo(order.leader, plan.leader);
  RecordSeen(*lead);
  if (result != kResultOk && movedMask != 0) {
    const StatusCode why = CurrentCallStatus().code;
    RestoreCallStatus(before);
    NoteLeaderStayed(order.leader, movedMask, why);
  }
  return result != kResultOk ? kResultRefused : kResultOk;
}

}  // namespace quaverton
