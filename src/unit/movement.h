// The rule by which a position update counts as movement of a device.
#pragma once

#include <cstdint>

#include "unit/vec3.h"

namespace quaverton {

/// What one reading of a device tells the motion rules. The readout only reports; the rules
/// decide what follows (pass a move on, correct onto a line, take references afresh).
struct ReadingNews {
  bool moved = false;    // a hand move: the device changed place without a command
  bool settled = false;  // travel to a place the module did not choose came to rest
  bool ended = false;    // a travel under way ended with this reading (arrived, or at rest)
  bool arrived = false;  // ... at the target it was sent to
};

/// Who took a reading: the poll (whose rules act on it), a fresh reading of one device, or
/// identification. Every reading goes through the same store and judgement.
enum class ReadingSource { kPoll, kFresh, kIdentification };

/// \brief True when the device position changed between two updates. The comparisons are exact,
///        so a NaN counts as a change. A change of Z alone counts only while Z is linked
///        (`zCounts`): focusing a device by hand must not drag its linked devices along.
inline bool DeviceMoved(Vec3 previous, Vec3 now, bool zCounts) {
  return now.x != previous.x || now.y != previous.y || (zCounts && now.z != previous.z);
}

/// What one move of the dispatch is to do: move the leader a command named (`command`), or
/// pass a hand move of the leader on to the devices linked to it.
struct MoveOrder {
  std::int32_t leader = 0;
  bool command = true;           // false: a hand move seen by a poll (the leader stays)
  bool towardsSmallerX = false;  // the command takes the leader towards smaller X: it goes first
  Vec3 target;                   // the command's target of the leader, device frame
  Vec3 real;                     // the same in the real frame
  bool realFrame = false;        // the command named its target in the real frame (`real`)
  int zRule = -1;                // whether Z follows: -1 the unit's own setting, 0 no, 1 yes
};

}  // namespace quaverton
