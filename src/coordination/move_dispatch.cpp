// The move dispatch: every commanded or poll-triggered move of a unit goes out through here.
//
// Callers hold the unit's exclusive access: a move command has parked the poller, a poller cycle
// and calibration hold commMutex, and the registry mutex is held too while linking is on.
#include <cstdint>

#include "unit/controller_unit.h"

namespace quaverton {

// `leader` is the device whose position changed (commanded, or seen by the poll); `moveLeader`
// says whether the leader itself is to be moved by this call (a poll that saw a hand move leaves
// it where it is); `decreasingX` says a commanded move takes the leader towards smaller X;
// `partner` is the unit's dual partner while linking is on, else none.
//
// With linking, a leader commanded towards smaller X moves before its followers and otherwise
// after them; the stages below are laid out in that order.
// \return 0: refused moves (past the travel limit) do not stop the dispatch and are not reported.
std::int32_t ControllerUnit::PropagateLinkedMove(std::int32_t leader, bool moveLeader,
                                                 std::int32_t decreasingX,
                                                 ControllerUnit* partner) {
  const bool linked = linkActive.load() != 0 && IsDeviceNumber(leader) &&
                      linkMember[leader - 1].load() != 0;
  bool leaderMoved = false;

  if (!linked) {
    // Linking does not apply to this leader: the diagonal correction of the active device goes
    // here, and a corrected position is issued at once (IssueMove(0)). A commanded move is then
    // issued once more below, with the same corrected position.
  } else {
    // Linked movement goes here, in this order:
    //  - a commanded move towards smaller X issues the leader's move first (leaderMoved = true);
    //  - the followers on this unit and on `partner` are visited in handedness groups, each
    //    selected and moved to the leader's real displacement (RealToDevice with force);
    //  - when a follower moved, the leader is selected again as the active device.
    (void)decreasingX;
    (void)partner;
  }

  if (moveLeader && !leaderMoved) IssueMove(0);
  return kResultOk;
}

}  // namespace quaverton
