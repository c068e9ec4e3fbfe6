// The move dispatch: every commanded or poll-triggered move of a unit goes out through here.
//
// Callers hold the unit's exclusive access: a move command has parked the poller and holds
// commMutex, a poller cycle and calibration hold commMutex, and the registry mutex is held too
// while linking is on. A linked dispatch reaches into the dual partner only under the registry
// mutex, and takes the partner's own commMutex for it (the lock order is in unit/poller.cpp).
#include <cstdint>

#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

struct Follower {
  ControllerUnit* unit;
  std::int32_t device;
};

// Devices 1 to 4 of the leader's unit, then 1 to 4 of the partner's.
constexpr int kMaxFollowers = 2 * kDeviceCount;

// A device on its way home (or to its centre or work position) is left where that command takes
// it: a follower's move would cut it off. One that was stopping after an interrupt follows again:
// where it stopped is where it is.
bool CanFollow(const ControllerUnit& unit, std::int32_t number) {
  const Device* device = unit.DeviceAt(number);
  return device != nullptr && device->Connected() && device->link.Member() &&
         unit.linking().LastMoved() != number &&
         !device->travel.ToActionPlace();
}

// The followers of `leader` in ascending entry order: the leader's own entry, devices that are
// not connected or not members, each unit's hand-moved device (moved by hand and not yet passed
// on), devices on their way where an action sent them, and every device of a partner whose own
// linking is off are left out. \return their
// number.
int Candidates(ControllerUnit& self, std::int32_t leader, ControllerUnit* partner,
               Follower out[kMaxFollowers]) {
  int n = 0;
  // A unit that is its own partner has its devices once, not twice.
  ControllerUnit* units[2] = {&self, partner != &self ? partner : nullptr};
  for (int u = 0; u < 2; ++u) {
    if (units[u] == nullptr || (u == 1 && !units[u]->linking().Active())) continue;
    for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
      if (u == 0 && d == leader) continue;
      if (CanFollow(*units[u], d)) out[n++] = Follower{units[u], d};
    }
  }
  return n;
}

void RecordSeen(Device& device) { device.link.See(device.pos.Load()); }

// Whether a unit's line can carry a move now: open, not failed on its last frame, and the
// controller answering its position queries.
// The caller holds that unit's line (this unit's, or the partner's through PartnerHold).
bool LineCarries(ControllerUnit& unit) {
  unit.AssertLineHeld();
  return unit.PortOpen() && !unit.line().WriteFailed() && unit.Online() == 1;
}

// Why a unit's line cannot carry a move (LineCarries false).
StatusCode LineFault(const ControllerUnit& unit) {
  return unit.Online() == 1 ? StatusCode::kLineDown : StatusCode::kOffline;
}

// Before a command's followers go ahead of their leader, its line is tried with a position query,
// which changes nothing: a cable pulled since the last poll would otherwise be found only by the
// leader's own frames, after the followers had moved. \return false (the status says why) when
// the leader's move could not go out now.
bool LeaderLineCarries(ControllerUnit& unit, bool probe) QV_REQUIRES(unit.CommMutex()) {
  if (!unit.LineReady(unit.GetCurrentDevice())) return false;
  if (!probe) return true;
  std::int32_t reply[4] = {0, 0, 0, 0};
  const std::int32_t received = unit.Transact('C', nullptr, 0, reply, 4);
  if (unit.line().WriteFailed()) {
    NoteCallStatus(StatusCode::kLineDown, unit.PortNumber(), unit.GetCurrentDevice());
    return false;
  }
  if (received <= 0) {
    NoteCallStatus(StatusCode::kNoReply, unit.PortNumber(), 0, 'C');
    return false;
  }
  return true;
}

// The bit of a follower in the mask of the devices a propagation moved: devices 1 to 4 of the
// leader's unit in bits 0 to 3, those of the partner in bits 4 to 7.
std::int32_t FollowerBit(const ControllerUnit& leaderUnit, const Follower& f) {
  return 1 << ((f.unit == &leaderUnit ? 0 : kDeviceCount) + f.device - 1);
}

