// One step of a wait for a device: what the unit's readings say of it now (motion/wait_rules.h),
// with the device read first where the poller does not read it. The host loops over the steps
// with short sleeps between them, so that its user can end a wait at any moment.
#include <cstdint>
#include <limits>

#include "motion/wait_rules.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/controller_unit.h"
#include "unit/measured_position.h"

namespace quaverton {

// MATLAB thread. The poller reads only the active device. An unlinked device that is not active
// is selected and stays so (the poller reads it from then on; its first readings come on a later
// step). A linked member is not: while it travels as a follower, the poller would take the
// readings of its travel for a hand move and pass them on, so each step reads it afresh, unseen.
// Nothing is sent to a controller that does not answer.
std::int32_t ControllerUnit::JudgeWait(std::int32_t number, std::int32_t mode, double row[9]) {
  if (DeviceAt(number) == nullptr || row == nullptr ||
      (mode != static_cast<std::int32_t>(WaitMode::kTarget) &&
       mode != static_cast<std::int32_t>(WaitMode::kHome))) {
    return kResultRefused;
  }
  Device* device = ConnectedDevice(number);
  if (device == nullptr) return kResultRefused;
  if (devices_.Active() != number && Online() == 1) {
    if (linking_.Active() && device->link.Member()) {
      // A reading that did not come leaves its status; the verdict then waits, and the
      // controller's silence, if it lasts, says offline.
      ReadDevice(number);
    } else {
      SelectToKeep(number, false);
    }
  }

  const MeasuredReading reading = device->measured.Latest();
  WaitFacts facts;
  facts.answering = Online() == 1;
  facts.offline = SilentFor(kOfflineGraceS);
  facts.namesDevice = !protocol::OldGeneration(Firmware());
  facts.mode = static_cast<WaitMode>(mode);
  const WaitVerdict verdict = JudgeWaitStep(*device, reading, facts);

  double measured[8];
  MeasuredRow(reading, platform::MonotonicSeconds(), measured);
  row[0] = static_cast<double>(verdict);
  for (int axis = 0; axis < 3; ++axis) row[1 + axis] = measured[axis];
  row[4] = measured[7];  // readings since the unit opened
  row[5] = measured[6];  // age, s
  const Travel::Phase phase = device->travel.Now();
  const bool targeted = phase == Travel::Phase::kToTarget || phase == Travel::Phase::kArrived ||
                        phase == Travel::Phase::kStoppedShort;
  const Vec3 target = device->travel.Target();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  row[6] = targeted ? target.x : nan;
  row[7] = targeted ? target.y : nan;
  row[8] = targeted ? target.z : nan;
  return kResultOk;
}

}  // namespace quaverton
