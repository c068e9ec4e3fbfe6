// The motion rules that run inside every position update, after the device's new position is in.
#include "unit/controller_unit.h"

namespace quaverton {

// The seam where linked movement (dragging linked devices along once a device moved by hand
// comes to rest) and diagonal mode (correcting the dependent axis) attach to the update; the
// linked-movement rules run first and may end the update here. None is built yet, so every
// update goes on to follow the reported device.
bool ControllerUnit::RunMotionRules(std::int32_t device, bool moved) {
  static_cast<void>(device);
  static_cast<void>(moved);
  return false;
}

}  // namespace quaverton