enum class FollowerMove { kMoved, kNotSent, kUnanswered };

// One follower: its real position keeps the offset from the leader's that it had at the last
// capture; the device position is derived from that relative to its own references. The
// follower's unit is this unit or its partner, whose line the dispatch holds. A move follows
// only a select that the controller acknowledged: one that really missed the select would move
// whichever device it has selected.
// The real target of a follower: its offset from the leader (at `leaderReal`, whose reference is
// `leaderRef`) as at the last capture.
Vec3 FollowerReal(Vec3 leaderReal, Vec3 leaderRef, const Device& device, bool zFollows) {
  const Vec3 moved = device.link.RefReal() + (leaderReal - leaderRef);
  return Vec3{moved.x, moved.y, zFollows ? moved.z : device.real.Load().z};
}

// Whether the follower's move would stay in its safe box (the status names it when not). A
// target its diagonal line or the travel range refuses is left to the move itself.
bool FollowerStaysInside(Vec3 leaderReal, Vec3 leaderRef, const Follower& f, bool zFollows) {
  const Device& device = *f.unit->DeviceAt(f.device);
  if (!device.limits.Any()) return true;
  Vec3 pos = DeviceOfReal(device, FollowerReal(leaderReal, leaderRef, device, zFollows));
  if (device.diagonal.Correct(device.prevPos.Load(), &pos) ==
      DiagonalLine::Correction::kOutOfRange) {
    return true;
  }
  Vec3 sent;
  if (!f.unit->SentPosition(f.device, pos, &sent)) return true;
  return f.unit->WithinLimits(f.device, sent);
}

FollowerMove MoveFollower(const Device& leader, const Follower& f, bool zFollows) {
  ControllerUnit& t = *f.unit;
  t.AssertLineHeld();
  Device& device = *t.DeviceAt(f.device);
  const Vec3 pos = device.pos.Load();
  const Vec3 real = device.real.Load();
  device.real.Store(FollowerReal(leader.real.Load(), leader.link.RefReal(), device, zFollows));
  t.RealToDevice(f.device, true);
  const CallStatus before = CurrentCallStatus();
  // The follower's own diagonal mode keeps it on its line. (Projecting the unit's active device
  // instead would rewrite the leader's target, or another device's cache, without a move.) A
  // line that leaves the travel range keeps the follower where it is, unselected.
  bool sent = t.ApplyDiagonalProjection(f.device) >= 0;
  bool unanswered = false;
  if (sent) {
    if (t.SelectDevice(f.device)) {
      t.SetActiveDevice(f.device);  // the controller has it selected now; on the partner it stays
      platform::SleepMs(protocol::kSelectSettleMs);
      sent = t.IssueMove(f.device) == kResultOk;
    } else {
      sent = false;
      unanswered = true;
      RestoreCallStatus(before);
      NoteCallStatus(StatusCode::kNoReply, t.PortNumber(), 0, 'I');
    }
  }
  if (!sent) {
    // Not sent: the cache keeps where the follower stands, not a target it never got.
    device.pos.Store(pos);
    device.real.Store(real);
    // The command's own move went ahead: the status says which follower stayed, and why.
    const StatusCode why = CurrentCallStatus().code;
    RestoreCallStatus(before);
    NoteCallStatus(StatusCode::kFollowerRefused, t.PortNumber(), f.device,
                   static_cast<std::int32_t>(why));
  }
  RecordSeen(device);
  return sent ? FollowerMove::kMoved : unanswered ? FollowerMove::kUnanswered
                                                  : FollowerMove::kNotSent;
}

// A follower that is not visited: it keeps its cache, and the status says why.
void SkipFollower(const Follower& f, StatusCode why) {
  NoteCallStatus(StatusCode::kFollowerRefused, f.unit->PortNumber(), f.device,
                 static_cast<std::int32_t>(why));
}

}  // namespace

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

// The diagonal correction of the active device, sent at once. A line that would leave the travel
// range sends nothing at all; a correction that could not be sent leaves the cache as it was (a
// command puts back its own state too). \return 0, or -1 when nothing may follow.
std::int32_t ControllerUnit::CorrectOntoLine(bool* sent) {
  Device* active = DeviceAt(currentDevice_.load());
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

bool ControllerUnit::DispatchReaches(std::int32_t leader, std::int32_t decreasingX,
                                     ControllerUnit* partner, bool linked) {
  const Device* device = DeviceAt(leader);
  if (device == nullptr) return false;
  if (leader == currentDevice_.load()) return true;
  // A leader that is not active is moved only after a follower moved and it was selected again.
  if (!linked || !device->link.Member() || decreasingX != 0) return false;
  Follower followers[kMaxFollowers];
  return Candidates(*this, leader, partner, followers) > 0;
}

// `leader` is the device whose position changed (commanded, or seen by the poll); `moveLeader`
// says whether the leader itself is to be moved by this call (a poll that saw a hand move leaves
// it where it is); `decreasingX` says a commanded move takes the leader towards smaller X.
//
// With linking, a leader commanded towards smaller X moves before its followers and otherwise
// after them; followers of the leader's handedness share its group, so they move before the
// others when its X decreases and after them otherwise. Refused follower moves do not stop the
// dispatch.
std::int32_t ControllerUnit::PropagateLinkedMove(std::int32_t leader, bool moveLeader,
                                                 std::int32_t decreasingX,
                                                 ControllerUnit* partner, bool linked,
                                                 int zRule) {
  Device* lead = DeviceAt(leader);
  if (lead == nullptr) return moveLeader ? kResultRefused : kResultOk;
  std::int32_t leaderResult = kResultOk;
  bool leaderMoved = false;

  if (!linked || !lead->link.Member()) {
    // Linking does not apply: the diagonal correction of the active device, sent at once. A
    // commanded move that the correction sent is not sent again (the same corrected position).
    bool sent = false;
    const std::int32_t corrected = CorrectOntoLine(&sent);
    if (corrected != kResultOk) return moveLeader ? kResultRefused : kResultOk;
    leaderMoved = sent;
  } else {
    // A partner whose own linking is off takes no part: its line is not needed.
    if (partner != nullptr && !partner->linking().Active()) partner = nullptr;
    PartnerHold partnerLine(RegistryHeldBy(*this), partner);
    if (!partnerLine.Held()) {
      // The partner's line stayed busy: nothing is sent now. A command says so; a movement seen
      // by the poll stays pending for a later poll.
      NoteCallStatus(StatusCode::kPartnerBusy, PortNumber());
      return kResultRefused;
    }
    // A command's followers go only with a leader that can go: its line must carry the move.
    // A leader that goes first finds out with its own frame.
    if (moveLeader && !LeaderLineCarries(*this, decreasingX == 0)) return kResultRefused;
    const bool leaderFirst = decreasingX != 0 || lead->pos.Load().x - lead->link.Seen().x < 0.0;
    // The first group: the leader's handedness when it goes first, the other one otherwise.
    const bool firstHanded = leaderFirst == lead->Handed();

    Follower candidates[kMaxFollowers];
    const int n = Candidates(*this, leader, partner, candidates);
    // The first group (handedness h) in entry order, then the second.
    Follower order[kMaxFollowers];
    int count = 0;
    for (const bool firstGroup : {true, false}) {
      for (int k = 0; k < n; ++k) {
        const Follower& f = candidates[k];
        if ((f.unit->DeviceAt(f.device)->Handed() == firstHanded) == firstGroup) {
          order[count++] = f;
        }
      }
    }

    // One read for the whole propagation.
    const bool zFollows = zRule < 0 ? linking_.ZFollows() : zRule != 0;
    // All or nothing: when the leader or any follower would leave its safe box, nobody moves.
    // The followers are judged from the leader's real position as they will be moved from it: its
    // whole-microstep target when it goes first.
    Vec3 leaderReal = lead->real.Load();
    // A poll's thread keeps no status of its own for anyone: the verdict is read off a clean one.
    const CallStatus outer = CurrentCallStatus();
    if (!moveLeader) ResetCallStatus();
    bool inside = true;
    Vec3 sent;
    if (moveLeader && SentPosition(leader, lead->pos.Load(), &sent)) {
      inside = WithinLimits(leader, sent);
      if (decreasingX != 0) leaderReal = RealOf(*lead, sent);
    }
    for (int k = 0; k < count && inside; ++k) {
      inside = FollowerStaysInside(leaderReal, lead->link.RefReal(), order[k], zFollows);
    }
    if (!moveLeader) {
      // A hand move that would take a follower outside is not passed on, and not kept for later.
      if (!inside) NoteHandMoveHeld();
      RestoreCallStatus(outer);
    }
    if (!inside) return moveLeader ? kResultRefused : kResultOk;

    if (moveLeader && decreasingX != 0) {
      leaderResult = IssueMove(0);
      leaderMoved = true;
      // A leader that did not go takes nobody with it.
      if (leaderResult != kResultOk) return kResultRefused;
    }
    RecordSeen(*lead);

    // A unit whose controller left a frame unanswered counts as offline for the rest of the
    // propagation: nothing more is sent to it (each unanswered frame costs its whole wait).
    bool silent[2] = {false, false};
    std::int32_t movedMask = 0;
    // An emergency stop on either unit: nothing more goes out.
    const auto stopRequested = [&] {
      return InterruptRequested() || (partner != nullptr && partner->InterruptRequested());
    };
    bool stopped = false;
    for (int k = 0; k < count && !stopped; ++k) {
      const Follower& f = order[k];
      stopped = stopRequested();
      if (stopped) break;
      bool& unitSilent = silent[f.unit == this ? 0 : 1];
      if (unitSilent || !LineCarries(*f.unit)) {
        SkipFollower(f, unitSilent ? StatusCode::kNoReply : LineFault(*f.unit));
        continue;
      }
      switch (MoveFollower(*lead, f, zFollows)) {
        case FollowerMove::kMoved: movedMask |= FollowerBit(*this, f); break;
        case FollowerMove::kUnanswered: unitSilent = true; break;
        case FollowerMove::kNotSent: break;
      }
    }
    if (stopped || stopRequested()) return moveLeader ? kResultRefused : kResultOk;
    if (count > 0) {
      // The leader goes only after a select it acknowledged (see MoveFollower).
      const bool selected = !silent[0] && SelectDevice(leader);
      if (selected) {
        currentDevice_.store(leader);
        platform::SleepMs(protocol::kSelectSettleMs);
      } else if (moveLeader && !leaderMoved) {
        NoteLeaderStayed(leader, movedMask, StatusCode::kNoReply);
        return kResultRefused;
      }
    }
    RecordSeen(*lead);
    if (moveLeader && !leaderMoved) {
      const CallStatus before = CurrentCallStatus();
      leaderResult = IssueMove(0);
      RecordSeen(*lead);
      if (leaderResult != kResultOk && movedMask != 0) {
        const StatusCode why = CurrentCallStatus().code;
        RestoreCallStatus(before);
        NoteLeaderStayed(leader, movedMask, why);
      }
      return leaderResult != kResultOk ? kResultRefused : kResultOk;
    }
    return moveLeader && leaderResult != kResultOk ? kResultRefused : kResultOk;
  }

  if (moveLeader && !leaderMoved) leaderResult = IssueMove(0);
  if (moveLeader) RecordSeen(*lead);
  return moveLeader && leaderResult != kResultOk ? kResultRefused : kResultOk;
}

}  // namespace quaverton
